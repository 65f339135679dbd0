#include "serial/line_reader.h"

// Systems without POSIX descriptors read their ports through QSerialPort: this reader never
// starts (Started() is false), and LocalTransport leaves the reading to the port.

namespace lumacor {

LineReader::LineReader(int descriptor, std::vector<std::size_t> handOverLengths, int baudRate,
                       Notify dataReady, Notify failed)
    : descriptor_(descriptor),
      lengths_(std::move(handOverLengths)),
      baudRate_(baudRate),
      dataReady_(std::move(dataReady)),
      failed_(std::move(failed)) {}

LineReader::~LineReader() = default;

void LineReader::SetBaudRate(int) {}
void LineReader::StartReply(std::size_t) {}
void LineReader::Refresh() {}
void LineReader::Acknowledge() {}
std::size_t LineReader::Available() const {
    return 0;
}
std::size_t LineReader::Take(char*, std::size_t) {
    return 0;
}
void LineReader::TakeInPending() {}

}  // namespace lumacor
