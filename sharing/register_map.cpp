/*
 * Turns a Modbus request PDU into a response PDU using nothing but the request and the given view.
 * AnswerRequest() checks the function code and the length, then passes the decoded start and
 * quantity to the register or the discrete input reader. Both readers check quantity, then
 * address, then whether the data has arrived, and the first check that fails decides the exception
 * code. State bytes can be read either way, as registers or as single bits.
 */
#include "sharing/register_map.h"

#include <algorithm>

namespace lumacor::sharing {

namespace {

// The largest quantities one request may ask for (the Modbus application protocol's limits).
constexpr std::uint16_t kMaxRegistersPerRead = 125;
// 2000 inputs pack into 250 bytes, as many as 125 registers take, so the response's one-byte count
// holds either.
constexpr std::uint16_t kMaxInputsPerRead = 2000;
constexpr std::size_t kReadRequestLength = 5;  // function, start, quantity

// The high bit marks the reply as an exception: a refused function 0x03 comes back as 0x83
// followed by the code.
std::vector<std::uint8_t> Exception(std::uint8_t function, ModbusException code) {
    return {static_cast<std::uint8_t>(function | 0x80), static_cast<std::uint8_t>(code)};
}

struct ReadRequest {
    std::uint16_t start;
    std::uint16_t quantity;
};

// Reads bytes 1 to 4 unchecked; the caller must have made sure of the request's length.
ReadRequest ReadOf(std::span<const std::uint8_t> request) {
    return {JoinBytes(request[1], request[2]), JoinBytes(request[3], request[4])};
}

// The block that holds every register of the read, if one does.
const RegisterBlock* BlockOf(const ReadRequest& read) {
    // Summed in 32 bits: start 65535 with quantity 125 ends at 65660, which 16 bits would wrap to
    // 124 and might place inside a block.
    const auto end = static_cast<std::uint32_t>(read.start) + read.quantity;
    for (const RegisterBlock& block : kRegisterBlocks) {
        // The whole read must lie in one block. Start 300 with quantity 4 ends at 304, past the
        // health block's end at 303, and is refused rather than cut short.
        if (read.start >= block.first &&
            end <= static_cast<std::uint32_t>(block.first) + block.count) {
            return &block;
        }
    }
    return nullptr;
}

bool Available(RegisterBlock::Source source, const PanelView& view) {
    switch (source) {
        case RegisterBlock::Source::kMeasurement:
            return view.registers.has_value();
        case RegisterBlock::Source::kStateBytes:
            return view.stateBytes.has_value();
        // Health registers need no reply from the unit, so a client can read the ages and the lost
        // flag before any values exist.
        case RegisterBlock::Source::kHealth:
            break;
    }
    return true;
}

// The register at `index` within its block; the block's source is available.
std::uint16_t RegisterValue(const RegisterBlock& block, std::size_t index, const PanelView& view) {
    switch (block.source) {
        case RegisterBlock::Source::kMeasurement:
            return (*view.registers)[index];
        case RegisterBlock::Source::kStateBytes:
            // One state byte fills one register, in its low half; the high half is 0.
            return (*view.stateBytes)[index];
        case RegisterBlock::Source::kHealth:
            break;
    }
    const std::array<std::uint16_t, kHealthRegisterCount> health{
        view.measurementAge, view.statusAge,
        static_cast<std::uint16_t>(view.communicationLost ? 1 : 0)};
    return health[index];
}

std::vector<std::uint8_t> ReadRegisters(std::uint8_t function, const ReadRequest& read,
                                        const PanelView& view) {
    if (read.quantity < 1 || read.quantity > kMaxRegistersPerRead) {
        return Exception(function, ModbusException::kIllegalDataValue);
    }
    const RegisterBlock* block = BlockOf(read);
    if (block == nullptr) {
        return Exception(function, ModbusException::kIllegalDataAddress);
    }
    if (!Available(block->source, view)) {
        return Exception(function, ModbusException::kServerDeviceFailure);
    }
    // The second byte counts the data bytes; the quantity check above keeps it at 250 or less.
    std::vector<std::uint8_t> response{function, static_cast<std::uint8_t>(2 * read.quantity)};
    for (std::size_t i = 0; i < read.quantity; ++i) {
        // A read from 101 starts at index 1 of the block at 100. BlockOf() has already ensured
        // that the last index is within the block.
        const std::uint16_t value = RegisterValue(*block, read.start - block->first + i, view);
        // Registers go out high byte first.
        response.push_back(static_cast<std::uint8_t>(value >> 8));
        response.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    return response;
}

std::vector<std::uint8_t> ReadDiscreteInputs(const ReadRequest& read, const PanelView& view) {
    constexpr std::uint8_t function = kReadDiscreteInputs;
    if (read.quantity < 1 || read.quantity > kMaxInputsPerRead) {
        return Exception(function, ModbusException::kIllegalDataValue);
    }
    if (static_cast<std::uint32_t>(read.start) + read.quantity > kDiscreteInputCount) {
        return Exception(function, ModbusException::kIllegalDataAddress);
    }
    if (!view.stateBytes) {
        return Exception(function, ModbusException::kServerDeviceFailure);
    }
    std::vector<std::uint8_t> response{function,
                                       static_cast<std::uint8_t>((read.quantity + 7) / 8)};
    // Starts from zeros, so the loop sets only the bits that are on and the spare bits of the last
    // byte stay 0.
    response.resize(2 + response[1], 0);
    for (std::size_t i = 0; i < read.quantity; ++i) {
        const std::size_t input = read.start + i;
        // Inputs are repacked from bit 0 of the response, wherever the read starts. With start 10,
        // the first input is bit 2 of state byte 1 and lands in bit 0 of response[2].
        if (((*view.stateBytes)[input / 8] >> (input % 8)) & 1U) {
            response[2 + i / 8] |= static_cast<std::uint8_t>(1U << (i % 8));
        }
    }
    return response;
}

}  // namespace

std::vector<std::uint8_t> AnswerRequest(std::span<const std::uint8_t> request,
                                        const PanelView& view) {
    // There is no function code to echo, so the reply is 0x80 0x01.
    if (request.empty()) {
        return Exception(0, ModbusException::kIllegalFunction);
    }
    const std::uint8_t function = request[0];
    const bool read = function == kReadHoldingRegisters || function == kReadInputRegisters ||
                      function == kReadDiscreteInputs;
    // Writes among them: nothing a client sends can reach the unit's line.
    if (!read) {
        return Exception(function, ModbusException::kIllegalFunction);
    }
    // Must come before ReadOf(), which indexes up to byte 4. Longer requests are refused too.
    if (request.size() != kReadRequestLength) {
        return Exception(function, ModbusException::kIllegalDataValue);
    }
    return function == kReadDiscreteInputs ? ReadDiscreteInputs(ReadOf(request), view)
                                           : ReadRegisters(function, ReadOf(request), view);
}

}  // namespace lumacor::sharing
