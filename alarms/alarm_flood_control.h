#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "alarms/alarm_states.h"

namespace lumacor {

// Decides which raises become notifications, so that a chattering alarm is never a storm:
//  - each raise is announced, up to two notifications of one alarm in any minute;
//  - an alarm raised more than five times within a minute chatters: it is announced once more,
//    as a summary, when its budget allows, and then not again until it has been quiet (no
//    raise) for a whole minute;
//  - at most one notification a second goes out; raises waiting for it go out together.
// Pure: the caller passes the time, so tests need not wait for real minutes.
class AlarmFloodControl {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr int kChatterRaises = 5;            // more than this in a window chatters
    static constexpr int kNotificationsPerWindow = 2;   // per alarm
    static constexpr std::chrono::seconds kSpacing{1};  // between any two notifications

    struct Item {
        AlarmKey key;
        bool summary;  // "报警频繁：…" rather than the plain raise

        bool operator==(const Item&) const = default;
    };

    void OnRaise(AlarmKey key, Clock::time_point now);
    // An acknowledged alarm need not be announced any more.
    void OnAcknowledged(AlarmKey key);
    // What may go out now as one notification; empty when nothing may.
    std::vector<Item> Release(Clock::time_point now);
    // When Release may next give something; nothing when nothing waits.
    std::optional<Clock::time_point> NextDue() const;
    bool Chattering(AlarmKey key) const;

  private:
    struct History {
        std::deque<Clock::time_point> raises;         // within the last window
        std::deque<Clock::time_point> notifications;  // within the last window
        std::optional<Clock::time_point> lastRaise;
        bool chattering = false;
        bool summarised = false;  // the summary of this chattering spell is out or waiting
    };
    static void Forget(History& history, Clock::time_point now);
    std::optional<Clock::time_point> DueOf(const Item& item) const;

    std::map<AlarmKey, History> histories_;
    std::vector<Item> pending_;  // in the order raised
    std::optional<Clock::time_point> lastNotification_;
};

}  // namespace lumacor
