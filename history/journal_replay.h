#pragma once

#include <QString>

// Putting what dead writers left in their journals into the record.
namespace lumacor::history {

class SqliteStore;

// Replays into `store` every journal of its record whose writer is gone: the records after the
// progress the file notes for that journal, with the new progress in the same transaction, then
// the journal is removed (and its note after it). A crash anywhere in between replays nothing
// twice: what the file holds is skipped by its note. Also drops the notes of journals that no
// longer exist. False when a journal could not be replayed now (it is left for a later try).
bool ReplayDeadJournals(SqliteStore& store);

}  // namespace lumacor::history
