/*
 * Opens a pty master, prepares its slave as a raw line and optionally publishes it under a
 * symbolic link, then moves bytes and reports how the client has set the line. Everything but the
 * discarding of unread output works through the non-blocking master descriptor, which the object
 * owns along with the link. There is no lock here, so callers must keep destruction apart from
 * other use.
 */
#include "sim/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace lumacor {

namespace {

// Pairs a termios speed code with its rate, because the B constants are codes and on Linux not the
// rates themselves.
struct SpeedEntry {
    speed_t code;
    int bitsPerSecond;
};

constexpr std::array kSpeeds{
    SpeedEntry{B50, 50},         SpeedEntry{B75, 75},         SpeedEntry{B110, 110},
    SpeedEntry{B134, 134},       SpeedEntry{B150, 150},       SpeedEntry{B200, 200},
    SpeedEntry{B300, 300},       SpeedEntry{B600, 600},       SpeedEntry{B1200, 1200},
    SpeedEntry{B1800, 1800},     SpeedEntry{B2400, 2400},     SpeedEntry{B4800, 4800},
    SpeedEntry{B9600, 9600},     SpeedEntry{B19200, 19200},   SpeedEntry{B38400, 38400},
    SpeedEntry{B57600, 57600},   SpeedEntry{B115200, 115200}, SpeedEntry{B230400, 230400},
    SpeedEntry{B460800, 460800}, SpeedEntry{B921600, 921600},
};

// Reads errno on entry, so nothing that may change it can come between the failing call and this
// one.
[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeSlaveRaw(int master) {
    termios settings{};
    if (tcgetattr(master, &settings) != 0) {
        ThrowErrno("tcgetattr on pty master");
    }
    cfmakeraw(&settings);
    cfsetispeed(&settings, B1200);
    cfsetospeed(&settings, B1200);
    // CLOCAL ignores modem control lines and CREAD enables receiving.
    settings.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(master, TCSANOW, &settings) != 0) {
        ThrowErrno("tcsetattr on pty master");
    }
}

// readlink adds no terminator, so the string is built from the returned length. A path that is
// missing or not a link gives an empty string, which matches no slave path.
std::string ReadLinkTarget(const std::string& path) {
    std::array<char, 4096> target{};
    const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
    return length < 0 ? std::string()
                      : std::string(target.data(), static_cast<std::size_t>(length));
}

}  // namespace

PtyLink::PtyLink(std::string linkPath) : linkPath_(std::move(linkPath)) {
    // Read and Write depend on O_NONBLOCK to come back when there is no data or no room. O_NOCTTY
    // keeps the pty from becoming the process's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) {
        ThrowErrno("posix_openpt");
    }
    try {
        if (grantpt(master_) != 0) {
            ThrowErrno("grantpt");
        }
        if (unlockpt(master_) != 0) {
            ThrowErrno("unlockpt");
        }
        std::array<char, 128> name{};
        if (ptsname_r(master_, name.data(), name.size()) != 0) {
            ThrowErrno("ptsname_r");
        }
        slavePath_ = name.data();
        // Done before the link appears, so a client that follows the link never meets a line that
        // still echoes.
        MakeSlaveRaw(master_);
        if (!linkPath_.empty()) {
            CreateLink();
        }
    } catch (...) {
        // The destructor does not run after a throw here. No link needs removing, since creating
        // it is the last step.
        close(master_);
        throw;
    }
}

PtyLink::~PtyLink() {
    // The link goes first, so that it does not point at a slave whose master is already closed.
    RemoveLink();
    close(master_);
}

void PtyLink::CreateLink() {
    struct stat existing {};
    // lstat looks at the link itself, so one left dangling by an earlier run still counts as a
    // link and is replaced.
    if (lstat(linkPath_.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        errno = EEXIST;
        ThrowErrno(("not replacing " + linkPath_ + ", which is not a symbolic link").c_str());
    }
    // The new link is made under a temporary name and renamed over the old, so clients see either
    // the old target or the new one, never a gap. The unlink clears a leftover of the same name,
    // on which symlink would fail.
    const std::string temporary = linkPath_ + ".new-" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(slavePath_.c_str(), temporary.c_str()) != 0) {
        ThrowErrno(("symlink " + temporary).c_str());
    }
    if (rename(temporary.c_str(), linkPath_.c_str()) != 0) {
        // unlink may overwrite errno, and the error to report is the one from rename.
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        ThrowErrno(("rename to " + linkPath_).c_str());
    }
}

void PtyLink::RemoveLink() {
    // Another instance may have taken over the path since; its link has a different target and is
    // left alone.
    if (!linkPath_.empty() && ReadLinkTarget(linkPath_) == slavePath_) {
        unlink(linkPath_.c_str());
    }
}

std::optional<int> PtyLink::LineBaudRate() const {
    termios settings{};
    if (tcgetattr(master_, &settings) != 0) {
        return std::nullopt;
    }
    const speed_t code = cfgetospeed(&settings);
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.code == code) {
            return entry.bitsPerSecond;
        }
    }
    return std::nullopt;
}

bool PtyLink::LineMarkParity() const {
    termios settings{};
    if (tcgetattr(master_, &settings) != 0) {
        return false;
    }
#ifdef CMSPAR
    return (settings.c_cflag & PARODD) != 0 && (settings.c_cflag & CMSPAR) != 0;
#else
    return false;
#endif
}

bool PtyLink::PeerHungUp() const {
    // The zero timeout makes this a check that does not wait. poll reports POLLHUP without being
    // asked for it.
    pollfd poller{master_, POLLIN, 0};
    return poll(&poller, 1, 0) > 0 && (poller.revents & POLLHUP) != 0;
}

std::optional<std::size_t> PtyLink::Read(std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t count = read(master_, into.data(), into.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno == EINTR) {
            continue;
        }
        // An empty line is no error: 0 tells the caller to try later, while the empty optional
        // means the client is gone or the read failed.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        return std::nullopt;
    }
}

// The timeout covers the whole call, not each attempt. With 0 ms it writes what fits and gives up
// at the first full buffer. After false, part of the bytes may already have gone out.
bool PtyLink::Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
        const ssize_t count = write(master_, bytes.data(), bytes.size());
        if (count > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd poller{master_, POLLOUT, 0};
        // The time left is cut to whole milliseconds, so less than one counts as expired.
        if (left.count() <= 0 || poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
    }
    return true;
}

void PtyLink::DiscardUnreadOutput() {
    // Only the slave side can flush its input queue; flushing through the master does not.
    const int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        return;  // someone holds it exclusively: then it is theirs to read
    }
    // The slave's input queue holds what the unit wrote and the client did not read; bytes going
    // the other way are kept.
    tcflush(slave, TCIFLUSH);
    close(slave);
}

}  // namespace lumacor
