// The Modbus server's framing and map on arbitrary client traffic. The input is what one
// client sent, taken frame by frame as the server takes it; every frame is answered twice, by
// a panel that has answered and by one that has not. Each answer is checked against the map
// worked out here address by address: its function (or the exception bit), its length, every
// register and input, and that only reads are ever served.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sharing/mbap_frame.h"
#include "sharing/register_map.h"
#include "tests/fuzz/fuzz_checks.h"

namespace lumacor::fuzz {
namespace {

using sharing::PanelView;

PanelView FullView() {
    PanelView view;
    view.registers.emplace();
    for (std::size_t i = 0; i < view.registers->size(); ++i) {
        (*view.registers)[i] = static_cast<std::uint16_t>(0xA000 + 17 * i);
    }
    view.stateBytes.emplace();
    for (std::size_t i = 0; i < view.stateBytes->size(); ++i) {
        (*view.stateBytes)[i] = static_cast<std::uint8_t>(0x3B * (i + 1));
    }
    view.measurementAge = 7;
    view.statusAge = 65535;
    view.communicationLost = true;
    return view;
}

// The register at `address`, worked out from the documented map; nothing outside it, or
// nothing yet.
struct Register {
    bool inMap = false;
    std::optional<std::uint16_t> value;
};

Register RegisterAt(std::uint32_t address, const PanelView& view) {
    if (address < 17) {
        return {true, view.registers ? std::optional<std::uint16_t>((*view.registers)[address])
                                     : std::nullopt};
    }
    if (address >= 100 && address < 116) {
        return {true, view.stateBytes
                          ? std::optional<std::uint16_t>((*view.stateBytes)[address - 100])
                          : std::nullopt};
    }
    if (address == 300) {
        return {true, view.measurementAge};
    }
    if (address == 301) {
        return {true, view.statusAge};
    }
    if (address == 302) {
        return {true, static_cast<std::uint16_t>(view.communicationLost ? 1 : 0)};
    }
    return {};
}

void CheckRead(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer,
               const PanelView& view) {
    const std::uint8_t function = request[0];
    const std::uint32_t start = request[1] << 8 | request[2];
    const std::uint32_t quantity = request[3] << 8 | request[4];
    const bool bits = function == 0x02;
    const bool exception = (answer[0] & 0x80) != 0;
    if (quantity == 0 || quantity > (bits ? 2000U : 125U)) {
        FUZZ_CHECK(exception && answer[1] == 0x03);
        return;
    }
    // Every register asked for must be in the map (its blocks lie apart, so a read within the
    // map lies in one block); inputs are the state bytes' bits, 0..127.
    bool inMap = true;
    bool available = true;
    for (std::uint32_t a = start; a < start + quantity; ++a) {
        const Register reg =
            bits ? Register{a < 128,
                            view.stateBytes ? std::optional<std::uint16_t>(0) : std::nullopt}
                 : RegisterAt(a, view);
        inMap = inMap && reg.inMap;
        available = available && reg.value.has_value();
    }
    if (!inMap) {
        FUZZ_CHECK(exception && answer[1] == 0x02);
        return;
    }
    if (!available) {
        FUZZ_CHECK(exception && answer[1] == 0x04);
        return;
    }
    FUZZ_CHECK(!exception && answer[0] == function);
    const std::size_t count = bits ? (quantity + 7) / 8 : 2 * quantity;
    FUZZ_CHECK(answer.size() == 2 + count && answer[1] == count);
    for (std::uint32_t i = 0; i < quantity; ++i) {
        if (bits) {
            const std::uint32_t input = start + i;
            const bool expected = (((*view.stateBytes)[input / 8] >> (input % 8)) & 1U) != 0;
            FUZZ_CHECK(((answer[2 + i / 8] >> (i % 8)) & 1U) == (expected ? 1U : 0U));
        } else {
            const std::uint16_t value =
                static_cast<std::uint16_t>(answer[2 + 2 * i] << 8 | answer[3 + 2 * i]);
            FUZZ_CHECK(value == *RegisterAt(start + i, view).value);
        }
    }
    if (bits) {  // the padding bits of the last byte are zero
        FUZZ_CHECK(quantity % 8 == 0 || (answer.back() >> (quantity % 8)) == 0);
    }
}

void CheckAnswer(std::span<const std::uint8_t> request, const PanelView& view) {
    const std::vector<std::uint8_t> answer = sharing::AnswerRequest(request, view);
    FUZZ_CHECK(answer.size() >= 2 && answer.size() <= sharing::kMaxPduLength);
    const std::uint8_t function = request[0];
    FUZZ_CHECK((answer[0] & 0x7F) == (function & 0x7F));
    if ((answer[0] & 0x80) != 0) {
        FUZZ_CHECK(answer.size() == 2 && answer[1] >= 1 && answer[1] <= 4);
    }
    const bool read = function == 0x02 || function == 0x03 || function == 0x04;
    if (!read) {
        FUZZ_CHECK(answer.size() == 2 && answer[0] == (function | 0x80) && answer[1] == 0x01);
        return;
    }
    if (request.size() != 5) {
        FUZZ_CHECK(answer.size() == 2 && answer[1] == 0x03);
        return;
    }
    CheckRead(request, answer, view);
}

}  // namespace
}  // namespace lumacor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumacor;
    const sharing::PanelView full = fuzz::FullView();
    std::span<const std::uint8_t> stream(data, size);
    while (!stream.empty()) {
        const sharing::MbapTake take = sharing::TakeMbapRequest(stream);
        if (take.status != sharing::MbapTake::Status::kFrame) {
            break;
        }
        FUZZ_CHECK(take.consumed >= 8 && take.consumed <= stream.size() &&
                   take.consumed <= sharing::kMaxMbapFrameLength);
        FUZZ_CHECK(take.request.pdu.size() + sharing::kMbapHeaderLength == take.consumed);
        fuzz::CheckAnswer(take.request.pdu, full);
        fuzz::CheckAnswer(take.request.pdu, sharing::PanelView{});
        const std::vector<std::uint8_t> frame =
            sharing::MbapResponse(take.request, sharing::AnswerRequest(take.request.pdu, full));
        FUZZ_CHECK(frame[0] == stream[0] && frame[1] == stream[1] && frame[6] == stream[6]);
        stream = stream.subspan(take.consumed);
    }
    return 0;
}
