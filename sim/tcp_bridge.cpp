/*
 * Relays bytes between one TCP client and a device file on a single background thread. The
 * constructor opens the listening socket and a wake pipe, and Start launches Serve. Serve waits in
 * poll on the pipe, the listener, the client and the device, gives ready data to Pass and new
 * connections to Accept. client_ and device_ live and die as a pair, with -1 for closed; the
 * destructor touches them only after Stop has joined the thread.
 */
#include "sim/tcp_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace lumacor {

namespace {

// A byte that cannot be passed on within this time is dropped, as by a full line.
constexpr int kPassTimeoutMs = 100;

std::system_error SystemError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// The -1 makes a second call do nothing and lets Serve keep the entry in its poll set, since poll
// ignores negative descriptors.
void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The descriptors are non-blocking, so one call may take only a part: if 200 of 512 bytes go out,
// the loop goes on with the other 312. The timeout starts anew at each wait and does not bound the
// whole buffer.
bool WriteAll(int fd, bool isSocket, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        // A client gone meanwhile must not end the program with SIGPIPE.
        const ssize_t done =
            isSocket ? send(fd, bytes, count, MSG_NOSIGNAL) : write(fd, bytes, count);
        if (done > 0) {
            bytes += done;
            count -= static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd room{fd, POLLOUT, 0};
        if (poll(&room, 1, kPassTimeoutMs) <= 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseListenAddress(const std::string& text, std::string& host, std::uint16_t& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string hostPart = text.substr(0, colon);
    const std::string portPart = text.substr(colon + 1);
    in_addr address{};
    unsigned number = 0;
    // from_chars stops at the first character that is not a digit, so "502x" yields 502 and is
    // refused only because end falls short of the text's end. The outputs are written only on
    // success.
    const auto [end, error] =
        std::from_chars(portPart.data(), portPart.data() + portPart.size(), number);
    if (inet_pton(AF_INET, hostPart.c_str(), &address) != 1 || portPart.empty() ||
        error != std::errc() || end != portPart.data() + portPart.size() || number > 65535) {
        return false;
    }
    host = hostPart;
    port = static_cast<std::uint16_t>(number);
    return true;
}

TcpBridge::TcpBridge(const std::string& host, std::uint16_t port, std::string devicePath)
    : host_(host), devicePath_(std::move(devicePath)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::invalid_argument("not a numeric IPv4 address: " + host);
    }
    std::array<int, 2> pipeFds{};
    if (pipe2(pipeFds.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
        throw SystemError("pipe2");
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int yes = 1;
    if (listen_ < 0 || setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 4) != 0) {
        // Built before the closes, which could overwrite errno. The destructor does not run when a
        // constructor throws, so the descriptors are closed by hand.
        const std::system_error error = SystemError(("listen on " + host).c_str());
        CloseFd(listen_);
        CloseFd(wakeRead_);
        CloseFd(wakeWrite_);
        throw error;
    }
    // With port 0 the system chooses the port in bind; the socket is asked which one it got.
    socklen_t length = sizeof address;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

TcpBridge::~TcpBridge() {
    Stop();
    DropClient();
    CloseFd(listen_);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

std::string TcpBridge::Url() const {
    return "tcp://" + host_ + ":" + std::to_string(port_);
}

void TcpBridge::Start() {
    if (!thread_.joinable()) {
        stopping_ = false;
        thread_ = std::thread(&TcpBridge::Serve, this);
    }
}

void TcpBridge::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    // poll waits without a time limit, so the flag alone would go unnoticed on a quiet line; the
    // byte in the pipe wakes the thread.
    stopping_ = true;
    const std::uint8_t byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite_, &byte, 1);
    thread_.join();
}

void TcpBridge::Serve() {
    while (!stopping_) {
        std::array<pollfd, 4> fds{pollfd{wakeRead_, POLLIN, 0}, pollfd{listen_, POLLIN, 0},
                                  pollfd{client_, POLLIN, 0}, pollfd{device_, POLLIN, 0}};
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            continue;  // only Stop() writes there
        }
        // A false from Pass, from reading or writing, ends both sides. The loop then starts over,
        // because the remaining events belong to descriptors that are now closed.
        if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Pass(client_, device_)) {
            DropClient();
            continue;
        }
        if ((fds[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Pass(device_, client_)) {
            DropClient();
            continue;
        }
        // Last, because Accept replaces the client and device that the events above refer to.
        if ((fds[1].revents & POLLIN) != 0) {
            Accept();
        }
    }
}

void TcpBridge::Accept() {
    const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
        return;
    }
    // The old pair is closed before the device is opened again. If that open fails, both stay -1
    // and the bridge goes on listening.
    DropClient();
    const int device = open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) {
        close(client);  // the unit's device is gone: the client learns it at once
        return;
    }
    client_ = client;
    device_ = device;
}

void TcpBridge::DropClient() {
    CloseFd(client_);
    CloseFd(device_);
}

bool TcpBridge::Pass(int from, int to) {
    std::array<std::uint8_t, 512> bytes{};
    const ssize_t count = read(from, bytes.data(), bytes.size());
    // Nothing to read yet, or an interrupted read, is no reason to end the connection.
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
        return false;
    }
    return count < 0 || WriteAll(to, to == client_, bytes.data(), static_cast<std::size_t>(count));
}

}  // namespace lumacor
