#include "serial/reopen_policy.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "serial/cms_comm.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace lumacor {

bool IsBarePseudoTerminal(const QString& device) {
    static const QRegularExpression barePty(QStringLiteral("^/dev/pts/[0-9]+$"));
    return barePty.match(QDir::cleanPath(device)).hasMatch();
}

bool MayReopenQuietly(const QString& device) {
    return !IsBarePseudoTerminal(device);
}

bool MayReopenQuietly(const CMSComm& comm) {
    if (MayReopenQuietly(comm.Device())) {
        return true;
    }
    const TerminalWatch* held = comm.HeldAtLastOpening();
    return held != nullptr && held->StillThere();
}

#ifdef Q_OS_UNIX
TerminalWatch::TerminalWatch(const QString& device)
    : device_(device),
      descriptor_(::open(QFile::encodeName(device).constData(),
                         O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}

TerminalWatch::~TerminalWatch() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool TerminalWatch::StillThere() const {
    pollfd watched{descriptor_, POLLIN, 0};
    // A terminal whose far end has closed is hung up; input waiting is no sign of that.
    return descriptor_ >= 0 && ::poll(&watched, 1, 0) >= 0 &&
           (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}
#else
TerminalWatch::TerminalWatch(const QString& device) : device_(device) {}
TerminalWatch::~TerminalWatch() = default;
bool TerminalWatch::StillThere() const {
    return false;
}
#endif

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
