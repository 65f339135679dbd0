// The telnet decoder on whatever a server (or anything posing as one) sends. Three rules:
//   - the pieces the stream arrives in change nothing: fed whole, and fed in the chunks the
//     input chooses, it gives the same data and the same commands in the same order;
//   - no subnegotiation handed on is longer than kLongestPayload;
//   - data escaped as this program's peer escapes it comes back unchanged, whatever the
//     decoder had been fed before, once that earlier stream has been ended cleanly.
//
// Input: one byte of chunk length (1 + its value modulo 32), then the stream.
// 241 is telnet NOP.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "serial/telnet_decoder.h"
#include "tests/fuzz/fuzz_checks.h"

namespace lumacor::fuzz {
namespace {

struct Decoded {
    std::string data;
    std::vector<telnet::Command> commands;
};

void FeedInto(telnet::Decoder& decoder, std::span<const std::uint8_t> bytes, Decoded& out) {
    decoder.Feed(bytes, out.data, [&out](const telnet::Command& command) {
        FUZZ_CHECK(command.payload.size() <= telnet::Decoder::kLongestPayload);
        out.commands.push_back(command);
    });
}

bool Same(const telnet::Command& a, const telnet::Command& b) {
    return a.kind == b.kind && a.verb == b.verb && a.option == b.option && a.payload == b.payload;
}

std::vector<std::uint8_t> Escaped(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> escaped;
    for (const std::uint8_t byte : data) {
        escaped.push_back(byte);
        if (byte == telnet::kIac) {
            escaped.push_back(byte);
        }
    }
    return escaped;
}

}  // namespace
}  // namespace lumacor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace lumacor;
    using namespace lumacor::fuzz;
    InputReader input(bytes, size);
    const std::size_t chunk = 1 + input.TakeByte() % 32;
    const std::span<const std::uint8_t> stream = input.TakeRest();

    telnet::Decoder whole;
    Decoded wholeOut;
    FeedInto(whole, stream, wholeOut);

    telnet::Decoder pieces;
    Decoded piecesOut;
    for (std::size_t offset = 0; offset < stream.size(); offset += chunk) {
        FeedInto(pieces, stream.subspan(offset, std::min(chunk, stream.size() - offset)),
                 piecesOut);
    }
    FUZZ_CHECK(piecesOut.data == wholeOut.data);
    FUZZ_CHECK(piecesOut.commands.size() == wholeOut.commands.size());
    for (std::size_t i = 0; i < wholeOut.commands.size(); ++i) {
        FUZZ_CHECK(Same(piecesOut.commands[i], wholeOut.commands[i]));
    }

    // Back to plain data from any state the stream left: IAC SE ends a subnegotiation (or is a
    // command of its own); the two IAC NOP after it end whatever a pending IAC, verb or option
    // made of the bytes before.
    static constexpr std::uint8_t kEnd[] = {telnet::kIac, telnet::kSe,  telnet::kIac,
                                            241,          telnet::kIac, 241};
    Decoded tail;
    FeedInto(whole, kEnd, tail);
    tail = {};
    const std::vector<std::uint8_t> escaped = Escaped(stream);
    FeedInto(whole, escaped, tail);
    FUZZ_CHECK(tail.commands.empty());
    FUZZ_CHECK(tail.data == std::string(stream.begin(), stream.end()));
    return 0;
}
