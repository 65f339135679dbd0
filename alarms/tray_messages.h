#pragma once

#include <QString>
#include <functional>

#include "alarms/alarm_outlet.h"

namespace lumacor {

// The tray icon's messages (a balloon or toast on Windows) where the desktop has no
// notifications of its own: one per notice, with the alarm's text; clicking the message
// acknowledges that notice. A message cannot be taken back once shown, so a click on one whose
// notice was acknowledged or withdrawn since does nothing. Notices come flood-controlled from
// the annunciation, as they go to desktop notifications.
class TrayMessages {
  public:
    enum class Kind { kWarning, kCritical };
    using ShowMessage = std::function<void(const QString& title, const QString& text, Kind kind)>;

    TrayMessages(ShowMessage show, std::function<void(int noticeId)> acknowledge);

    void Announce(const AlarmNotice& notice);
    void Withdraw(int noticeId);
    // The operator clicked the message shown last.
    void Clicked();

  private:
    ShowMessage show_;
    std::function<void(int)> acknowledge_;
    int shown_ = 0;  // the notice of the message on screen; 0: none that can be acknowledged
};

}  // namespace lumacor
