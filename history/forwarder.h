#pragma once

#include <QHash>
#include <QSqlError>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "history/central_retry.h"
#include "history/central_store.h"
#include "history/record_queue.h"
#include "history/store_location.h"
#include "protocol/fault_latch.h"

// Store and forward to the central PostgreSQL store. Every record is first kept in the local
// SQLite file (as always); this thread copies the rows the server does not have yet, table by
// table in key order, in batches of one transaction each, and notes in the local file how far
// each table has reached. A batch retried after a failure (or after a crash between the
// server's commit and that note) cannot duplicate: the server keys each row by its source and
// its key `t`, and keeps the first copy.
//
// Before it writes anything the thread checks that the schema is the record's own (its marker)
// and of this version, and sets it up or migrates it when the role may. When the store cannot
// be used the operator hears what failed, in one text that is replaced (never repeated) while
// the reason changes; the outage goes into the record, and the thread retries, backing off.
namespace lumacor::history {

struct ForwardedTable;

class Forwarder : public QThread {
    Q_OBJECT

  public:
    static constexpr int kRowsPerBatch = 500;
    static constexpr int kIdleMs = 500;
    static constexpr int kPruneEveryMs = 60000;
    // An aggregate row is sent to a store the role may not update only once its minute has
    // been over this long (the rejects count of the running minute still grows).
    static constexpr int kSettleMs = 60000;

    Forwarder(StoreLocation location, int keepDays, std::shared_ptr<RecordQueue> queue,
              CentralRetry retry = {});
    // Stops at once (what is not sent waits in the local file); waits for the thread.
    ~Forwarder() override;

    // A clean stop: sends what the local file holds while the server answers, for at most
    // `boundMs`, then ends. True when the thread has ended within the bound (plus a moment);
    // false when it is still held by a call to a server that stopped answering, which
    // keep-alive ends within seconds; the object must then outlive the thread.
    bool Finish(int boundMs);

    // Keeps a forwarder whose Finish() returned false until its thread has ended, so that the
    // object outlives the thread without anyone waiting for it.
    static void LetGo(std::unique_ptr<Forwarder> forwarder);
    // Deletes the forwarders let go whose thread has ended, waiting up to `ms` in all for those
    // still held; returns how many are still held. At exit the program waits a second for them.
    static int ReapLetGo(int ms);

  signals:
    // What fails now, for the one box of the central store (Chinese first, the server's words
    // after). Emitted when the reason first appears and whenever it changes.
    void centralFault(const QString& text);
    // The store answers again after a fault was reported.
    void centralRestored(const QString& text);

  protected:
    void run() override;

  private:
    bool OpenLocal();
    bool Connect();
    void Fail(const QString& text);
    void Lost(const QSqlError& error);
    void Restored();
    void DropServer();
    int RetryDelay() const;
    bool Draining() const;
    // Forwards one batch of every table; false on a failure of the server.
    bool ForwardAll(bool* more);
    bool ForwardTable(const ForwardedTable& table, bool* more);
    bool PruneServer();
    std::optional<int> ServerSource(int localSource);
    void Sleep(int ms);

    StoreLocation location_;
    int keepDays_;
    CentralRetry retry_;
    TimeMs nextPrune_ = 0;
    std::shared_ptr<RecordQueue> queue_;
    QString localName_;
    QString serverName_;
    bool connected_ = false;
    CentralStoreState store_;         // as found at the last connection: what the role may do
    FaultLatch<QString> faultShown_;  // the text of the fault the operator was last told of
    FaultLatch<> outageRecorded_;
    TimeMs failingSince_ = 0;  // 0: not failing
    QHash<int, int> sources_;  // local source.id -> server source.id
    std::atomic<bool> stop_{false};
    std::atomic<TimeMs> drainUntil_{0};  // set by Finish(): forward until then, then end
    std::mutex stopMutex_;  // with stopped_: a sleep ends at once when the recorder stops
    std::condition_variable stopped_;
};

}  // namespace lumacor::history
