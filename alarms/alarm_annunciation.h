#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "alarms/alarm_flood_control.h"
#include "alarms/alarm_outlet.h"
#include "alarms/alarm_states.h"
#include "panel/session_settings.h"

namespace lumacor {

// Who acknowledged which alarms, and when: an entry of the operations record.
struct AlarmAcknowledgement {
    QString user;
    QDateTime time;
    QStringList texts;
};

// The alarms of the main window and their announcement. It keeps the alarm states from the
// status replies and the communication mark, lets the flood control choose what is announced,
// and tells its outlets (whichever desktop means are there; none is fine).
class AlarmAnnunciation : public QObject {
    Q_OBJECT

  public:
    using Clock = AlarmFloodControl::Clock;
    // Notices kept open (shown, waiting for their acknowledgement) at most.
    static constexpr std::size_t kMaxOpenNotices = 64;

    explicit AlarmAnnunciation(QObject* parent = nullptr);
    ~AlarmAnnunciation() override;

    // For tests: the time the flood control counts in.
    void SetClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
    // Outlets are called on the annunciation's thread; one that is a QObject is moved there
    // (call this from the thread it lives on).
    void AddOutlet(std::unique_ptr<AlarmOutlet> outlet);
    // What outlets call when the operator acts on them.
    AlarmRequests Requests();

    // One intact status reply, decoded under the settings of that moment.
    void OnStatusReply(std::span<const std::uint8_t> reply, const SessionSettings& settings);
    // Whether intact replies have stopped coming.
    void SetCommunicationLost(bool lost);
    // The device the panel is reached on, named in each notice.
    void SetDevice(const QString& device) { device_ = device; }
    void AcknowledgeAll();
    void AcknowledgeNotice(int noticeId);
    void SetMuted(bool muted);
    bool Muted() const { return muted_; }

    const AlarmStates& States() const { return states_; }
    AlarmOverview Overview() const;
    // Sends what the flood control lets go now. Runs by itself when something is due.
    void ReleaseDue();

  signals:
    void acknowledged(const lumacor::AlarmAcknowledgement& acknowledgement);

  private:
    void Handle(const AlarmTransitions& changes);
    // Acknowledges `keys`, records who did it, and updates the outlets.
    void AcknowledgeKeys(const std::vector<AlarmKey>& keys);
    void WithdrawSeenNotices();
    void ForgetOldestNotices();
    void ScheduleRelease();
    AlarmNotice NoticeFor(const std::vector<AlarmFloodControl::Item>& items);
    template <class Call>
    void ForEachOutlet(Call&& call);

    AlarmStates states_;
    AlarmFloodControl flood_;
    std::vector<std::unique_ptr<AlarmOutlet>> outlets_;
    std::map<int, std::vector<AlarmKey>> openNotices_;  // by notice id: what each announced
    int nextNoticeId_ = 1;
    QString device_;
    std::uint8_t address_ = 1;
    bool muted_ = false;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
    QTimer releaseTimer_;
};

// The name of the user logged in on this session, for the record.
QString LoggedInUserName();

}  // namespace lumacor

Q_DECLARE_METATYPE(lumacor::AlarmAcknowledgement)
