#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

#include "history/record_queue.h"

// How a record sits in the journal file: a frame of its own (length, CRC-32, body), so that a
// journal cut short or scribbled over at its end (the process killed in the middle of a write,
// a disk that filled) reads back as every whole record before the damage and nothing after it.
// The body is the record's sequence number in its journal, its source and its fields, little
// end first; the texts as UTF-8.
namespace lumacor::history {

struct JournalEntry {
    std::uint64_t seq = 0;
    QueuedRecord queued;
};

// Appends the frame of `record` to `out`.
void AppendJournalFrame(std::uint64_t seq, const QueuedRecord& record, QByteArray* out);

struct DecodedJournal {
    std::vector<JournalEntry> entries;
    qint64 intactBytes = 0;  // the length of the whole frames at the start
};
// Every whole frame from the start of `bytes`; stops at the first that is short, fails its
// check or does not parse.
DecodedJournal DecodeJournal(const QByteArray& bytes);

}  // namespace lumacor::history
