#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "history/journal_file.h"
#include "history/record_queue.h"

// The journal ahead of the record file: each writer appends every record it takes to a file of
// its own beside the record (`<record>.journal-<pid>-<tag>`, private) with one write() and no
// fsync, so a killed process loses nothing the kernel already has, and commits to SQLite only
// every so often. The writer holds its journal (JournalFile: a flock on POSIX, an unshared
// handle on Windows) for as long as it runs; the hold dies with its process, so a journal that
// can be held is a dead writer's, to be replayed into the record by the next writer that opens
// it. Readers never touch journals.
namespace lumacor::history {

// The beginning of the name of every journal of the record at `recordPath`.
QString JournalPrefix(const QString& recordPath);

class RecordJournal {
  public:
    // A journal this large is started again after the commit that covers all of it.
    static constexpr qint64 kRestartBytes = 1 << 20;

    // A new journal beside the record, held. Null, with the reason in `why`, when none can be
    // made (the folder refuses it).
    static std::unique_ptr<RecordJournal> Create(const QString& recordPath, QString* why);
    ~RecordJournal();
    RecordJournal(const RecordJournal&) = delete;
    RecordJournal& operator=(const RecordJournal&) = delete;

    // The file's name: the key of its progress in the record.
    const QString& Name() const { return name_; }
    const QString& Path() const { return path_; }
    // The sequence number of the last record appended (0 before the first).
    std::uint64_t LastSeq() const { return seq_; }
    // Appends the records, numbered on from LastSeq(), in one write. On a failure (a full
    // disk) the file is cut back to what it held, so that what follows can still be read, and
    // the reason is in `why`; a journal that cannot even be cut back is not Usable() again.
    bool Append(std::span<const QueuedRecord> records, QString* why);
    bool Usable() const { return file_.IsOpen(); }
    // After a commit that holds everything appended: a large file is started again (the
    // numbering goes on, so the record's progress still tells what is in it).
    void RestartIfLarge();
    // The clean end: the file is removed, the hold released.
    void Remove();

  private:
    explicit RecordJournal(QString path);

    JournalFile file_;
    QString path_;
    QString name_;
    qint64 size_ = 0;
    std::uint64_t seq_ = 0;
};

// A journal beside the record whose writer is gone, held while it is replayed, so that
// two writers starting together never replay it both.
class OrphanJournal {
  public:
    // Every journal of the record that no live writer holds (this process's own are held).
    static std::vector<std::unique_ptr<OrphanJournal>> Claim(const QString& recordPath);
    ~OrphanJournal();
    OrphanJournal(const OrphanJournal&) = delete;
    OrphanJournal& operator=(const OrphanJournal&) = delete;

    const QString& Name() const { return name_; }
    QByteArray ReadAll() const;
    // Removed while still held: a writer that tries it next finds the file gone.
    void Remove();

  private:
    explicit OrphanJournal(QString path);

    JournalFile file_;
    QString path_;
    QString name_;
};

}  // namespace lumacor::history
