/*
 * Keeps a history of raises and notifications per alarm and one queue of items waiting to go out.
 * OnRaise decides whether a raise joins the queue, Release empties what the limits allow, and
 * NextDue tells the caller when to try again. Times passed in must not run backwards, because old
 * entries are dropped from the front only.
 */
#include "alarms/alarm_flood_control.h"

#include <algorithm>

namespace lumacor {

// An entry exactly 60 s old is dropped: a raise at 0 s still counts at 59 s but not at 60 s.
void AlarmFloodControl::Forget(History& history, Clock::time_point now) {
    for (auto* times : {&history.raises, &history.notifications}) {
        while (!times->empty() && now - times->front() >= kWindow) {
            times->pop_front();
        }
    }
}

void AlarmFloodControl::OnRaise(AlarmKey key, Clock::time_point now) {
    History& history = histories_[key];
    Forget(history, now);
    // Compared before lastRaise is overwritten. Raises 30 s apart keep a spell going, although
    // only two of them fall in one window.
    if (history.lastRaise && now - *history.lastRaise >= kWindow) {
        history.chattering = false;  // quiet for a whole window: a fresh start
        history.summarised = false;
    }
    history.lastRaise = now;
    history.raises.push_back(now);
    // Raises at 0, 10, 20, 30, 40 and 50 s make six, so the last one starts the chattering.
    if (static_cast<int>(history.raises.size()) > kChatterRaises) {
        history.chattering = true;
    }

    const auto waiting = std::find_if(pending_.begin(), pending_.end(),
                                      [key](const Item& i) { return i.key == key; });
    if (history.chattering) {
        if (!history.summarised) {
            history.summarised = true;
            // A plain item already waiting becomes the summary and keeps its place, so a key is
            // never queued twice.
            if (waiting != pending_.end()) {
                waiting->summary = true;
            } else {
                pending_.push_back({key, true});
            }
        }
        return;
    }
    // A plain raise over the budget is dropped, not delayed; only a summary is queued regardless
    // and waits for room.
    const bool withinBudget =
        static_cast<int>(history.notifications.size()) < kNotificationsPerWindow;
    if (waiting == pending_.end() && withinBudget) {
        pending_.push_back({key, false});
    }
}

// The history stays, so acknowledging neither restores the budget nor ends a chattering spell.
void AlarmFloodControl::OnAcknowledged(AlarmKey key) {
    std::erase_if(pending_, [key](const Item& i) { return i.key == key; });
}

std::optional<AlarmFloodControl::Clock::time_point> AlarmFloodControl::DueOf(
    const Item& item) const {
    const auto found = histories_.find(item.key);
    if (found == histories_.end()) {
        return std::nullopt;
    }
    // With notifications at 0 and 10 s the budget is full, and the item is due at 0 + 60 = 60 s.
    const auto& notifications = found->second.notifications;
    if (static_cast<int>(notifications.size()) < kNotificationsPerWindow) {
        return Clock::time_point{};  // long past: now
    }
    // A summary waits until the oldest notification of its window has left it.
    return notifications[notifications.size() - kNotificationsPerWindow] + kWindow;
}

std::vector<AlarmFloodControl::Item> AlarmFloodControl::Release(Clock::time_point now) {
    std::vector<Item> out;
    if (pending_.empty() || (lastNotification_ && now - *lastNotification_ < kSpacing)) {
        return out;
    }
    for (auto item = pending_.begin(); item != pending_.end();) {
        History& history = histories_[item->key];
        Forget(history, now);
        if (static_cast<int>(history.notifications.size()) < kNotificationsPerWindow) {
            history.notifications.push_back(now);
            out.push_back(*item);
            item = pending_.erase(item);
        } else {
            ++item;
        }
    }
    // A pass that releases nothing must not restart the one-second spacing.
    if (!out.empty()) {
        lastNotification_ = now;
    }
    return out;
}

std::optional<AlarmFloodControl::Clock::time_point> AlarmFloodControl::NextDue() const {
    std::optional<Clock::time_point> due;
    for (const Item& item : pending_) {
        const std::optional<Clock::time_point> itemDue = DueOf(item);
        if (itemDue && (!due || *itemDue < *due)) {
            due = itemDue;
        }
    }
    // The spacing applies to the queue as a whole, so it can only push the earliest due time back.
    if (due && lastNotification_) {
        due = std::max(*due, *lastNotification_ + kSpacing);
    }
    return due;
}

bool AlarmFloodControl::Chattering(AlarmKey key) const {
    const auto found = histories_.find(key);
    return found != histories_.end() && found->second.chattering;
}

}  // namespace lumacor
