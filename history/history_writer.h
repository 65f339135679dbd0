#pragma once

#include <QString>
#include <QThread>
#include <memory>
#include <optional>
#include <vector>

#include "history/history_recorder.h"
#include "history/record_queue.h"

// The writer thread: takes what the window handed over, commits it to the local file (a batch
// a commit, at most a fraction of a second old), prunes old raw rows into minute aggregates in
// small steps, and forwards to a central store when there is one. Faults are reported once
// each through faultReported() and passed by itself: the file is reopened or recreated and the
// writes retried every half second, while the queue keeps (a bounded number of) records.
namespace lumacor::history {

class SqliteStore;
class Retention;

class HistoryWriter : public QThread {
    Q_OBJECT

  public:
    static constexpr int kRetryMs = 500;
    static constexpr int kGatherMs = 250;  // how long a record may wait to share a commit

    HistoryWriter(HistoryOptions options, std::shared_ptr<RecordQueue> queue);
    ~HistoryWriter() override;

  signals:
    void faultReported(const QString& text);

  protected:
    void run() override;

  private:
    // Each step returns false while its fault lasts.
    bool EnsureOpen();
    bool Commit(std::vector<QueuedRecord>& batch);
    void Fault(const QString& text);
    void FaultPassed();
    // Events the writer itself adds: a clock stepped back, what a fault made it miss.
    void AddClockEvents(std::vector<QueuedRecord>& batch);
    void AddGapEvent(std::vector<QueuedRecord>& batch);
    void NoteDropped(const DroppedRecords& dropped);
    void WriteOneByOne(const std::vector<QueuedRecord>& batch);
    void Housekeeping();
    QueuedRecord OwnEvent(EventKind kind, const QString& detail) const;

    HistoryOptions options_;
    std::shared_ptr<RecordQueue> queue_;
    std::unique_ptr<SqliteStore> store_;
    std::unique_ptr<Retention> retention_;
    std::shared_ptr<const SourceKey> source_;  // of the newest record seen
    std::optional<TimeMs> faultSince_;
    bool faultShown_ = false;
    DroppedRecords dropped_;
    TimeMs lastClock_ = 0;
    TimeMs nextHousekeeping_ = 0;
};

}  // namespace lumacor::history
