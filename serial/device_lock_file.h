#pragma once

#include <QString>

namespace lumacor {

// Lock files in /run/lock (LCK..NAME holding a process number, as UUCP tools, ser2net and
// QSerialPort make them), for the programs that go by them rather than by a lock on the device.
// Between two monitors of this program the lock on the device decides (LocalLine); these only
// keep the peace with other programs.

// A running program whose lock file names the device `path` or its link `given`, described as
// DescribeProcess does; empty when there is none. A file whose process has ended is nobody's,
// and so is one this program made: a monitor that holds the device holds its lock too, which
// the caller has just taken.
QString DeviceLockFileHolder(const QString& given, const QString& path);

// The lock file of a device this process holds: made when it can be (the folder may be closed
// to this user) and removed again at the end.
class DeviceLockFile {
  public:
    explicit DeviceLockFile(const QString& path);
    ~DeviceLockFile();
    DeviceLockFile(const DeviceLockFile&) = delete;
    DeviceLockFile& operator=(const DeviceLockFile&) = delete;

    // The file, or empty when none could be made.
    const QString& FileName() const { return fileName_; }

  private:
    QString fileName_;
};

}  // namespace lumacor
