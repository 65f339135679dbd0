#pragma once

#include <QString>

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

// A hold on a pseudo-terminal's number while another program holds the terminal: a descriptor
// that reads nothing, kept so that the system cannot give the number to a new terminal while
// it lasts, and that tells when the terminal has gone (its far end closed).
class TerminalWatch {
  public:
    explicit TerminalWatch(const QString& device);
    ~TerminalWatch();
    TerminalWatch(const TerminalWatch&) = delete;
    TerminalWatch& operator=(const TerminalWatch&) = delete;

    const QString& Device() const { return device_; }
    // True while the terminal watched from the start is still there.
    bool StillThere() const;

  private:
    QString device_;
    int descriptor_ = -1;
};

// `description` of a fault of `comm`, and, when its port is closed and will not be opened
// again by itself, what the operator has to do.
QString WithReopenAdvice(const CMSComm& comm, const QString& description);

}  // namespace lumacor
