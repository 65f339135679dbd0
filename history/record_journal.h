#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "history/record_queue.h"

// The journal ahead of the record file: each writer appends every record it takes to a file of
// its own beside the record (`<record>.journal-<pid>-<tag>`, mode 0600) with one write() and no
// fsync, so a killed process loses nothing the kernel already has, and commits to SQLite only
// every so often. The writer holds an exclusive flock(2) on its journal for as long as it runs;
// flocks die with their process, so a journal whose lock can be taken is a dead writer's, to be
// replayed into the record by the next writer that opens it. Readers never touch journals.
// POSIX only: elsewhere there is no journal and each batch is committed as it comes.
namespace lumacor::history {

// The beginning of the name of every journal of the record at `recordPath`.
QString JournalPrefix(const QString& recordPath);

class RecordJournal {
  public:
    // A journal this large is started again after the commit that covers all of it.
    static constexpr qint64 kRestartBytes = 1 << 20;

    // A new journal beside the record, locked. Null, with the reason in `why`, when none can
    // be made (the folder refuses, or the platform has no flock).
    static std::unique_ptr<RecordJournal> Create(const QString& recordPath, QString* why);
    ~RecordJournal();
    RecordJournal(const RecordJournal&) = delete;
    RecordJournal& operator=(const RecordJournal&) = delete;

    // The file's name: the key of its progress in the record.
    const QString& Name() const { return name_; }
    const QString& Path() const { return path_; }
    // The sequence number of the last record appended (0 before the first).
    std::uint64_t LastSeq() const { return seq_; }
    // Appends the records, numbered on from LastSeq(), with one write(). On a failure (a full
    // disk) the file is cut back to what it held, so that what follows can still be read, and
    // the reason is in `why`; a journal that cannot even be cut back is not Usable() again.
    bool Append(std::span<const QueuedRecord> records, QString* why);
    bool Usable() const { return fd_ >= 0; }
    // After a commit that holds everything appended: a large file is started again (the
    // numbering goes on, so the record's progress still tells what is in it).
    void RestartIfLarge();
    // The clean end: the file is removed, the lock released.
    void Remove();

  private:
    RecordJournal(int fd, QString path);

    int fd_;
    QString path_;
    QString name_;
    qint64 size_ = 0;
    std::uint64_t seq_ = 0;
};

// A journal beside the record whose writer is gone, held locked while it is replayed, so that
// two writers starting together never replay it both.
class OrphanJournal {
  public:
    // Every journal of the record whose lock is free (this process's own are not).
    static std::vector<std::unique_ptr<OrphanJournal>> Claim(const QString& recordPath);
    ~OrphanJournal();
    OrphanJournal(const OrphanJournal&) = delete;
    OrphanJournal& operator=(const OrphanJournal&) = delete;

    const QString& Name() const { return name_; }
    QByteArray ReadAll() const;
    // Unlinked while still locked: a writer that waited for the lock finds the file gone.
    void Remove();

  private:
    OrphanJournal(int fd, QString path);

    int fd_;
    QString path_;
    QString name_;
};

}  // namespace lumacor::history
