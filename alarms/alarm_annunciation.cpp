/*
 * Turns status replies and the communication mark into alarm transitions, and reports to the
 * outlets in two ways: an overview after a change, and numbered notices for the raises that the
 * flood control lets go. Transitions pass through Handle, which feeds the flood control, shows the
 * overview and then releases what is due; a single-shot timer comes back for what must wait.
 * Acknowledgements run from a notice id, or from all alarms, to keys, and from there to the
 * states, the flood control, the open notices and the outlets. There is no lock, so calls belong
 * on the object's own thread.
 */
#include "alarms/alarm_annunciation.h"

#include <algorithm>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace lumacor {

namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An alarm that returned to normal before it was acknowledged still counts here, though Present
// leaves it out.
bool Unacknowledged(AlarmState state) {
    return state == AlarmState::kUnacknowledged || state == AlarmState::kReturnedUnacknowledged;
}

bool Present(AlarmState state) {
    return state == AlarmState::kUnacknowledged || state == AlarmState::kAcknowledged;
}

// Communication lost has a fixed text to fall back on when it has no entry; any other key without
// an entry gives an empty string.
QString TextOf(const AlarmStates& states, AlarmKey key) {
    for (const AlarmStates::Entry& entry : states.Entries()) {
        if (entry.key == key) {
            return Text(entry.text);
        }
    }
    return key == kCommunicationLostKey ? Text(kCommunicationLostText) : QString();
}

}  // namespace

QString LoggedInUserName() {
#ifdef Q_OS_UNIX
    // A later getpwuid call may overwrite this entry, so the name is copied into a QString at
    // once.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name) {
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

// The timer is a member as well as a child: it is destroyed before the QObject base and leaves the
// child list then, so the base does not delete it again.
AlarmAnnunciation::AlarmAnnunciation(QObject* parent) : QObject(parent) {
    qRegisterMetaType<AlarmAcknowledgement>();
    // A child, so that the timer goes along when the annunciation is moved to another thread.
    releaseTimer_.setParent(this);
    releaseTimer_.setSingleShot(true);
    connect(&releaseTimer_, &QTimer::timeout, this, &AlarmAnnunciation::ReleaseDue);
}

AlarmAnnunciation::~AlarmAnnunciation() = default;

template <class Call>
void AlarmAnnunciation::ForEachOutlet(Call&& call) {
    for (const std::unique_ptr<AlarmOutlet>& outlet : outlets_) {
        call(*outlet);
    }
}

// The outlet must not be null. It is shown the current overview before it joins the list; notices
// already open are not announced to it.
void AlarmAnnunciation::AddOutlet(std::unique_ptr<AlarmOutlet> outlet) {
    // An outlet that takes signals (the notification service's) takes them where it is called.
    if (auto* object = dynamic_cast<QObject*>(outlet.get());
        object != nullptr && object->thread() != thread()) {
        object->moveToThread(thread());
    }
    outlet->Show(Overview());
    outlets_.push_back(std::move(outlet));
}

// The functions hold a bare `this`, so they must not be called once the annunciation is gone.
AlarmRequests AlarmAnnunciation::Requests() {
    // Queued: an outlet's request may arrive from inside the outlet's own call.
    return {
        [this](int id) {
            QMetaObject::invokeMethod(
                this, [this, id] { AcknowledgeNotice(id); }, Qt::QueuedConnection);
        },
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { AcknowledgeAll(); }, Qt::QueuedConnection);
        },
        [this](bool muted) {
            QMetaObject::invokeMethod(
                this, [this, muted] { SetMuted(muted); }, Qt::QueuedConnection);
        },
    };
}

void AlarmAnnunciation::OnStatusReply(std::span<const std::uint8_t> reply,
                                      const SessionSettings& settings) {
    if (reply.size() != kStatusReplyLength) {
        return;  // not a status reply: it says nothing about the alarms
    }
    // Set before Handle, which may build a notice with this address at once.
    address_ = settings.address;
    Handle(states_.OnStatusReply(ActiveAlarms(reply, settings)));
}

void AlarmAnnunciation::SetCommunicationLost(bool lost) {
    Handle(states_.SetCommunicationLost(lost));
}

void AlarmAnnunciation::Handle(const AlarmTransitions& changes) {
    if (changes.empty()) {
        return;
    }
    const Clock::time_point now = clock_();
    for (const AlarmTransition& change : changes) {
        if (change.Raised()) {
            flood_.OnRaise(change.key, now);
        }
    }
    const AlarmOverview overview = Overview();
    ForEachOutlet([&](AlarmOutlet& outlet) { outlet.Show(overview); });
    // Comes after Show, so that outlets know the new state before Announce: the sound outlet
    // decides there by the mute flag it got from Show.
    ReleaseDue();
}

void AlarmAnnunciation::AcknowledgeAll() {
    // Collected first, because acknowledging may change the entries being walked.
    std::vector<AlarmKey> keys;
    for (const AlarmStates::Entry& entry : states_.Entries()) {
        if (Unacknowledged(entry.state)) {
            keys.push_back(entry.key);
        }
    }
    AcknowledgeKeys(keys);
}

void AlarmAnnunciation::AcknowledgeNotice(int noticeId) {
    // A queued request can arrive after its notice was withdrawn; the unknown id is then ignored.
    const auto notice = openNotices_.find(noticeId);
    if (notice != openNotices_.end()) {
        AcknowledgeKeys(notice->second);
    }
}

void AlarmAnnunciation::AcknowledgeKeys(const std::vector<AlarmKey>& keys) {
    AlarmAcknowledgement record{LoggedInUserName(), QDateTime::currentDateTime(), {}};
    for (const AlarmKey key : keys) {
        // Read before the state changes, so that the record does not depend on the entry outliving
        // its acknowledgement.
        const QString text = TextOf(states_, key);
        if (!states_.Acknowledge(key).empty()) {
            flood_.OnAcknowledged(key);
            record.texts << text;
        }
    }
    if (record.texts.isEmpty()) {
        return;
    }
    // `keys` may be the vector inside an open notice, which this call can erase, so it must not be
    // read from here on.
    WithdrawSeenNotices();
    const AlarmOverview overview = Overview();
    ForEachOutlet([&](AlarmOutlet& outlet) { outlet.Show(overview); });
    emit acknowledged(record);
}

void AlarmAnnunciation::WithdrawSeenNotices() {
    for (auto notice = openNotices_.begin(); notice != openNotices_.end();) {
        // A notice for alarms A and B stays open while either of them is unacknowledged.
        const bool seen =
            std::none_of(notice->second.begin(), notice->second.end(),
                         [this](AlarmKey key) { return Unacknowledged(states_.StateOf(key)); });
        if (seen) {
            const int id = notice->first;
            notice = openNotices_.erase(notice);
            ForEachOutlet([id](AlarmOutlet& outlet) { outlet.Withdraw(id); });
        } else {
            ++notice;
        }
    }
}

void AlarmAnnunciation::ForgetOldestNotices() {
    // Left unattended, a flapping alarm would pile up notices for ever. Past the bound the
    // oldest are closed: their alarms stay unacknowledged, and newer notices announce them.
    while (openNotices_.size() > kMaxOpenNotices) {
        // Ids count upwards and the map sorts by them, so the first entry is the oldest notice.
        const int id = openNotices_.begin()->first;
        openNotices_.erase(openNotices_.begin());
        ForEachOutlet([id](AlarmOutlet& outlet) { outlet.Withdraw(id); });
    }
}

void AlarmAnnunciation::SetMuted(bool muted) {
    if (muted == muted_) {
        return;
    }
    muted_ = muted;
    const AlarmOverview overview = Overview();
    ForEachOutlet([&](AlarmOutlet& outlet) { outlet.Show(overview); });
}

AlarmOverview AlarmAnnunciation::Overview() const {
    AlarmOverview overview;
    overview.muted = muted_;
    for (const AlarmStates::Entry& entry : states_.Entries()) {
        if (Present(entry.state)) {
            overview.activeTexts << Text(entry.text);
        }
        if (Unacknowledged(entry.state)) {
            overview.unacknowledged = true;
            // Counts only while unacknowledged: once a lost link is acknowledged this flag is
            // false, yet the picture below still shows it as lost.
            overview.communicationLost |= entry.key == kCommunicationLostKey;
        }
    }
    if (states_.CommunicationLost()) {
        overview.picture = AlarmPicture::kCommunicationLost;
    } else if (overview.unacknowledged) {
        overview.picture = AlarmPicture::kUnacknowledged;
    } else if (!states_.Entries().empty()) {
        overview.picture = AlarmPicture::kAcknowledged;
    }
    return overview;
}

AlarmNotice AlarmAnnunciation::NoticeFor(const std::vector<AlarmFloodControl::Item>& items) {
    AlarmNotice notice;
    notice.id = nextNoticeId_++;
    QStringList summaries;
    // Creates the entry under the new id, so the notice can be acknowledged as soon as an outlet
    // shows it.
    std::vector<AlarmKey>& keys = openNotices_[notice.id];
    for (const AlarmFloodControl::Item& item : items) {
        const QString text = TextOf(states_, item.key);
        summaries << (item.summary ? QStringLiteral("报警频繁：") + text : text);
        keys.push_back(item.key);
        notice.communicationLost |= item.key == kCommunicationLostKey;
    }
    notice.summary = summaries.join(QStringLiteral("、"));
    notice.body =
        QStringLiteral("%1\n设备 %2，地址 %3")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 device_)
            .arg(address_);
    return notice;
}

void AlarmAnnunciation::ReleaseDue() {
    std::vector<AlarmFloodControl::Item> items = flood_.Release(clock_());
    // Only what is still unacknowledged is worth a notification.
    std::erase_if(items, [this](const AlarmFloodControl::Item& item) {
        return !Unacknowledged(states_.StateOf(item.key));
    });
    if (!items.empty()) {
        const AlarmNotice notice = NoticeFor(items);
        ForEachOutlet([&](AlarmOutlet& outlet) { outlet.Announce(notice); });
        ForgetOldestNotices();
    }
    // Needed even when nothing went out, since items may still be waiting and the timer fires only
    // once.
    ScheduleRelease();
}

void AlarmAnnunciation::ScheduleRelease() {
    const std::optional<Clock::time_point> due = flood_.NextDue();
    if (!due) {
        releaseTimer_.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(*due - clock_(), Clock::duration::zero()));
    // The cast above cuts off fractions, so 1 ms is added: a wait of 999.6 ms becomes 999 and the
    // timer gets 1000. A due time already past gives 1 ms. If the 60000 ms cap wakes it early,
    // ReleaseDue sends nothing and schedules again.
    releaseTimer_.start(static_cast<int>(std::min<long long>(wait.count(), 60'000)) + 1);
}

}  // namespace lumacor
