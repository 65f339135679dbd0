/*
 * Compares two status replies bit by bit and turns the differences into events, each a kind with a
 * text. StatusChangeEvents checks the lengths, then lets up to three passes append to one list:
 * alarms, modules, state fields. The order of the list thus follows the passes and their tables,
 * not time. Nothing is kept between calls; the caller holds the previous reply. The bit reads
 * check no bounds, so the module and state passes run only when both replies have the full length.
 */
#include "app/panel_events.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "panel/alarm_tables.h"
#include "panel/status_decoder.h"
#include "protocol/requests.h"

namespace lumacor {

namespace {

using history::EventKind;

// True when any bit of `mask` is set: 0x06 with mask 0x04 is, 0x06 with 0x01 is not. The caller
// must make sure that `offset` lies within the reply.
bool BitSet(std::span<const std::uint8_t> reply, std::size_t offset, std::uint8_t mask) {
    return (reply[offset] & mask) != 0;
}

// The state fields by their order in StateFieldTable(): what the event names and its kind.
struct StateEventRow {
    std::string_view name;
    EventKind kind;
};
// Matched to StateFieldTable() by index alone, so a field moved there needs its row moved here, or
// its events carry another field's name.
constexpr std::array<StateEventRow, 4> kStateEvents = {{
    {"一路交流", EventKind::kAcLineState},
    {"二路交流", EventKind::kAcLineState},
    {"一段", EventKind::kChargeState},
    {"二段", EventKind::kChargeState},
}};

// The bit is the alarm's identity; the text takes no part.
bool SameAlarm(const AlarmRow& a, const AlarmRow& b) {
    return a.offset == b.offset && a.mask == b.mask;
}

// Takes the difference of the two active lists both ways: with A and B before and B and C now, C
// is raised first, then A is cleared, and B gives nothing.
void AlarmEvents(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current,
                 const SessionSettings& settings, std::vector<PanelEvent>& events) {
    const std::vector<AlarmRow> before = ActiveAlarms(previous, settings);
    const std::vector<AlarmRow> now = ActiveAlarms(current, settings);
    const auto contains = [](const std::vector<AlarmRow>& list, const AlarmRow& row) {
        return std::any_of(list.begin(), list.end(),
                           [&](const AlarmRow& other) { return SameAlarm(row, other); });
    };
    for (const AlarmRow& row : now) {
        if (!contains(before, row)) {
            events.push_back({EventKind::kAlarmRaised, std::string(row.text)});
        }
    }
    for (const AlarmRow& row : before) {
        if (!contains(now, row)) {
            events.push_back({EventKind::kAlarmCleared, std::string(row.text)});
        }
    }
}

// A module's state in one reply: not listed, fault, on or off.
enum class ModuleState { kAbsent, kFault, kOn, kOff };

// The order of the tests is the rule: an unlisted module's other bits are ignored, and a fault
// wins over on.
ModuleState StateOf(const ModuleRow& module, std::span<const std::uint8_t> reply) {
    if (!BitSet(reply, module.listedOffset, module.mask)) {
        return ModuleState::kAbsent;
    }
    if (BitSet(reply, module.faultOffset, module.mask)) {
        return ModuleState::kFault;
    }
    return BitSet(reply, module.onOffset, module.mask) ? ModuleState::kOn : ModuleState::kOff;
}

std::string Trimmed(std::string_view text) {
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

void ModuleEvents(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current,
                  std::vector<PanelEvent>& events) {
    for (const ModuleRow& module : ModuleTable()) {
        const ModuleState before = StateOf(module, previous);
        const ModuleState now = StateOf(module, current);
        // Entering or leaving the list gives no event, and since only neighbouring replies are
        // compared, the sequence on, absent, off gives none either.
        if (before == now || before == ModuleState::kAbsent || now == ModuleState::kAbsent) {
            continue;
        }
        switch (now) {
            case ModuleState::kFault:
                events.push_back({EventKind::kModuleFault, Trimmed(module.faultText)});
                break;
            case ModuleState::kOn:
                events.push_back({EventKind::kModuleOn, Trimmed(module.onText)});
                break;
            case ModuleState::kOff:
                events.push_back({EventKind::kModuleOff, Trimmed(module.offText)});
                break;
            case ModuleState::kAbsent:
                break;
        }
    }
}

void StateEvents(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current,
                 const SessionSettings& settings, std::vector<PanelEvent>& events) {
    const std::span<const StateField> fields = StateFieldTable();
    // The shorter table ends the loop, so a field without a row in kStateEvents gives no event
    // instead of a read past the end.
    for (std::size_t i = 0; i < fields.size() && i < kStateEvents.size(); ++i) {
        const StateField& field = fields[i];
        if (!IsFitted(field.part, settings)) {
            continue;
        }
        const bool before = BitSet(previous, field.offset, field.mask);
        const bool now = BitSet(current, field.offset, field.mask);
        if (before != now) {
            const auto text = [&](bool set) { return set ? field.setText : field.clearText; };
            std::string detail(kStateEvents[i].name);
            detail += ' ';
            detail += text(before);
            detail += "→";
            detail += text(now);
            events.push_back({kStateEvents[i].kind, detail});
        }
    }
}

}  // namespace

std::vector<PanelEvent> StatusChangeEvents(std::span<const std::uint8_t> previous,
                                           std::span<const std::uint8_t> current,
                                           const SessionSettings& settings) {
    std::vector<PanelEvent> events;
    if (current.size() != kStatusReplyLength) {
        return events;
    }
    // Any length but the full one counts as no previous reply, not just zero.
    const bool first = previous.size() != kStatusReplyLength;
    AlarmEvents(first ? std::span<const std::uint8_t>() : previous, current, settings, events);
    if (!first) {
        ModuleEvents(previous, current, events);
        StateEvents(previous, current, settings, events);
    }
    return events;
}

}  // namespace lumacor
