#pragma once

#include <chrono>
#include <cstddef>

namespace lumacor {

// A character on the unit's line: start bit, 8 data bits, parity bit, stop bit.
inline constexpr int kBitsPerCharacter = 11;

// How long `characters` take on the line at `baudRate`, rounded up to whole microseconds.
constexpr std::chrono::microseconds LineTime(double characters, int baudRate) {
    const double micros = characters * kBitsPerCharacter * 1'000'000.0 / baudRate;
    const auto whole = static_cast<long long>(micros);
    return std::chrono::microseconds(whole + (static_cast<double>(whole) < micros ? 1 : 0));
}

// The silence that ends a frame: 3.5 character times, the gap the Modbus-RTU line keeps
// between frames (about 32 ms at 1200 bit/s, 4 ms at 9600).
constexpr std::chrono::microseconds FrameGap(int baudRate) {
    return LineTime(3.5, baudRate);
}

// The longest a window waits for a quiet line after it took the port: a reply of
// `longestReply` bytes that began just as it opened, and the gap after it. A line that
// chatters for longer is not waited for.
constexpr std::chrono::microseconds QuietLineBound(std::size_t longestReply, int baudRate) {
    return LineTime(static_cast<double>(longestReply), baudRate) + FrameGap(baudRate);
}

}  // namespace lumacor
