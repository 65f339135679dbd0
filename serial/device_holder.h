#pragma once

#include <QString>

namespace lumacor {

// Who holds a device that refused an opening, as far as this system says so cheaply: the
// process and program name ("进程 1234（lumacor）"), or empty when it cannot be known (another
// user's process, a system without /proc).

// The holder of the exclusive advisory lock (flock) on the device `path` names.
QString DeviceLockHolder(const QString& path);
// A process of this user (any process, for root) that has the device `path` names open; for a
// device in exclusive mode, whose holder takes no lock.
QString DeviceOpener(const QString& path);

// A living program whose lock file (LCK..NAME in /run/lock, as UUCP tools, ser2net and
// QSerialPort make them) names the device `path`, or its link `given`. A lock file whose
// process has ended is nobody's.
QString DeviceLockFileHolder(const QString& given, const QString& path);

}  // namespace lumacor
