#pragma once

#include <optional>
#include <variant>

namespace lumacor {

// A fault reported once until it passes. Every layer that tells the operator of a fault that
// may last (a dead line, an unreadable file, a store out of reach) asks its latch first, so a
// fault that persists through many retries reaches the operator once, and a new fault after
// it has passed is news again.
//
// With a `What` (the fault's text, say), a fault that turns into another one while it lasts is
// a new fault and is reported; the same one again is not. Plain C++ so that every layer,
// protocol/ included, can keep one.
template <class What = std::monostate>
class FaultLatch {
  public:
    // True when `what` is to be reported now: nothing was reported since the last pass, or
    // something else was. Either way `what` is the fault reported from now on.
    bool Report(const What& what = What{}) {
        if (reported_ == what) {
            return false;
        }
        reported_ = what;
        return true;
    }

    // The fault passed; the next one is reported. True if one had been reported, so that its
    // passing may be news too.
    bool Pass() {
        const bool was = reported_.has_value();
        reported_.reset();
        return was;
    }

    bool Reported() const { return reported_.has_value(); }

  private:
    std::optional<What> reported_;
};

}  // namespace lumacor
