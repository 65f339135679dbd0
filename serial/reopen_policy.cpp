/*
 * Decides from a port's device name, and for a bare pseudo-terminal also from the identity of its
 * node, whether the port may be reopened unasked. The name is tested first; only when it fails is
 * the device looked up and compared with what the last opening found held. WithReopenAdvice turns
 * the same verdict into text for the operator.
 */
#include "serial/reopen_policy.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "serial/cms_comm.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace lumacor {

bool IsBarePseudoTerminal(const QString& device) {
    static const QRegularExpression barePty(QStringLiteral("^/dev/pts/[0-9]+$"));
    // Cleaning the path first makes spellings such as /dev//pts/7 match too. Links are not
    // resolved, so a link to a pseudo-terminal does not count as a bare one.
    return barePty.match(QDir::cleanPath(device)).hasMatch();
}

bool MayReopenQuietly(const QString& device) {
    return !IsBarePseudoTerminal(device);
}

bool MayReopenQuietly(const CMSComm& comm) {
    if (MayReopenQuietly(comm.Device())) {
        return true;
    }
    const std::optional<DeviceIdentity> held = comm.HeldAtLastOpening();
    // A device that has vanished yields nullopt, which never equals the identity in held, so the
    // answer is then no.
    return held && IdentifyDevice(comm.Device()) == held;
}

std::optional<DeviceIdentity> IdentifyDevice(const QString& device) {
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::stat(QFile::encodeName(device).constData(), &status) != 0) {
        return std::nullopt;
    }
    // The change time is folded into nanoseconds: 2 s and 5 ns become 2000000005. It tells apart
    // two terminals that got the same number and inode one after the other.
    return DeviceIdentity{
        static_cast<quint64>(status.st_rdev), static_cast<quint64>(status.st_ino),
        static_cast<qint64>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
#else
    Q_UNUSED(device);
    return std::nullopt;
#endif
}

QString WithReopenAdvice(const CMSComm& comm, const QString& description) {
    if (comm.PortOpen() || MayReopenQuietly(comm)) {
        return description;
    }
    return description + QLatin1Char('\n') +
           QStringLiteral(
               "伪终端 %1 不会自动重新打开：它的编号可能已分给另一个终端。"
               "确认设备后，按任一按钮即可重新打开。")
               .arg(comm.Device());
}

}  // namespace lumacor
