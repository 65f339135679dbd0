/*
 * While a guard is held, a process-wide Qt message handler queues non-fatal messages and turns a
 * fatal one into a readable report and an immediate exit. The constructor creates the queue and
 * then installs the handler; the destructor puts the earlier handler back and replays the queue
 * through it in order. The handler and the guard share the queue through file-level pointers, so
 * only one guard may exist at a time.
 */
#include "app/display_guard.h"

#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstdlib>

namespace lumacor {

namespace {

// Owns copies of the strings, because a QMessageLogContext carries bare pointers that need not
// outlive the handler call.
struct HeldMessage {
    QtMsgType type;
    QString file;
    int line;
    QString function;
    QString category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
QList<HeldMessage>* heldMessages = nullptr;

QString Environment(const char* name) {
    return qEnvironmentVariable(name);
}

// Flushes at once, since the _Exit that follows the report does not promise to flush stdio
// buffers.
void WriteToStandardError(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void OnMessageWhileGuarded(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        heldMessages->append({type, QString::fromUtf8(context.file), context.line,
                              QString::fromUtf8(context.function),
                              QString::fromUtf8(context.category), text});
        return;
    }
    QString report = UnusableDisplayText() + QLatin1Char('\n');
    for (const HeldMessage& held : *heldMessages) {
        report += QStringLiteral("  Qt: %1\n").arg(held.text);
    }
    WriteToStandardError(report);
    // Exiting here, inside the handler, is what keeps Qt from aborting with a core.
    std::_Exit(DisplayGuard::kUnusableDisplayExit);
}

}  // namespace

QString UnusableDisplayText() {
    const QString platform = Environment("QT_QPA_PLATFORM");
    const QString x11 = Environment("DISPLAY");
    const QString wayland = Environment("WAYLAND_DISPLAY");
    QString which;
    // "offscreen" is reported by its own name, while "xcb", "wayland-egl" or an unset platform
    // falls through to the display variables.
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")) &&
        !platform.startsWith(QLatin1String("wayland"))) {
        which = QStringLiteral("无法使用显示平台“%1”（QT_QPA_PLATFORM）").arg(platform);
    } else if (!x11.isEmpty() && !wayland.isEmpty()) {
        which = QStringLiteral("无法连接显示“%1”（DISPLAY）或“%2”（WAYLAND_DISPLAY）")
                    .arg(x11, wayland);
    } else if (!x11.isEmpty()) {
        which = QStringLiteral("无法连接显示“%1”（DISPLAY）").arg(x11);
    } else if (!wayland.isEmpty()) {
        which = QStringLiteral("无法连接显示“%1”（WAYLAND_DISPLAY）").arg(wayland);
    } else {
        which = QStringLiteral("没有可用的显示（DISPLAY 和 WAYLAND_DISPLAY 都未设置）");
    }
    return QStringLiteral(
               "lumacor：%1，监控窗口无法打开。请在图形桌面中启动；没有显示时，可用 "
               "xvfb-run lumacor --demo 在虚拟显示上运行，或设置 "
               "QT_QPA_PLATFORM=offscreen 不显示窗口运行。")
        .arg(which);
}

DisplayGuard::DisplayGuard() {
    heldMessages = new QList<HeldMessage>;
    previousHandler = qInstallMessageHandler(&OnMessageWhileGuarded);
}

DisplayGuard::~DisplayGuard() {
    // Must come before the list is deleted: the guarded handler dereferences it, and the replay
    // below would otherwise be queued again.
    qInstallMessageHandler(previousHandler);
    const QList<HeldMessage> held = *heldMessages;
    delete heldMessages;
    heldMessages = nullptr;
    for (const HeldMessage& message : held) {
        const QByteArray file = message.file.toUtf8();
        const QByteArray function = message.function.toUtf8();
        const QByteArray category = message.category.toUtf8();
        // The context keeps only pointers, so the byte arrays above must live until the message is
        // output. Empty strings go back to null.
        const QMessageLogContext context(file.isEmpty() ? nullptr : file.constData(), message.line,
                                         function.isEmpty() ? nullptr : function.constData(),
                                         category.isEmpty() ? nullptr : category.constData());
        qt_message_output(message.type, context, message.text);
    }
}

}  // namespace lumacor
