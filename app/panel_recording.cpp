/*
 * Turns what the poll cycle brings into records: a reply's values, the events found by comparing a
 * status reply with the one before, rejected replies, communication changes and settings changes.
 * Two things are carried from call to call: the last status reply, and a flag that OnReply sets
 * and OnPollEnd reads and clears. OnReply must therefore come before the OnPollEnd of its poll.
 * Without a recorder in the context nothing is recorded, but the flag is still kept.
 */
#include "app/panel_recording.h"

#include <QStringList>
#include <algorithm>

#include "alarms/alarm_record.h"
#include "app/panel_events.h"
#include "history/open_alarms.h"
#include "protocol/requests.h"

namespace lumacor {

namespace {

constexpr std::size_t kPayloadOffset = 3;

// In these tables the position is the setting's value, so a new entry in the middle would rename
// those after it.
const char* const kAcTexts[] = {"无", "一路", "二路", "两路"};
const char* const kGroupTexts[] = {"一组", "两组"};
const char* const kBaudTexts[] = {"1200", "2400", "4800", "9600"};

// An index outside the table is shown as its number, so 7 among four texts gives "7" and -1 gives
// "-1".
template <std::size_t N>
QString Listed(const char* const (&texts)[N], int index) {
    return index >= 0 && static_cast<std::size_t>(index) < N ? QString::fromUtf8(texts[index])
                                                             : QString::number(index);
}

const char* KindText(ReplyKind kind) {
    return kind == ReplyKind::kMeasurement ? "测量数据" : "状态数据";
}

// The alarms this panel's record still holds open from before this start, read from the run's
// own file (which also keeps what goes on to a central store). A record that cannot be read
// holds none: the alarms present are then raised as for a new record. The writer first puts
// into the file what a killed run left in its journal (bounded: a stuck disk holds the window
// no longer).
QStringList OpenAlarmsOfLastRun(history::HistoryRecorder& recorder) {
    constexpr int kReplayWaitMs = 500;
    recorder.Flush(kReplayWaitMs);
    history::StoreLocation file;
    file.path = recorder.Options().location.path;
    return history::QueryOpenAlarms(file, recorder.Source()).value_or(QStringList());
}

}  // namespace

history::RecordedSettings RecordedSettingsOf(const SessionSettings& settings) {
    history::RecordedSettings recorded;
    recorded.acSupplyMode = static_cast<std::uint8_t>(settings.acSupplyMode);
    recorded.batteryGroupIndex = static_cast<std::uint8_t>(settings.batteryGroupIndex);
    recorded.cellCountIndex = static_cast<std::uint8_t>(settings.cellCountIndex);
    recorded.baudIndex = static_cast<std::uint8_t>(settings.baudIndex);
    return recorded;
}

// Compares the texts shown, not the raw values: a baud index going from 0 to 3 gives "波特率
// 1200→9600". A change outside these five settings leaves the result empty.
QString SettingsChangeText(const SessionSettings& before, const SessionSettings& after) {
    QStringList parts;
    const auto change = [&](const char* name, const QString& was, const QString& is) {
        if (was != is) {
            parts << QStringLiteral("%1 %2→%3").arg(QString::fromUtf8(name), was, is);
        }
    };
    change("地址", QString::fromStdString(before.addressText),
           QString::fromStdString(after.addressText));
    change("波特率", Listed(kBaudTexts, before.baudIndex), Listed(kBaudTexts, after.baudIndex));
    change("交流", Listed(kAcTexts, static_cast<int>(before.acSupplyMode)),
           Listed(kAcTexts, static_cast<int>(after.acSupplyMode)));
    change("电池", Listed(kGroupTexts, before.batteryGroupIndex),
           Listed(kGroupTexts, after.batteryGroupIndex));
    change("电池节数", QString::number(CellCountForIndex(before.cellCountIndex)),
           QString::number(CellCountForIndex(after.cellCountIndex)));
    return parts.join(QStringLiteral("，"));
}

void PanelRecording::OnReply(std::span<const std::uint8_t> reply, const SessionSettings& settings) {
    answered_ = true;
    history::HistoryRecorder* recorder = context_.recorder;
    if (recorder == nullptr) {
        return;
    }
    // One time for the reply and its events, so that they match in the record.
    const history::TimeMs now = history::NowMs();
    if (reply.size() == kMeasurementReplyLength) {
        history::MeasurementRecord record;
        record.time = now;
        record.settings = RecordedSettingsOf(settings);
        for (std::size_t i = 0; i < record.registers.size(); ++i) {
            const std::size_t at = kPayloadOffset + 2 * i;
            // High byte first: 0x01 and 0x2C at offsets 3 and 4 make register 0 equal 300;
            // register 1 starts at offset 5.
            record.registers[i] = static_cast<std::uint16_t>(reply[at] << 8 | reply[at + 1]);
        }
        recorder->RecordMeasurement(record);
    } else if (reply.size() == kStatusReplyLength) {
        history::StatusRecord record;
        record.time = now;
        record.settings = RecordedSettingsOf(settings);
        std::copy_n(reply.begin() + kPayloadOffset, record.stateBytes.size(),
                    record.stateBytes.begin());
        recorder->RecordStatus(record);
        const std::span<const std::uint8_t> previous =
            havePreviousStatus_ ? std::span<const std::uint8_t>(previousStatus_)
                                : std::span<const std::uint8_t>();
        std::vector<history::EventRecord> events;
        for (const PanelEvent& event : StatusChangeEvents(previous, reply, settings)) {
            events.push_back({now, event.kind, QString::fromStdString(event.detail)});
        }
        // Runs for the first status reply alone, whose alarms may already stand open in the file
        // from the last run. The file is read before this reply's events are recorded, as they
        // could otherwise turn up among the open ones.
        if (!havePreviousStatus_) {
            events = TakeUpOpenAlarms(std::move(events), OpenAlarmsOfLastRun(*recorder), now);
        }
        for (const history::EventRecord& event : events) {
            recorder->RecordEvent(event);
        }
        // Kept only after the comparison; any earlier, the reply would be compared with itself. It
        // is copied because the span does not own its bytes.
        std::copy(reply.begin(), reply.end(), previousStatus_.begin());
        havePreviousStatus_ = true;
    }
}

// Needs the buffer before it is emptied, since the byte count tells a spoilt reply from silence:
// 12 bytes and no intact reply count as one rejection, 0 bytes as none.
void PanelRecording::OnPollEnd(const ReceiveBuffer& buffer) {
    // Bytes came but never an intact reply: a reply spoilt on the line (bad CRC, cut short,
    // noise). Never kept as values; counted per minute.
    if (!answered_ && buffer.ReceivedCount() > 0) {
        if (history::HistoryRecorder* recorder = context_.recorder) {
            recorder->CountRejectedReply(history::NowMs());
        }
    }
    answered_ = false;
}

void PanelRecording::OnFreshnessChanged(const FreshnessChange& change) {
    if (history::HistoryRecorder* recorder = context_.recorder) {
        recorder->RecordEvent(
            change.stale ? history::EventKind::kCommLost : history::EventKind::kCommRestored,
            QString::fromUtf8(KindText(change.kind)));
    }
}

void PanelRecording::OnSettingsChanged(const SessionSettings& before,
                                       const SessionSettings& after) {
    history::HistoryRecorder* recorder = context_.recorder;
    const QString text = SettingsChangeText(before, after);
    if (recorder == nullptr || text.isEmpty()) {
        return;
    }
    recorder->RecordOperation(history::CommandKind::kSettings, text);
    // Comes after the operation, so the change is handed over before the source moves to the new
    // address.
    recorder->SetSource(ComPorts::DeviceIn(context_.ports, 1), after.address);
}

}  // namespace lumacor
