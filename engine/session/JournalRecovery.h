// Recovery of hot rollback journals (see RollbackJournal.h).
//
// A journal is hot when it exists and no live process holds the
// transaction it belongs to: its writer held the transaction byte and the
// write ranges of every table it names until the journal was gone, and the
// operating system releases a dead process's locks. Recovery takes those
// same locks, so holding them all proves the writer dead; it then puts the
// original bytes of every table of the transaction back, flushes them, and
// removes the journal's names, the first (the commit point) first. A name
// whose first name is gone or belongs to another transaction is stale (its
// transaction committed) and is only removed.
//
// Opening a table and taking any table-level lock run RecoverJournal when
// JournalPresent says a journal is there; without one that is the only
// cost.
#pragma once

#include <string>

namespace ficha {

// Whether the journal at journal_os_path exists: one stat.
bool JournalPresent(const std::string& journal_os_path);

// Rolls back the journal of the table whose data file is at data_os_path,
// when it is hot, or removes it when it is stale; nothing when it is gone
// (another process recovered it). exclusive: the caller opens the table
// exclusively (no locks are taken; the exclusive open keeps others out).
// REQUIRES: this process holds no table-level lock of that table. Tries
// the locks attempts times, 3 ms apart; raises 10249 naming the table when
// they cannot be had, else the file layer's errors. Returns whether a hot
// journal was rolled back.
bool RecoverJournal(const std::string& data_os_path, bool exclusive, int attempts);

// Whether the table whose data file is at data_os_path has a hot journal
// now (for reports; nothing is changed).
bool JournalIsHot(const std::string& data_os_path);

}  // namespace ficha
