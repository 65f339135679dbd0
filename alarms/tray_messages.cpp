/*
 * Remembers which notice the latest tray message belongs to, so that a click can be turned into
 * its acknowledgement.
 */
#include "alarms/tray_messages.h"

#include <utility>

namespace lumacor {

TrayMessages::TrayMessages(ShowMessage show, std::function<void(int noticeId)> acknowledge)
    : show_(std::move(show)), acknowledge_(std::move(acknowledge)) {}

void TrayMessages::Announce(const AlarmNotice& notice) {
    shown_ = notice.id;
    show_(notice.summary, notice.body, notice.communicationLost ? Kind::kCritical : Kind::kWarning);
}

void TrayMessages::Withdraw(int noticeId) {
    // Withdrawing an older notice leaves the latest one clickable.
    if (noticeId == shown_) {
        shown_ = 0;
    }
}

void TrayMessages::Clicked() {
    // Cleared before the callback, so a second click acknowledges nothing.
    if (const int notice = std::exchange(shown_, 0); notice != 0) {
        acknowledge_(notice);
    }
}

}  // namespace lumacor
