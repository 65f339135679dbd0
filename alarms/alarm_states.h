#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panel/alarm_tables.h"

namespace lumacor {

// The states of one alarm, as control-room practice keeps them: a raised alarm stays
// unacknowledged until someone acknowledges it, even after its condition has gone.
enum class AlarmState : std::uint8_t {
    kNormal,
    kUnacknowledged,          // condition present, not yet seen
    kAcknowledged,            // condition present, seen
    kReturnedUnacknowledged,  // condition gone before anyone saw it
};

// An alarm is named by its bit in the status reply (offset << 8 | mask), so that it keeps its
// state when a settings change gives the same bit another text. Communication lost has a key
// no bit can have.
using AlarmKey = std::uint16_t;
inline constexpr AlarmKey KeyOf(const AlarmRow& row) {
    return static_cast<AlarmKey>(row.offset << 8 | row.mask);
}
inline constexpr AlarmKey kCommunicationLostKey = 0xFF00;
inline constexpr std::string_view kCommunicationLostText = "通讯中断";

struct AlarmTransition {
    AlarmKey key;
    AlarmState from;
    AlarmState to;

    // A raise to announce: the condition came (back) and nobody has seen it yet.
    bool Raised() const {
        return to == AlarmState::kUnacknowledged && from != AlarmState::kUnacknowledged;
    }
    bool operator==(const AlarmTransition&) const = default;
};
using AlarmTransitions = std::vector<AlarmTransition>;

// Every alarm that is not normal, with the text it was last raised with. Pure: replies and
// acknowledgements in, states and their changes out; no time, no widgets.
class AlarmStates {
  public:
    struct Entry {
        AlarmKey key;
        std::string text;
        AlarmState state;
    };

    // The active alarms of one intact status reply (ActiveAlarms). Every alarm not among them
    // has cleared.
    AlarmTransitions OnStatusReply(std::span<const AlarmRow> active);
    // Whether intact replies have stopped coming. The panel's alarms keep their states while
    // it lasts: no reply says anything about them.
    AlarmTransitions SetCommunicationLost(bool lost);
    AlarmTransitions Acknowledge(AlarmKey key);
    AlarmTransitions AcknowledgeAll();

    AlarmState StateOf(AlarmKey key) const;
    // In the order they were first raised; normal alarms are not kept.
    const std::vector<Entry>& Entries() const { return entries_; }
    bool AnyUnacknowledged() const;
    bool CommunicationLost() const;

  private:
    enum class Input : std::uint8_t { kPresent, kGone, kAcknowledge };
    // Applies one input to one alarm, adding or dropping its entry; records any change.
    void Apply(AlarmKey key, std::string_view text, Input input, AlarmTransitions& changes);

    std::vector<Entry> entries_;
};

// The state's name, for tests and traces.
std::string_view AlarmStateName(AlarmState state);

}  // namespace lumacor
