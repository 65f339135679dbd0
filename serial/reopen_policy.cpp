/*
 * Judges by the device name alone whether a closed port may be opened again unasked, and extends a
 * fault text for the operator when it may not.
 */
#include "serial/reopen_policy.h"

#include <QDir>
#include <QRegularExpression>

#include "serial/cms_comm.h"

namespace lumacor {

bool IsBarePseudoTerminal(const QString& device) {
    static const QRegularExpression barePty(QStringLiteral("^/dev/pts/[0-9]+$"));
    // The path is cleaned first, so that a spelling such as /dev//pts/3 still matches as
    // /dev/pts/3.
    return barePty.match(QDir::cleanPath(device)).hasMatch();
}

bool MayReopenQuietly(const QString& device) {
    return !IsBarePseudoTerminal(device);
}

QString WithReopenAdvice(const CMSComm& comm, const QString& description) {
    if (comm.PortOpen() || MayReopenQuietly(comm.Device())) {
        return description;
    }
    return description + QLatin1Char('\n') +
           QStringLiteral(
               "伪终端 %1 不会自动重新打开：它的编号可能已分给另一个终端。"
               "确认设备后，按任一按钮即可重新打开。")
               .arg(comm.Device());
}

}  // namespace lumacor
