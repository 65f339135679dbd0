#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "alarms/alarm_annunciation.h"
#include "alarms/alarm_outlet.h"

namespace lumacor {

// The desktop's own means of announcing alarms. Each factory gives nothing when its means is
// missing (not built in, no session bus, no tray), and the program runs on without it.

// Freedesktop notifications on the session bus: one per notice, critical, with an action
// "确认" that acknowledges it; closed once acknowledged, never re-sent or updated. Nothing
// when the session names no bus; the bus is connected at the first notice, not before.
std::unique_ptr<AlarmOutlet> CreateNotificationOutlet(AlarmRequests requests);

// Plays a sound of the freedesktop theme by its event id; called on the window thread and
// must not block it.
using SoundPlayer = std::function<void(std::string_view eventId)>;
inline constexpr std::string_view kAlarmSound = "dialog-warning";
inline constexpr std::string_view kCommunicationLostSound = "alarm-clock-elapsed";
inline constexpr std::chrono::milliseconds kSoundRepeat{10'000};
// Sounds at each notice and again every `repeat` while anything is unacknowledged, unless
// muted. Without a player, through libcanberra on a thread of its own, both loaded and started
// at the first sound (no library: no sound, said once on standard error), or on Windows as the
// system's own sounds (exclamation for an alarm, critical stop for lost communication).
std::unique_ptr<AlarmOutlet> CreateSoundOutlet(SoundPlayer player = {},
                                               std::chrono::milliseconds repeat = kSoundRepeat);

// The tray icon (state at a glance, active alarms in its tooltip, "确认全部报警" and mute in
// its menu; `withMessages`: a message for each notice, as TrayMessages describes) and the
// task-bar entry's request for attention.
std::unique_ptr<AlarmOutlet> CreateTrayOutlet(AlarmRequests requests, QWidget* window,
                                              bool withMessages = false);
std::unique_ptr<AlarmOutlet> CreateAttentionOutlet(QWidget* window);

// An outlet of `window`'s thread fed from an annunciation on another: each call goes over
// queued, and `outlet` itself is destroyed with `window`, on its thread. The annunciation's
// thread must have ended before `window` goes (the main window ends its acquisition first).
std::unique_ptr<AlarmOutlet> OnWindowThread(std::unique_ptr<AlarmOutlet> outlet, QObject* window);

// All of the above that this desktop has; those of the window's thread through
// OnWindowThread() where the annunciation lives on another.
void AddDesktopOutlets(AlarmAnnunciation& annunciation, QWidget* window);

}  // namespace lumacor
