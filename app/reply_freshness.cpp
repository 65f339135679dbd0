/*
 * Turns polls, replies and suspensions into change reports. A poll is judged only when the next
 * one goes out: OnPoll charges the one still unanswered, unless OnReply or OnPollingSuspended has
 * cleared it. OnPoll and OnReply report through SetStale, so further misses or replies in an
 * unchanged state yield nothing.
 */
#include "app/reply_freshness.h"

#include <algorithm>
#include <vector>

#include "panel/measurement_decoder.h"
#include "panel/status_decoder.h"
#include "resources/resource_ids.h"

namespace lumacor {

std::optional<FreshnessChange> ReplyFreshness::OnPoll(ReplyKind kind) {
    std::optional<FreshnessChange> change;
    if (unanswered_) {
        KindState& missed = State(*unanswered_);
        // When measurement and status polls alternate with no replies, measurement turns stale on
        // the fourth poll and status on the fifth.
        if (++missed.misses >= kMissesBeforeStale) {
            change = SetStale(*unanswered_, true);
        }
    }
    unanswered_ = kind;
    return change;
}

std::optional<FreshnessChange> ReplyFreshness::OnReply(ReplyKind kind) {
    if (unanswered_ == kind) {
        unanswered_.reset();
    }
    State(kind).misses = 0;
    return SetStale(kind, false);
}

void ReplyFreshness::OnPollingSuspended() {
    unanswered_.reset();
}

bool ReplyFreshness::AnyStale() const {
    return std::any_of(kinds_.begin(), kinds_.end(), [](const KindState& s) { return s.stale; });
}

std::optional<FreshnessChange> ReplyFreshness::SetStale(ReplyKind kind, bool stale) {
    if (State(kind).stale == stale) {
        return std::nullopt;
    }
    // Read before the flag is written: when one kind is already stale, the second gives true both
    // times, so no link change is reported.
    const bool anyBefore = AnyStale();
    State(kind).stale = stale;
    return FreshnessChange{kind, stale, anyBefore != AnyStale()};
}

std::span<const int> FieldsOf(ReplyKind kind) {
    // Static, so the returned span stays valid after the call.
    static const std::vector<int> measurement = [] {
        std::vector<int> ids;
        for (const MeasurementField& field : MeasurementFieldTable()) {
            ids.push_back(field.controlId);
        }
        return ids;
    }();
    static const std::vector<int> status = [] {
        std::vector<int> ids;
        for (const StateField& field : StateFieldTable()) {
            ids.push_back(field.controlId);
        }
        ids.push_back(ids::kAlarmList);
        return ids;
    }();
    return kind == ReplyKind::kMeasurement ? measurement : status;
}

}  // namespace lumacor
