#include "history/history_writer.h"

#include <QDateTime>
#include <chrono>
#include <ctime>

#include "history/retention.h"
#include "history/sqlite_store.h"

namespace lumacor::history {

namespace {

constexpr TimeMs kClockStepMs = 1000;  // a step back this large gets its own event
// A jump of the clock larger than this, either way, is an adjustment of the clock (recorded
// as one, with both readings) rather than a small correction.
constexpr TimeMs kClockJumpMs = 60000;
// A store that will not open is tried again when there is something to keep, not on a timer.
constexpr auto kNoDeadline = std::chrono::hours(24);

QString LocalTime(TimeMs time) {
    return QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A clock no one sets, that also runs while the computer sleeps, so that a night's sleep is
// not taken for the clock being put forward.
TimeMs UnsetClockMs() {
#ifdef CLOCK_BOOTTIME
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<TimeMs>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

QString Readings(TimeMs before, TimeMs after) {
    return QStringLiteral("%1 → %2").arg(LocalTime(before), LocalTime(after));
}

}  // namespace

HistoryWriter::HistoryWriter(HistoryOptions options, std::shared_ptr<RecordQueue> queue)
    : options_(std::move(options)),
      queue_(std::move(queue)),
      source_(std::make_shared<const SourceKey>()) {}

HistoryWriter::~HistoryWriter() {
    queue_->Stop();
    wait();
}

void HistoryWriter::Fault(const QString& text) {
    if (!faultSince_) {
        faultSince_ = NowMs();
    }
    if (faultShown_.Report()) {
        qWarning("history: %s", qPrintable(text));
        emit faultReported(text + QStringLiteral("\n监视照常进行，记录暂存内存，恢复后自动补写。"));
    }
}

QueuedRecord HistoryWriter::OwnEvent(EventKind kind, const QString& detail) const {
    return {source_, EventRecord{NowMs(), kind, detail}};
}

bool HistoryWriter::EnsureOpen() {
    if (store_ && store_->IsOpen()) {
        return true;
    }
    retention_.reset();
    store_ = std::make_unique<SqliteStore>(options_.location.path);
    const SqliteStore::OpenResult opened = store_->Open();
    if (!opened.movedAside.isEmpty()) {
        // One box for this, whatever follows; the new file starts with the reason.
        emit faultReported(
            QStringLiteral(
                "历史记录文件 %1 已损坏或不是本程序的记录文件，已改名为 %2，并新建记录文件。")
                .arg(DisplayPath(options_.location.path), DisplayPath(opened.movedAside)));
    }
    if (!opened.ok) {
        Fault(opened.error);
        return false;
    }
    retention_ = std::make_unique<Retention>(store_->Database(), options_.keepDays);
    if (!opened.movedAside.isEmpty()) {
        std::vector<QueuedRecord> first{
            OwnEvent(EventKind::kStoreReplaced,
                     QStringLiteral("原文件已改名为 %1").arg(DisplayPath(opened.movedAside)))};
        store_->Write(first);
    }
    return true;
}

// The clock put forward or back by more than a minute while the program ran, seen against a
// clock no one sets; and, once the file is open, a record whose newest reading is more than a
// minute ahead of the clock (it ran ahead before a start, and was put right since).
void HistoryWriter::AddClockAdjustment(std::vector<QueuedRecord>& batch) {
    if (batch.empty()) {
        return;
    }
    const TimeMs now = NowMs();
    const TimeMs offset = now - (options_.unsetClock ? options_.unsetClock() : UnsetClockMs());
    std::optional<TimeMs> before;
    if (clockOffset_ && std::abs(offset - *clockOffset_) > kClockJumpMs) {
        before = now - (offset - *clockOffset_);
    }
    clockOffset_ = offset;
    if (!before && !newestChecked_ && store_ && store_->IsOpen()) {
        newestChecked_ = true;
        if (const std::optional<TimeMs> newest = store_->NewestReading();
            newest && *newest > now + kClockJumpMs) {
            before = newest;
        }
    }
    if (before) {
        batch.insert(batch.begin(),
                     QueuedRecord{batch.front().source, EventRecord{now, EventKind::kClockAdjusted,
                                                                    Readings(*before, now)}});
    }
}

void HistoryWriter::AddClockEvents(std::vector<QueuedRecord>& batch) {
    for (auto it = batch.begin(); it != batch.end(); ++it) {
        source_ = it->source;
        const TimeMs time = RecordTime(it->record);
        // A larger step is an adjustment, recorded as such (AddClockAdjustment).
        if (lastClock_ != 0 && time + kClockStepMs < lastClock_ &&
            time + kClockJumpMs >= lastClock_) {
            const QString detail = Readings(lastClock_, time);
            QueuedRecord event{it->source, EventRecord{time, EventKind::kClockStepped, detail}};
            it = batch.insert(it, std::move(event));
            ++it;
        }
        lastClock_ = time;
    }
}

// After a fault: what the record could not keep, and when.
void HistoryWriter::AddGapEvent(std::vector<QueuedRecord>& batch) {
    NoteDropped(queue_->TakeDropped());
    if (!faultSince_ && dropped_.count == 0) {
        return;
    }
    QString detail = faultSince_ ? QStringLiteral("%1 至 %2 无法写入记录文件")
                                       .arg(LocalTime(*faultSince_), LocalTime(NowMs()))
                                 : QStringLiteral("记录跟不上");
    if (dropped_.count > 0) {
        detail += QStringLiteral("，丢失 %1 条记录（%2 至 %3）")
                      .arg(dropped_.count)
                      .arg(LocalTime(dropped_.first), LocalTime(dropped_.last));
    } else {
        detail += QStringLiteral("，未丢失记录");
    }
    batch.push_back(OwnEvent(EventKind::kRecordingGap, detail));
}

void HistoryWriter::NoteDropped(const DroppedRecords& dropped) {
    if (dropped.count > 0) {
        dropped_.first = dropped_.count == 0 ? dropped.first : dropped_.first;
        dropped_.last = dropped.last;
        dropped_.count += dropped.count;
    }
}

bool HistoryWriter::Commit(std::vector<QueuedRecord>& batch) {
    if (!EnsureOpen()) {
        return false;
    }
    std::vector<QueuedRecord> withGap = batch;
    AddGapEvent(withGap);
    if (const std::optional<SqliteStore::WriteError> error = store_->Write(withGap)) {
        if (!error->storeFault) {
            WriteOneByOne(withGap);
        } else {
            Fault(error->text);
            retention_.reset();
            store_->Close();  // reopened on the next try: a replaced or remounted file is new
            return false;
        }
    }
    faultSince_.reset();
    dropped_ = {};
    faultShown_.Pass();
    retention_->RollClosed(NowMs());
    return true;
}

// A record the file refuses (it should never happen) must not hold up the others behind it.
void HistoryWriter::WriteOneByOne(const std::vector<QueuedRecord>& batch) {
    for (const QueuedRecord& record : batch) {
        if (const auto error = store_->Write(std::span(&record, 1))) {
            qWarning("history: a record was refused: %s", qPrintable(error->text));
        }
    }
}

void HistoryWriter::Housekeeping() {
    const auto now = RecordQueue::Clock::now();
    if (now < nextHousekeeping_ || !retention_) {
        return;
    }
    // While there is a backlog (after a long stop) the steps come close together.
    const bool more = retention_->Step(NowMs());
    nextHousekeeping_ = now + std::chrono::milliseconds(more ? kBacklogStepMs : kHousekeepingMs);
}

// Idle, the thread sleeps until a record is queued or retention is due: no looking on a timer.
std::vector<QueuedRecord> HistoryWriter::WaitForBatch(std::size_t* taken) {
    const auto idleUntil =
        EnsureOpen() ? nextHousekeeping_ : RecordQueue::Clock::now() + kNoDeadline;
    DroppedRecords dropped;
    std::vector<QueuedRecord> batch =
        queue_->TakeBatch(idleUntil, std::chrono::milliseconds(kGatherMs), &dropped);
    *taken = batch.size();  // the events added below are the writer's own, not the queue's
    NoteDropped(dropped);
    AddClockEvents(batch);
    AddClockAdjustment(batch);
    return batch;
}

void HistoryWriter::run() {
    std::vector<QueuedRecord> pending;
    std::size_t pendingTaken = 0;  // how many of `pending` came from the queue
    TimeMs stopDeadline = 0;
    for (;;) {
        if (pending.empty()) {
            pending = WaitForBatch(&pendingTaken);
        }
        const bool stopping = queue_->Stopping();
        if (pending.empty()) {
            if (stopping) {
                break;
            }
            Housekeeping();
            continue;
        }
        if (Commit(pending)) {
            queue_->MarkKept(pendingTaken);
            pending.clear();
            pendingTaken = 0;
            Housekeeping();
            continue;
        }
        // A stop gives a failing store a bounded while, then lets go of what it holds.
        if (stopping) {
            if (stopDeadline == 0) {
                stopDeadline = NowMs() + 2000;
            } else if (NowMs() > stopDeadline) {
                queue_->MarkKept(pendingTaken);
                break;
            }
        }
        msleep(kRetryMs);
    }
    retention_.reset();
    store_.reset();
}

}  // namespace lumacor::history
