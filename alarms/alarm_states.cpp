/*
 * Moves each alarm through a fixed table of next states and reports what changed. The public calls
 * turn a status reply, a lost or regained link, or an acknowledgement into inputs for Apply, the
 * one place that edits entries_ and records transitions. A key without an entry counts as normal,
 * so an alarm raised for the first time needs no preparation. Communication lost shares the list
 * under its own key and is left alone by the pass that clears alarms missing from a reply.
 */
#include "alarms/alarm_states.h"

#include <algorithm>
#include <array>

namespace lumacor {

namespace {

using State = AlarmState;

// Next state by [state][input]: condition present, condition gone, acknowledged.
constexpr std::array<std::array<State, 3>, 4> kNext = {{
    /* normal */ {State::kUnacknowledged, State::kNormal, State::kNormal},
    /* unacknowledged */
    {State::kUnacknowledged, State::kReturnedUnacknowledged, State::kAcknowledged},
    /* acknowledged */ {State::kAcknowledged, State::kNormal, State::kAcknowledged},
    /* returned unacknowledged */
    {State::kUnacknowledged, State::kReturnedUnacknowledged, State::kNormal},
}};

// Indexed by the numeric value of the state, so the order must follow the enum's, as must the rows
// of kNext.
constexpr std::array<std::string_view, 4> kStateNames = {"normal", "unacknowledged", "acknowledged",
                                                         "returned-unacknowledged"};

bool Unacknowledged(State state) {
    return state == State::kUnacknowledged || state == State::kReturnedUnacknowledged;
}

}  // namespace

std::string_view AlarmStateName(AlarmState state) {
    return kStateNames[static_cast<std::size_t>(state)];
}

void AlarmStates::Apply(AlarmKey key, std::string_view text, Input input,
                        AlarmTransitions& changes) {
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [key](const Entry& e) { return e.key == key; });
    const State from = entry == entries_.end() ? State::kNormal : entry->state;
    const State to = kNext[static_cast<std::size_t>(from)][static_cast<std::size_t>(input)];
    // Normal is stored as absence. Present, gone, acknowledged takes a new alarm through
    // unacknowledged and returned-unacknowledged to normal: three transitions, and the entry is
    // erased at the last.
    if (to == State::kNormal) {
        if (entry != entries_.end()) {
            entries_.erase(entry);
        }
    } else if (entry == entries_.end()) {
        // In the table's first row only a present input leaves normal, so the text stored here is
        // that of a raise.
        entries_.push_back({key, std::string(text), to});
    } else {
        entry->state = to;
        if (input == Input::kPresent) {
            entry->text = text;  // the settings may have given the bit another text
        }
    }
    // A repeated condition on an acknowledged alarm may replace its text above but yields no
    // transition.
    if (to != from) {
        changes.push_back({key, from, to});
    }
}

AlarmTransitions AlarmStates::OnStatusReply(std::span<const AlarmRow> active) {
    AlarmTransitions changes;
    // Gone first, from a copy: Apply drops entries that become normal.
    const std::vector<Entry> before = entries_;
    for (const Entry& entry : before) {
        const bool present = std::any_of(active.begin(), active.end(), [&](const AlarmRow& row) {
            return KeyOf(row) == entry.key;
        });
        // No row of a reply stands for communication lost; without this test each reply would
        // report its condition gone.
        if (!present && entry.key != kCommunicationLostKey) {
            Apply(entry.key, entry.text, Input::kGone, changes);
        }
    }
    for (const AlarmRow& row : active) {
        Apply(KeyOf(row), row.text, Input::kPresent, changes);
    }
    return changes;
}

AlarmTransitions AlarmStates::SetCommunicationLost(bool lost) {
    AlarmTransitions changes;
    Apply(kCommunicationLostKey, kCommunicationLostText, lost ? Input::kPresent : Input::kGone,
          changes);
    return changes;
}

AlarmTransitions AlarmStates::Acknowledge(AlarmKey key) {
    AlarmTransitions changes;
    if (Unacknowledged(StateOf(key))) {
        // The text can stay empty because Apply stores text only for a present input.
        Apply(key, {}, Input::kAcknowledge, changes);
    }
    return changes;
}

AlarmTransitions AlarmStates::AcknowledgeAll() {
    AlarmTransitions changes;
    // A copy, because acknowledging an alarm whose condition has gone erases its entry during the
    // loop.
    const std::vector<Entry> before = entries_;
    for (const Entry& entry : before) {
        if (Unacknowledged(entry.state)) {
            Apply(entry.key, entry.text, Input::kAcknowledge, changes);
        }
    }
    return changes;
}

AlarmState AlarmStates::StateOf(AlarmKey key) const {
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [key](const Entry& e) { return e.key == key; });
    return entry == entries_.end() ? State::kNormal : entry->state;
}

bool AlarmStates::AnyUnacknowledged() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const Entry& e) { return Unacknowledged(e.state); });
}

bool AlarmStates::CommunicationLost() const {
    const State state = StateOf(kCommunicationLostKey);
    // Only while the condition lasts: returned-unacknowledged means the link is back, though
    // nobody has acknowledged the loss.
    return state == State::kUnacknowledged || state == State::kAcknowledged;
}

}  // namespace lumacor
