#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "history/record_queue.h"
#include "history/schema_sql.h"

// The local SQLite file, as the writer thread sees it: opened (checked, moved aside when it is
// corrupt or someone else's, created), written in batches, one transaction each. Lives on the
// writer thread with its own connection.
namespace lumacor::history {

class SqliteStore {
  public:
    struct OpenResult {
        bool ok = false;
        QString error;       // why the file cannot be used now (Chinese, names the file)
        QString movedAside;  // the name a corrupt or foreign file was given, if one was
    };

    explicit SqliteStore(QString path);
    ~SqliteStore();
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    OpenResult Open();
    bool IsOpen() const;
    void Close();
    const QString& Path() const { return path_; }
    QSqlDatabase Database() const;

    struct WriteError {
        QString text;     // Chinese, names the file
        bool storeFault;  // the file or disk failed (passes by itself), not one of the records
    };
    // How far the records of a journal are in the file: the sequence number of the last.
    struct JournalMark {
        QString journal;  // the journal file's name
        std::uint64_t seq = 0;
    };
    // Writes every record in one transaction, with `mark` (when given) as the journal's
    // progress in the same transaction; on failure nothing of the batch is kept.
    std::optional<WriteError> Write(std::span<const QueuedRecord> batch,
                                    const JournalMark* mark = nullptr);
    // The progress Write() noted for `journal` (0 when none). Nullopt when it cannot be read.
    std::optional<std::uint64_t> JournalProgress(const QString& journal);
    // The journals the file notes progress for, and the end of one's note once it is gone.
    QStringList NotedJournals();
    void ForgetJournal(const QString& journal);

    // The latest clock reading of the raw rows recorded last (none in an empty file).
    std::optional<TimeMs> NewestReading();

    // "PRAGMA integrity_check" said ok.
    bool IntegrityOk();

  private:
    // kRetry: the file could not be read just now (locked, no permission); it is left alone.
    enum class FileVerdict { kMissing, kOurs, kEmpty, kUnusable, kRetry };
    FileVerdict Inspect(QString* why);
    bool PrepareFolder(QString* why);
    bool Connect(QString* why);
    QSqlQuery& Prepared(const QString& sql);
    QString MoveAside();
    bool Prepare(QString* why);
    bool PrepareWhenFree(QString* why);
    bool AddColumnIfMissing(const schema::AddedColumn& added, QString* why);
    bool Exec(const QString& sql, QString* why);
    bool ExecPrepared(const QString& sql, QString* why);
    std::optional<int> SourceId(const SourceKey& key, QString* why);
    bool WriteOne(const QueuedRecord& queued, int source, QString* why);
    bool NoteProgress(const JournalMark& mark, QString* why);
    // The key a new row of `table` gets: the clock's reading, or past the newest row when the
    // clock is behind it (stepped back, or another monitor wrote the same millisecond).
    TimeMs NextKey(const char* table, TimeMs clock, QString* why);
    QString Message(const QString& what) const;

    QString path_;
    QString connection_;
    QHash<QString, int> sources_;     // host/device/address -> source.id
    QHash<QString, TimeMs> lastKey_;  // within one transaction
    QSqlError lastError_;             // of the last failed statement
    std::map<QString, QSqlQuery> prepared_;
};

// The file's name as the operator should read it in a box.
QString DisplayPath(const QString& path);

}  // namespace lumacor::history
