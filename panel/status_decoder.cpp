/*
 * Turns one status reply into display texts. DecodeStatusReply tests the length once, and the bit
 * reads behind it rely on that test. It walks kStateFields for the fitted parts, then joins active
 * alarms and listed modules into one text. Nothing is kept between calls.
 */
#include "panel/status_decoder.h"

#include <array>
#include <string>

#include "panel/alarm_tables.h"
#include "protocol/requests.h"
#include "panel/field_ids.h"

namespace lumacor {

namespace {

constexpr std::size_t kStateOffset = 17;

// With all parts fitted, a byte of 0x05 gives 工作, 备用, 均充, 浮充 in table order.
constexpr std::array<StateField, 4> kStateFields = {{
    {ids::kAcLine1State, kStateOffset, 0x01, "工作", "备用", PanelPart::kAcLine1},
    {ids::kAcLine2State, kStateOffset, 0x02, "工作", "备用", PanelPart::kAcLine2},
    {ids::kSection1ChargeState, kStateOffset, 0x04, "均充", "浮充", PanelPart::kSection1},
    {ids::kSection2ChargeState, kStateOffset, 0x08, "均充", "浮充", PanelPart::kSection2},
}};

// Makes no bounds check: `offset` must lie inside `reply`.
bool BitSet(std::span<const std::uint8_t> reply, std::size_t offset, std::uint8_t mask) {
    return (reply[offset] & mask) != 0;
}

std::string_view ModuleStateText(const ModuleRow& module, std::span<const std::uint8_t> reply) {
    // The fault bit is tested first, so a module with both its fault and on bits set shows the
    // fault text.
    if (BitSet(reply, module.faultOffset, module.mask)) {
        return module.faultText;
    }
    return BitSet(reply, module.onOffset, module.mask) ? module.onText : module.offText;
}

std::string AlarmList(std::span<const std::uint8_t> reply, const SessionSettings& settings) {
    std::string list;
    for (const AlarmRow& alarm : ActiveAlarms(reply, settings)) {
        list += alarm.text;
        list += kLineEnd;
    }
    // Alarms end with a break but modules begin with one, so alarm A and module M give
    // "A\r\n\r\nM\r\n"; with neither, the text is a single "\r\n".
    for (const ModuleRow& module : ModuleTable()) {
        if (BitSet(reply, module.listedOffset, module.mask)) {
            list += kLineEnd;
            list += ModuleStateText(module, reply);
        }
    }
    list += kLineEnd;
    return list;
}

}  // namespace

std::span<const StateField> StateFieldTable() {
    return kStateFields;
}

FieldTexts DecodeStatusReply(std::span<const std::uint8_t> reply, const SessionSettings& settings) {
    FieldTexts texts;
    if (reply.size() != kStatusReplyLength) {
        return texts;
    }
    for (const StateField& field : kStateFields) {
        if (IsFitted(field.part, settings)) {
            texts.push_back({field.controlId, std::string(BitSet(reply, field.offset, field.mask)
                                                              ? field.setText
                                                              : field.clearText)});
        }
    }
    texts.push_back({ids::kAlarmList, AlarmList(reply, settings)});
    return texts;
}

}  // namespace lumacor
