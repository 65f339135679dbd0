#include "history/history_writer.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <ctime>

#include "history/journal_replay.h"
#include "history/record_journal.h"
#include "history/retention.h"
#include "history/rollup.h"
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

// What the operator looks at in the event log as it happens: committed at once, so that the
// file (and what reads it from another process) has it without the journal's delay.
bool CommitsAtOnce(const QueuedRecord& queued) {
    return std::holds_alternative<EventRecord>(queued.record) ||
           std::holds_alternative<OperationRecord>(queued.record);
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
    // Before anything of this run: what a killed writer left is older than it.
    ReplayDeadJournals(*store_);
    OpenJournal();
    if (!opened.movedAside.isEmpty()) {
        std::vector<QueuedRecord> first{
            OwnEvent(EventKind::kStoreReplaced,
                     QStringLiteral("原文件已改名为 %1").arg(DisplayPath(opened.movedAside)))};
        store_->Write(first);
    }
    return true;
}

// Once: without a journal (a folder that refuses it) every batch is committed as it comes, as
// it is safe to.
void HistoryWriter::OpenJournal() {
    if (journalTried_) {
        return;
    }
    journalTried_ = true;
    if (options_.journalCommitMs <= 0) {
        return;
    }
    QString why;
    journal_ = RecordJournal::Create(options_.location.path, &why);
    if (!journal_) {
        qWarning("history: no journal beside %s (%s); each batch is committed at once",
                 qPrintable(DisplayPath(options_.location.path)), qPrintable(why));
    }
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

// The journal's progress once the first `records` of pending_ are in the file.
std::optional<SqliteStore::JournalMark> HistoryWriter::Mark(std::size_t records) const {
    const std::size_t journaled = std::min(records, journaled_);
    if (!journal_ || journaled == 0) {
        return std::nullopt;
    }
    return SqliteStore::JournalMark{journal_->Name(), firstSeq_ + journaled - 1};
}

bool HistoryWriter::Hold(std::vector<QueuedRecord> batch, std::size_t taken) {
    if (batch.empty()) {
        return false;
    }
    bool atOnce = std::any_of(batch.begin(), batch.end(), CommitsAtOnce);
    // Only onto a journaled pending_: what the journal holds is always a prefix of it.
    QString why;
    if (journal_ && journaled_ == pending_.size() && journal_->Append(batch, &why)) {
        if (journaled_ == 0) {
            firstSeq_ = journal_->LastSeq() - batch.size() + 1;
        }
        journaled_ += batch.size();
        journalFaultShown_.Pass();
    } else {
        if (journal_ && journalFaultShown_.Report()) {
            qWarning("history: the journal %s refused a write (%s); committing at once",
                     qPrintable(DisplayPath(journal_->Path())), qPrintable(why));
        }
        atOnce = true;  // kept only in memory: into the file without waiting
    }
    if (pending_.empty()) {
        commitDue_ = CommitTime();
    }
    pending_.insert(pending_.end(), std::make_move_iterator(batch.begin()),
                    std::make_move_iterator(batch.end()));
    pendingTaken_ += taken;
    return atOnce;
}

// When records held back from now on are due: at the next step of the clock's readings by the
// commit interval, just past the rollup's grace, so that a minute's rollup follows the commit
// that completes the minute at once (one burst of writes a minute, not two), and no record
// waits longer than the interval.
RecordQueue::Clock::time_point HistoryWriter::CommitTime() const {
    const TimeMs period = std::max(options_.journalCommitMs, 1);
    const TimeMs offset = Rollup::kGraceMs + kCommitAfterGraceMs;
    const TimeMs now = NowMs();
    const TimeMs due = (now - offset) - (now - offset) % period + period + offset;
    return RecordQueue::Clock::now() + std::chrono::milliseconds(due - now);
}

bool HistoryWriter::CommitDue() const {
    return commitNow_ || pending_.size() >= kCommitRecords ||
           RecordQueue::Clock::now() >= commitDue_;
}

TimeMs HistoryWriter::FileClock() const {
    const TimeMs now = NowMs();
    return pending_.empty() ? now : std::min(now, RecordTime(pending_.front().record));
}

bool HistoryWriter::Commit(std::vector<QueuedRecord>& batch) {
    if (!EnsureOpen()) {
        return false;
    }
    std::vector<QueuedRecord> withGap = batch;
    AddGapEvent(withGap);
    const std::optional<SqliteStore::JournalMark> mark = Mark(batch.size());
    if (const std::optional<SqliteStore::WriteError> error =
            store_->Write(withGap, mark ? &*mark : nullptr)) {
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
    if (journal_ && mark) {
        journal_->RestartIfLarge();
    }
    retention_->RollClosed(NowMs());
    return true;
}

// A record the file refuses (it should never happen) must not hold up the others behind it;
// each carries its own progress, so that a replay after a crash in between doubles none.
void HistoryWriter::WriteOneByOne(const std::vector<QueuedRecord>& batch) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const std::optional<SqliteStore::JournalMark> mark = Mark(i + 1);
        if (const auto error = store_->Write(std::span(&batch[i], 1), mark ? &*mark : nullptr)) {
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
    const bool more = retention_->Step(FileClock());
    nextHousekeeping_ = now + std::chrono::milliseconds(more ? kBacklogStepMs : kHousekeepingMs);
}

// Idle, the thread sleeps until a record is queued, retention is due or what it holds back
// is due for its commit: no looking on a timer.
std::vector<QueuedRecord> HistoryWriter::WaitForBatch(std::size_t* taken, bool* flushAsked) {
    auto until = EnsureOpen() ? nextHousekeeping_ : RecordQueue::Clock::now() + kNoDeadline;
    if (!pending_.empty()) {
        until = std::min(until, commitDue_);
    }
    DroppedRecords dropped;
    std::vector<QueuedRecord> batch = queue_->TakeBatch(
        until, std::chrono::milliseconds(journal_ ? 0 : kGatherMs), &dropped, flushAsked);
    *taken = batch.size();  // the events added below are the writer's own, not the queue's
    NoteDropped(dropped);
    AddClockEvents(batch);
    AddClockAdjustment(batch);
    return batch;
}

// The clean end: everything is in the file, so the journal goes (and its note after it). A
// journal still holding what could not be committed stays for the next writer to replay.
void HistoryWriter::EndJournal() {
    if (!journal_ || !pending_.empty()) {
        return;
    }
    const QString name = journal_->Name();
    journal_->Remove();
    journal_.reset();
    if (store_ && store_->IsOpen()) {
        store_->ForgetJournal(name);
    }
}

void HistoryWriter::run() {
    TimeMs stopDeadline = 0;
    bool retrying = false;  // the last commit failed: no more is taken until one succeeds
    for (;;) {
        if (!retrying) {
            std::size_t taken = 0;
            bool flushAsked = false;
            std::vector<QueuedRecord> batch = WaitForBatch(&taken, &flushAsked);
            commitNow_ = Hold(std::move(batch), taken) || commitNow_ || flushAsked;
        }
        const bool stopping = queue_->Stopping();
        if (pending_.empty()) {
            if (stopping) {
                break;
            }
            Housekeeping();
            continue;
        }
        if (!stopping && !retrying && !CommitDue()) {
            Housekeeping();
            continue;
        }
        if (Commit(pending_)) {
            queue_->MarkKept(pendingTaken_);
            pending_.clear();
            pendingTaken_ = 0;
            journaled_ = 0;
            commitNow_ = false;
            retrying = false;
            Housekeeping();
            continue;
        }
        retrying = true;
        // A stop gives a failing store a bounded while, then lets go of what it holds (the
        // journal keeps it for the next writer).
        if (stopping) {
            if (stopDeadline == 0) {
                stopDeadline = NowMs() + 2000;
            } else if (NowMs() > stopDeadline) {
                queue_->MarkKept(pendingTaken_);
                break;
            }
        }
        msleep(kRetryMs);
    }
    EndJournal();
    retention_.reset();
    store_.reset();
}

}  // namespace lumacor::history
