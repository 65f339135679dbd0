/*
 * Builds journal names, writes batches of records to a journal, and collects the journals that
 * earlier writers left beside a record. Create() and Claim() meet only through the name prefix, so
 * one finds what the other made. Append() frames a batch in memory first and moves size_ and seq_
 * on only when the write succeeded, so size_ stays the length to cut back to after a failure.
 * Opening, holding and cutting are left to JournalFile, whose answers steer the control flow here.
 */
#include "history/record_journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include "history/journal_codec.h"

namespace lumacor::history {

// For /data/a.db this gives a.db.journal-, without the folder. Changing it would leave journals
// already on disk unfound by Claim().
QString JournalPrefix(const QString& recordPath) {
    return QFileInfo(recordPath).fileName() + QStringLiteral(".journal-");
}

RecordJournal::RecordJournal(QString path)
    : path_(std::move(path)), name_(QFileInfo(path_).fileName()) {}

std::unique_ptr<RecordJournal> RecordJournal::Create(const QString& recordPath, QString* why) {
    const QString folder = QFileInfo(recordPath).absolutePath();
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::unique_ptr<RecordJournal> journal(new RecordJournal(QDir(folder).filePath(
            JournalPrefix(recordPath) +
            QStringLiteral("%1-%2")
                .arg(QCoreApplication::applicationPid())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))));
        switch (journal->file_.CreateNew(journal->path_, why)) {
            case JournalFile::Created::kHeld:
                return journal;
            case JournalFile::Created::kInUse:
                continue;  // a name taken, or a fresh file another writer claimed: a new one
            case JournalFile::Created::kFailed:
                return nullptr;
        }
    }
    *why = QStringLiteral("journal");
    return nullptr;
}

RecordJournal::~RecordJournal() = default;

bool RecordJournal::Append(std::span<const QueuedRecord> records, QString* why) {
    if (!file_.IsOpen()) {
        *why = QStringLiteral("journal");
        return false;
    }
    QByteArray frames;
    // Numbers are counted on a copy, so a failed batch leaves LastSeq() alone and its numbers are
    // used again: from 7, three records are framed as 8, 9 and 10, and 7 stands if the write
    // fails.
    std::uint64_t seq = seq_;
    for (const QueuedRecord& record : records) {
        AppendJournalFrame(++seq, record, &frames);
    }
    if (file_.Append(frames, why)) {
        size_ += frames.size();
        seq_ = seq;
        return true;
    }
    // A part written would hide every record after it from the replay.
    if (!file_.Truncate(size_)) {
        file_.Close();
    }
    return false;
}

void RecordJournal::RestartIfLarge() {
    if (file_.IsOpen() && size_ >= kRestartBytes && file_.Truncate(0)) {
        size_ = 0;
    }
}

void RecordJournal::Remove() {
    file_.Remove();
}

OrphanJournal::OrphanJournal(QString path)
    : path_(std::move(path)), name_(QFileInfo(path_).fileName()) {}

OrphanJournal::~OrphanJournal() = default;

std::vector<std::unique_ptr<OrphanJournal>> OrphanJournal::Claim(const QString& recordPath) {
    std::vector<std::unique_ptr<OrphanJournal>> claimed;
    const QDir folder(QFileInfo(recordPath).absolutePath());
    const QString prefix = JournalPrefix(recordPath);
    // Hidden files are listed too, because a record named with a leading dot gives its journals
    // that dot.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!name.startsWith(prefix)) {
            continue;
        }
        std::unique_ptr<OrphanJournal> journal(new OrphanJournal(folder.filePath(name)));
        // A live writer holds its journal, this process's other writers included.
        if (journal->file_.OpenFree(journal->path_)) {
            claimed.push_back(std::move(journal));
        }
    }
    return claimed;
}

QByteArray OrphanJournal::ReadAll() const {
    return file_.ReadAll();
}

void OrphanJournal::Remove() {
    file_.Remove();
}

}  // namespace lumacor::history
