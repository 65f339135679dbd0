#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace lumacor {

// The two kinds of reply the polling cycle asks for; each feeds its own fields.
enum class ReplyKind : std::uint8_t { kMeasurement, kStatus };

inline constexpr std::array<ReplyKind, 2> kReplyKinds = {ReplyKind::kMeasurement,
                                                         ReplyKind::kStatus};

// A kind of reply went missing (its fields now show old values) or came back.
struct FreshnessChange {
    ReplyKind kind;
    bool stale;  // true: went stale; false: fresh again
    // True when this change also turned the link as a whole: the first kind to go stale while
    // the other was still fresh (communication lost), or the last stale kind coming back
    // (communication restored). Which of the two it is, `stale` says.
    bool communicationChanged;

    bool operator==(const FreshnessChange&) const = default;
};

// Tracks, per kind of reply, whether the shown values are current. A poll that gets no intact
// reply of its kind before the next poll goes out (each poll empties the receive buffer, so
// nothing can complete the earlier one after that) is a missed poll, whether its request went
// out or its sending failed; `kMissesBeforeStale` missed polls of one kind in a row make that
// kind stale, and the next intact reply of that kind makes it fresh again. The other kind is
// not touched by either. No widgets and no clock: the cycle tells it what happened, and each
// call returns the change it caused, if any.
class ReplyFreshness {
  public:
    static constexpr int kMissesBeforeStale = 2;

    // A poll of `kind` is due: the poll before it, if it is still unanswered, counts as missed.
    std::optional<FreshnessChange> OnPoll(ReplyKind kind);
    // An intact reply of `kind` was recognised.
    std::optional<FreshnessChange> OnReply(ReplyKind kind);
    // Another window takes the port: the poll in flight was cut short by the operator, not
    // missed by the unit, so it does not count. Misses counted before stay.
    void OnPollingSuspended();

    bool IsStale(ReplyKind kind) const { return State(kind).stale; }
    bool AnyStale() const;
    int Misses(ReplyKind kind) const { return State(kind).misses; }

  private:
    struct KindState {
        int misses = 0;
        bool stale = false;
    };
    KindState& State(ReplyKind kind) { return kinds_[static_cast<std::size_t>(kind)]; }
    const KindState& State(ReplyKind kind) const { return kinds_[static_cast<std::size_t>(kind)]; }
    std::optional<FreshnessChange> SetStale(ReplyKind kind, bool stale);

    std::array<KindState, 2> kinds_{};
    std::optional<ReplyKind> unanswered_;  // the poll in flight that has no reply yet
};

// The display fields a kind of reply writes (the decoders' own tables): the measured values
// for measurement replies; the state fields and the alarm list for status replies.
std::span<const int> FieldsOf(ReplyKind kind);

}  // namespace lumacor
