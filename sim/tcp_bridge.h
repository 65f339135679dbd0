#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace lumacor {

// The unit behind a listening TCP socket, as a raw serial device server would put it: one
// client at a time (a new one takes over from the last), its bytes passed both ways to the
// unit's pseudo-terminal unchanged. The device is opened when a client connects and closed
// when it goes, so the unit drops what the client left unread, as a closed port does.
class TcpBridge {
  public:
    // Listens on `host` (numeric IPv4) and `port` (0: any free one); throws std::system_error
    // or std::invalid_argument.
    TcpBridge(const std::string& host, std::uint16_t port, std::string devicePath);
    ~TcpBridge();
    TcpBridge(const TcpBridge&) = delete;
    TcpBridge& operator=(const TcpBridge&) = delete;

    std::uint16_t Port() const { return port_; }
    // tcp://HOST:PORT, the name a client opens.
    std::string Url() const;

    void Start();
    void Stop();  // safe to call twice

  private:
    void Serve();
    void Accept();
    void DropClient();
    // Passes what `from` holds to `to`; false when `from` has closed.
    bool Pass(int from, int to);

    std::string host_;
    std::uint16_t port_ = 0;
    std::string devicePath_;
    int listen_ = -1;
    int client_ = -1;
    int device_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

// Splits "HOST:PORT"; false when it is not a numeric IPv4 address and a port 0..65535.
bool ParseListenAddress(const std::string& text, std::string& host, std::uint16_t& port);

}  // namespace lumacor
