#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumacor {

// The unit's end of a pseudo-terminal: the master, with the slave standing for the serial port
// that the monitor opens. The slave starts raw (no echo, no line editing, 8 data bits) at 1200
// bit/s, the unit's usual line, so that even a client that sets nothing gets the bytes as sent.
//
// With a link path, a symbolic link there points at the slave, so that a client can be given
// one stable name across re-created devices. The link is replaced atomically; an existing file
// that is not a symbolic link is never replaced. It is removed again with the link, unless it
// already points elsewhere.
//
// Linux semantics relied on: the master's termios calls act on the slave, so the bit rate the
// client set is read from the master; while no one holds the slave open after it has been
// opened once, the master polls as hung up and reads fail with EIO.
class PtyLink {
  public:
    explicit PtyLink(std::string linkPath = {});  // throws std::system_error
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    int MasterFd() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }
    const std::string& LinkPath() const { return linkPath_; }

    // The bit rate the slave is set to; nothing when it is not a standard rate.
    std::optional<int> LineBaudRate() const;

    // True when the client asked for mark parity. A pty clears PARENB whatever is set (it has
    // no parity bit to send) but keeps PARODD and CMSPAR, which together say "mark".
    bool LineMarkParity() const;

    // True while the slave, once opened, is held by no one.
    bool PeerHungUp() const;

    // Bytes the client wrote, up to into.size(); 0 when none are waiting, nothing when the
    // slave has been closed and everything it wrote has been read.
    std::optional<std::size_t> Read(std::span<std::uint8_t> into);

    // Writes all bytes, waiting at most `timeout` for room; false if they could not all go.
    bool Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);

    // Drops what was written to the slave and not read before its last close. A real port's
    // driver discards such bytes; a pty keeps them for the next opener, whose exact-length
    // reply recognition they would spoil.
    void DiscardUnreadOutput();

  private:
    void CreateLink();
    void RemoveLink();

    int master_ = -1;
    std::string slavePath_;
    std::string linkPath_;
};

}  // namespace lumacor
