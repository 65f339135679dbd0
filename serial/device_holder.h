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

// "进程 1234（lumacor）": the process and the name of its program, where /proc says it.
QString DescribeProcess(const QString& pid);

}  // namespace lumacor
