#pragma once

#include <QString>
#include <optional>

namespace lumacor {

class CMSComm;

// Which closed ports a window may open again by itself, without the operator asking.
//
// A bare pseudo-terminal name (/dev/pts/N) stands for one terminal only while that terminal
// lasts: once it has gone, the system gives its number to the next terminal opened anywhere,
// and reopening the name would attach the program to an unrelated one and poll it. Such a
// port is left closed until the operator opens it (any button that takes the port back),
// unless its last opening found it held by another program: the terminal was there, and it is
// tried again for as long as it is still the same terminal. Every other name, a serial device,
// a by-id name or a link such as the simulator's, is taken back as soon as it can be opened
// again.
bool IsBarePseudoTerminal(const QString& device);
bool MayReopenQuietly(const QString& device);
bool MayReopenQuietly(const CMSComm& comm);

// Which terminal a device name stands for now: a new terminal under an old number is another
// one. Nothing when the name stands for no device.
struct DeviceIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 createdNs = 0;  // a pseudo-terminal's node is made when the terminal is
    bool operator==(const DeviceIdentity&) const = default;
};
std::optional<DeviceIdentity> IdentifyDevice(const QString& device);

// `description` of a fault of `comm`, and, when its port is closed and will not be opened
// again by itself, what the operator has to do.
QString WithReopenAdvice(const CMSComm& comm, const QString& description);

}  // namespace lumacor
