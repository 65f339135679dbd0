#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <mutex>

namespace lumacor {

// The program's COM ports: which device stands for each (the platform's own name unless the
// program chose another, from --port or --demo), and which devices have already been warned
// of not taking their line settings. One table for the run, owned by the program and handed to
// each CMSComm; it outlives them. A port reads it at each opening, on whichever thread it
// opens (the main window's on the acquisition's), so it is locked.
class ComPorts {
  public:
    // The platform's own name of COM port `port`: COM1 on Windows, /dev/ttyS0 on Linux for 1.
    static QString PlatformDevice(int port);
    // The device of `port` in `ports`, or the platform's own name when there is no table.
    static QString DeviceIn(const ComPorts* ports, int port);

    QString Device(int port) const;
    // Points `port` at `device`; an empty device restores the platform's own name. A port
    // opens the new device from its next opening.
    void SetDevice(int port, const QString& device);

    // True the first time only for each device: a driver or server that ignores mark parity
    // does so at every opening, whichever window opens it, and one warning a device is enough.
    bool FirstWarningFor(const QString& device);

  private:
    mutable std::mutex mutex_;
    QHash<int, QString> devices_;
    QSet<QString> warned_;
};

}  // namespace lumacor
