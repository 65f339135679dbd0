#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "history/central_retry.h"
#include "history/history_records.h"
#include "history/record_queue.h"
#include "history/store_location.h"

// The record's face on the window thread. The window hands over copies of what it decoded; the
// recorder stamps them with their source and passes them to the writer thread, which keeps them
// (SQLite, and PostgreSQL behind it when asked). Nothing here waits for a disk or a network:
// each Record… call costs a copy and a queue push, whatever the store is doing.
namespace lumacor::history {

class HistoryWriter;
class Forwarder;

struct HistoryOptions {
    bool enabled = true;     // false: --no-history, nothing is recorded
    StoreLocation location;  // default: the SQLite file in the application data folder
    int keepDays = 90;       // raw samples; minute aggregates are kept 10 years
    std::size_t queueLimit = RecordQueue::kDefaultLimit;  // records waiting for the store
    // How long replies wait at most in the writer's journal before they are committed to the
    // file (events and commands go at once; the commits fall just after the minute's rollup is
    // due, so both make one burst of writes). Each commit rewrites a page of each table it adds
    // to, so fewer commits write fewer bytes for the same rows (BENCHMARKS.md); readers of
    // other processes see the file up to this late. 0: no journal, each batch committed as it
    // comes.
    int journalCommitMs = 120000;
    CentralRetry centralRetry;  // PostgreSQL only: how often a failing store is tried again
    // The clock no one sets, against which a jump of the system clock is seen (milliseconds,
    // any origin). Empty: the system's (CLOCK_BOOTTIME). Tests give one of their own.
    std::function<TimeMs()> unsetClock;
};

class HistoryRecorder : public QObject {
    Q_OBJECT

  public:
    // Starts the writer thread (unless history is off). The store is opened there, so a slow
    // or faulty disk never delays the caller; faults come back through faultReported().
    explicit HistoryRecorder(HistoryOptions options, QObject* parent = nullptr);
    // How long a clean stop may spend sending the local file's last records to the central
    // store; a server that does not answer within it holds the exit no longer.
    static constexpr int kForwardOnStopMs = 3000;

    // Hands what is still queued to the writer and waits (bounded) for it to be written, then
    // forwards it to the central store (bounded too).
    ~HistoryRecorder() override;

    bool Enabled() const { return options_.enabled; }
    const HistoryOptions& Options() const { return options_; }

    // The device and address the following records come from. Call at start and whenever the
    // settings change the device or the address.
    void SetSource(const QString& device, std::uint8_t address);
    // The source the records are stamped with now.
    const SourceKey& Source() const { return *source_; }

    // Intact replies, decoded by the window. A reply with a bad CRC is never recorded as a
    // value; count it with CountRejectedReply().
    void RecordMeasurement(const MeasurementRecord& record);
    void RecordStatus(const StatusRecord& record);
    void RecordCells(const CellsRecord& record);
    void CountRejectedReply(TimeMs time);

    void RecordEvent(const EventRecord& record);
    // The operations record: frames put on the line and what they mean, settings changes, the
    // program's start and stop, acknowledgements by user name.
    void RecordOperation(const OperationRecord& record);
    // Shorthands timed now. `frame` is empty for actions that put nothing on the line.
    void RecordOperation(CommandKind kind, const QString& detail,
                         std::span<const std::uint8_t> frame = {}, const QString& user = {});
    void RecordEvent(EventKind kind, const QString& detail);

    // Blocks until every record handed over so far is committed to the local file, or the
    // timeout passes; true when it was. For tests, the export and a clean stop.
    bool Flush(int timeoutMs = 5000);

  signals:
    // Emitted after each record is handed to the writer, so that live windows can follow.
    void measurementRecorded(const lumacor::history::MeasurementRecord& record);
    void statusRecorded(const lumacor::history::StatusRecord& record);
    void cellsRecorded(const lumacor::history::CellsRecord& record);
    void eventRecorded(const lumacor::history::EventRecord& record);
    void operationRecorded(const lumacor::history::OperationRecord& record);
    // A fault of the store the operator must hear of, once per fault (Chinese, names the file
    // or the server). The window shows it in one exclamation box; recording goes on by itself.
    // Emitted on the recorder's thread.
    void faultReported(const QString& text);
    // The central store: what fails now (a new text whenever the reason changes, for one box
    // that is updated, not a box each), and its return after a fault. Recorder's thread.
    void centralFault(const QString& text);
    void centralRestored(const QString& text);

  private:
    void Push(Record record);

    HistoryOptions options_;
    std::shared_ptr<const SourceKey> source_;
    std::shared_ptr<RecordQueue> queue_;
    std::unique_ptr<HistoryWriter> writer_;
    std::unique_ptr<Forwarder> forwarder_;  // PostgreSQL only
};

}  // namespace lumacor::history
