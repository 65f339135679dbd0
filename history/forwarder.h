#pragma once

#include <QHash>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "history/record_queue.h"
#include "history/store_location.h"

// Store and forward to the central PostgreSQL store. Every record is first kept in the local
// SQLite file (as always); this thread copies the rows the server does not have yet, table by
// table in key order, in batches of one transaction each, and notes in the local file how far
// each table has reached. A batch retried after a failure (or after a crash between the
// server's commit and that note) cannot duplicate: the server keys each row by its source and
// its key `t`, and keeps the first copy. When the server cannot be reached the operator hears
// of it once, the event goes into the record, and the thread retries quietly.
namespace lumacor::history {

struct ForwardedTable;

class Forwarder : public QThread {
    Q_OBJECT

  public:
    static constexpr int kRowsPerBatch = 500;
    static constexpr int kIdleMs = 500;
    static constexpr int kRetryMs = 2000;

    static constexpr int kPruneEveryMs = 60000;

    Forwarder(StoreLocation location, int keepDays, std::shared_ptr<RecordQueue> queue);
    ~Forwarder() override;

  signals:
    void faultReported(const QString& text);

  protected:
    void run() override;

  private:
    bool OpenLocal();
    bool Connect();
    void Lost(const QString& why);
    void DropServer();
    // Forwards one batch of every table; false on a failure of the server.
    bool ForwardAll(bool* more);
    bool ForwardTable(const ForwardedTable& table, bool* more);
    bool PruneServer();
    std::optional<int> ServerSource(int localSource);
    void Sleep(int ms);

    StoreLocation location_;
    int keepDays_;
    TimeMs nextPrune_ = 0;
    std::shared_ptr<RecordQueue> queue_;
    QString localName_;
    QString serverName_;
    bool connected_ = false;
    bool lostShown_ = false;
    bool lostRecorded_ = false;
    QHash<int, int> sources_;  // local source.id -> server source.id
    std::atomic<bool> stop_{false};
    std::mutex stopMutex_;  // with stopped_: a sleep ends at once when the recorder stops
    std::condition_variable stopped_;
};

}  // namespace lumacor::history
