/*
 * Turns a port's fault into Chinese text by filling the device name and a detail into a fixed
 * template. The functions keep no state and do not call one another: the caller picks the one for
 * the fault it met and passes the detail already worded.
 */
#include "serial/port_messages.h"

namespace lumacor::port_messages {

QString Missing(const QString& device, const QString& reason) {
    // Both values go in with one arg() call, which fills the places in a single pass, so a "%2"
    // inside a device name stays as text.
    return QStringLiteral("无法打开串口 %1：设备不存在（%2）").arg(device, reason);
}

QString Held(const QString& device, const QString& holder) {
    return QStringLiteral("无法打开串口 %1：设备已被另一个程序占用（%2）").arg(device, holder);
}

QString NoPermission(const QString& device, const QString& reason) {
    return QStringLiteral(
               "无法打开串口 %1：没有访问权限（%2）。当前用户需要该设备的读写权限，"
               "例如加入 dialout 组。")
        .arg(device, reason);
}

QString NotASerialLine(const QString& device, const QString& reason) {
    return QStringLiteral("无法打开串口 %1：该设备不是串口（%2）").arg(device, reason);
}

QString OpenFailed(const QString& device, const QString& reason) {
    return QStringLiteral("无法打开串口 %1：%2").arg(device, reason);
}

QString CannotSet(const QString& device, const QString& what, const QString& reason) {
    return QStringLiteral("串口 %1：不能设置%2（%3）").arg(device, what, reason);
}

QString StalledSend(const QString& device, std::chrono::milliseconds wait) {
    // The wait is a number, which the all-strings form of arg() does not take, hence the second
    // call.
    return QStringLiteral("串口 %1 发送失败：设备在 %2 毫秒内没有接受数据，这一帧没有发出")
        .arg(device)
        .arg(wait.count());
}

QString Lost(const QString& device, bool deviceStillThere) {
    return QStringLiteral("串口 %1 通讯中断：%2")
        .arg(device,
             deviceStillThere ? QStringLiteral("设备读写出错") : QStringLiteral("设备已断开"));
}

QString LostWhileSending(const QString& device, const QString& reason) {
    // An empty reason is taken to mean that the device is gone, so the text does not end at a bare
    // colon.
    return QStringLiteral("串口 %1 通讯中断：%2")
        .arg(device, reason.isEmpty() ? QStringLiteral("设备已不存在") : reason);
}

}  // namespace lumacor::port_messages
