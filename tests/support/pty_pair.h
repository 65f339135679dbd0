#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

namespace lumacor::test {

// The master side of a pseudo-terminal, standing in for the far end of the line. The slave
// path is what the program under test opens as its serial device.
class PtyPair {
  public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            qFatal("cannot create a pseudo-terminal");
        }
        slavePath_ = QString::fromLocal8Bit(ptsname(master_));
        termios raw{};
        tcgetattr(master_, &raw);
        cfmakeraw(&raw);
        tcsetattr(master_, TCSANOW, &raw);
    }
    ~PtyPair() {
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    QString SlavePath() const { return slavePath_; }
    int MasterFd() const { return master_; }

    void Write(const QByteArray& bytes) const {
        if (::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())) !=
            bytes.size()) {
            qFatal("short write to the pseudo-terminal");
        }
    }

    // Reads what arrives within `timeoutMs`, returning early once `wanted` bytes are in.
    QByteArray Read(int wanted, int timeoutMs) const {
        QByteArray received;
        QElapsedTimer clock;
        clock.start();
        while (received.size() < wanted && clock.elapsed() < timeoutMs) {
            pollfd descriptor{master_, POLLIN, 0};
            const int left = timeoutMs - static_cast<int>(clock.elapsed());
            if (::poll(&descriptor, 1, qMax(left, 0)) <= 0 || !(descriptor.revents & POLLIN)) {
                continue;
            }
            char chunk[256];
            const ssize_t count = ::read(master_, chunk, sizeof chunk);
            if (count > 0) {
                received.append(chunk, count);
            } else {
                ::usleep(1000);  // EIO while the slave is closed
            }
        }
        return received;
    }

  private:
    int master_ = -1;
    QString slavePath_;
};

}  // namespace lumacor::test
