#include "history/journal_replay.h"

#include <QDir>
#include <QFileInfo>

#include "history/journal_codec.h"
#include "history/record_journal.h"
#include "history/sqlite_store.h"

namespace lumacor::history {

namespace {

// A record the file refuses (it should never happen) must not hold up the others: each is
// written on its own, with its own progress.
bool WriteOneByOne(SqliteStore& store, const QString& journal,
                   const std::vector<JournalEntry>& entries) {
    for (const JournalEntry& entry : entries) {
        const SqliteStore::JournalMark mark{journal, entry.seq};
        if (const auto error = store.Write(std::span(&entry.queued, 1), &mark)) {
            if (error->storeFault) {
                return false;
            }
            qWarning("history: a journaled record was refused: %s", qPrintable(error->text));
        }
    }
    return true;
}

bool Replay(SqliteStore& store, OrphanJournal& journal) {
    const std::optional<std::uint64_t> progress = store.JournalProgress(journal.Name());
    if (!progress) {
        return false;
    }
    // A torn last record (the writer killed in its write) ends the journal; all before it counts.
    DecodedJournal decoded = DecodeJournal(journal.ReadAll());
    std::vector<JournalEntry> entries;
    std::vector<QueuedRecord> records;
    for (JournalEntry& entry : decoded.entries) {
        if (entry.seq > *progress) {
            records.push_back(entry.queued);
            entries.push_back(std::move(entry));
        }
    }
    if (!records.empty()) {
        const SqliteStore::JournalMark mark{journal.Name(), entries.back().seq};
        if (const auto error = store.Write(records, &mark)) {
            if (error->storeFault || !WriteOneByOne(store, journal.Name(), entries)) {
                return false;
            }
        }
        qInfo("history: %lld records of a stopped writer's journal %s put into the record",
              static_cast<long long>(records.size()), qPrintable(journal.Name()));
    }
    journal.Remove();
    store.ForgetJournal(journal.Name());
    return true;
}

}  // namespace

bool ReplayDeadJournals(SqliteStore& store) {
    bool all = true;
    for (const std::unique_ptr<OrphanJournal>& journal : OrphanJournal::Claim(store.Path())) {
        all = Replay(store, *journal) && all;
    }
    // A crash between a journal's removal and the end of its note leaves the note behind.
    const QDir folder = QFileInfo(store.Path()).absoluteDir();
    for (const QString& name : store.NotedJournals()) {
        if (!QFileInfo::exists(folder.filePath(name))) {
            store.ForgetJournal(name);
        }
    }
    return all;
}

}  // namespace lumacor::history
