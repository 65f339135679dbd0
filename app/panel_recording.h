#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <span>

#include "app/reply_freshness.h"
#include "history/history_records.h"
#include "panel/session_settings.h"
#include "protocol/receive_buffer.h"
#include "windows/window_context.h"

namespace lumacor {

// What the main window hands the record: each intact reply as a copy of its values, the
// events its status replies give (app/panel_events), a poll that got bytes but no intact
// reply as a rejected reply, freshness changes as communication lost and restored, and
// settings changes. Records go to the context's recorder, if there is one.
class PanelRecording {
  public:
    explicit PanelRecording(const WindowContext& context) : context_(context) {}

    // An intact measurement or status reply (whole frame, CRC checked).
    void OnReply(std::span<const std::uint8_t> reply, const SessionSettings& settings);
    // A poll ends (its buffer is about to be emptied for the next one).
    void OnPollEnd(const ReceiveBuffer& buffer);
    void OnSettingsChanged(const SessionSettings& before, const SessionSettings& after);
    // A kind of reply went stale (communication lost) or came back (restored).
    void OnFreshnessChanged(const FreshnessChange& change);

  private:
    WindowContext context_;
    std::array<std::uint8_t, 21> previousStatus_{};
    bool havePreviousStatus_ = false;
    bool answered_ = false;
};

// The settings as the record keeps them beside each reply.
history::RecordedSettings RecordedSettingsOf(const SessionSettings& settings);

// "地址 1→2，交流 一路→两路" …: what changed, for the operations record; empty when nothing.
QString SettingsChangeText(const SessionSettings& before, const SessionSettings& after);

}  // namespace lumacor
