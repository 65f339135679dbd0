#pragma once

#include <QString>
#include <QThread>
#include <memory>
#include <optional>
#include <vector>

#include "history/history_recorder.h"
#include "history/record_queue.h"
#include "history/sqlite_store.h"
#include "protocol/fault_latch.h"

// The writer thread: sleeps until the window hands something over, appends it at once to its
// journal beside the record (RecordJournal: one write, no fsync), and commits what the journal
// holds to the local file every journalCommitMs (at once for an event or a command, a flush, a
// stop). Without a journal it lets each batch gather for up to 900 ms (kGatherMs) and commits
// it as it comes. It prunes old
// raw rows into minute aggregates in small steps (once a minute, sooner while there is a
// backlog). Faults are reported once each through faultReported() and passed by itself: the
// file is reopened or recreated and the writes retried every half second, while the queue
// keeps (a bounded number of) records. At its open it replays the journals dead writers left.
namespace lumacor::history {

class Retention;
class RecordJournal;

class HistoryWriter : public QThread {
    Q_OBJECT

  public:
    static constexpr int kRetryMs = 500;
    // Without a journal: how long the first record of a batch waits for others to share its
    // commit. At the default 1200 bit/s a status reply ends 835 ms after the measurement reply
    // before it, so a poll cycle's two replies share one commit (one commit every two seconds,
    // not every second); a killed program still loses less than a second. With a journal a
    // record is appended as soon as it is handed over, and nothing gathers.
    static constexpr int kGatherMs = 900;
    // How many records may wait in the journal before they are committed (how long:
    // HistoryOptions::journalCommitMs).
    static constexpr std::size_t kCommitRecords = 1000;
    static constexpr TimeMs kCommitAfterGraceMs = 500;
    // Retention works in whole minutes; while it has a backlog its steps come this close.
    static constexpr int kHousekeepingMs = 60000;
    static constexpr int kBacklogStepMs = 250;

    HistoryWriter(HistoryOptions options, std::shared_ptr<RecordQueue> queue);
    ~HistoryWriter() override;

  signals:
    void faultReported(const QString& text);

  protected:
    void run() override;

  private:
    // Each step returns false while its fault lasts.
    bool EnsureOpen();
    void OpenJournal();
    std::vector<QueuedRecord> WaitForBatch(std::size_t* taken, bool* flushAsked);
    // Takes a batch into pending_ (and the journal); true when it must be committed at once.
    bool Hold(std::vector<QueuedRecord> batch, std::size_t taken);
    bool CommitDue() const;
    RecordQueue::Clock::time_point CommitTime() const;
    bool Commit(std::vector<QueuedRecord>& batch);
    void EndJournal();
    // The clock as the file knows it: not past the oldest record still held back, so that the
    // rollup closes no minute before all of its rows are in.
    TimeMs FileClock() const;
    void Fault(const QString& text);
    // Events the writer itself adds: a clock stepped back, what a fault made it miss.
    void AddClockEvents(std::vector<QueuedRecord>& batch);
    void AddClockAdjustment(std::vector<QueuedRecord>& batch);
    void AddGapEvent(std::vector<QueuedRecord>& batch);
    void NoteDropped(const DroppedRecords& dropped);
    void WriteOneByOne(const std::vector<QueuedRecord>& batch);
    std::optional<SqliteStore::JournalMark> Mark(std::size_t records) const;
    void Housekeeping();
    QueuedRecord OwnEvent(EventKind kind, const QString& detail) const;

    HistoryOptions options_;
    std::shared_ptr<RecordQueue> queue_;
    std::unique_ptr<SqliteStore> store_;
    std::unique_ptr<RecordJournal> journal_;
    bool journalTried_ = false;
    FaultLatch<> journalFaultShown_;
    // Taken from the queue, not yet committed: the first journaled_ of them are in the journal,
    // numbered on from firstSeq_.
    std::vector<QueuedRecord> pending_;
    std::size_t pendingTaken_ = 0;  // how many of pending_ came from the queue
    std::size_t journaled_ = 0;
    std::uint64_t firstSeq_ = 0;
    RecordQueue::Clock::time_point commitDue_{};
    bool commitNow_ = false;
    std::unique_ptr<Retention> retention_;
    std::shared_ptr<const SourceKey> source_;  // of the newest record seen
    std::optional<TimeMs> faultSince_;
    FaultLatch<> faultShown_;
    DroppedRecords dropped_;
    TimeMs lastClock_ = 0;
    std::optional<TimeMs> clockOffset_;  // the clock's reading less the unset clock's
    bool newestChecked_ = false;         // the file's newest reading was held against the clock
    RecordQueue::Clock::time_point nextHousekeeping_{};  // due at once after the first open
};

}  // namespace lumacor::history
