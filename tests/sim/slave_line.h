#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

namespace lumacor::test {

// The monitor's end of the simulator's pty as a plain raw descriptor: what a serial port
// facility sees, without one in between.
class SlaveLine {
  public:
    explicit SlaveLine(const QString& path, speed_t speed = B9600) {
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            return;
        }
        termios settings{};
        tcgetattr(fd_, &settings);
        cfmakeraw(&settings);
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
        tcsetattr(fd_, TCSANOW, &settings);
    }
    ~SlaveLine() { Close(); }
    SlaveLine(const SlaveLine&) = delete;
    SlaveLine& operator=(const SlaveLine&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    bool Send(std::span<const std::uint8_t> bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Everything that arrives until `count` bytes are in or `timeoutMs` has passed.
    std::vector<std::uint8_t> ReadUntil(std::size_t count, int timeoutMs) {
        std::vector<std::uint8_t> bytes;
        QElapsedTimer clock;
        clock.start();
        while (bytes.size() < count && clock.elapsed() < timeoutMs) {
            pollfd poller{fd_, POLLIN, 0};
            if (::poll(&poller, 1, static_cast<int>(timeoutMs - clock.elapsed())) <= 0) {
                continue;
            }
            if ((poller.revents & POLLIN) == 0) {
                break;  // hung up: the device has gone
            }
            std::uint8_t chunk[256];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }

    // A reply of `length` bytes, plus whatever follows it within `settleMs` (an echo, a second
    // reply), so that a test sees too many bytes as well as too few.
    std::vector<std::uint8_t> ReadReply(std::size_t length, int timeoutMs, int settleMs = 60) {
        std::vector<std::uint8_t> bytes = ReadUntil(length, timeoutMs);
        const std::vector<std::uint8_t> more = ReadFor(settleMs);
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    }

    // Whatever arrives within `windowMs`.
    std::vector<std::uint8_t> ReadFor(int windowMs) { return ReadUntil(SIZE_MAX, windowMs); }

  private:
    int fd_ = -1;
};

}  // namespace lumacor::test
