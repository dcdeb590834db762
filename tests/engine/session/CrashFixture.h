// Crashes on purpose, for the rollback journal tests: a disk-event hook that
// stops the process after its N-th write or flush, optionally losing every
// write not flushed yet (as a power failure may), and a workload over two
// tables with blobs whose state after each round is known.
//
// Tables CRA and CRB are MOD tables (ModifyFixture.h). Round r leaves in
// each: the marker row ID 1 with QTY r % 100 and NOTES MarkerText(r), and
// the rows ID 1000 + k for the last three rounds k <= r (NOTES
// RoundText(k, table)); older round rows are deleted.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/file/DiskEvents.h"
#include "tests/engine/session/ModifyFixture.h"

namespace ficha::testing {

// Exit code of a process the hook stopped.
constexpr int kStoppedExit = 42;

class TCrashHook : public TDiskEventHook {
 public:
  // stop_at 0: only counts. lose_unsynced: on the stop, every write made
  // since the last flush of its file is undone first.
  TCrashHook(int stop_at, bool lose_unsynced) : stop_at_(stop_at), lose_(lose_unsynced) {}

  void BeforeWrite(int fd, int64_t offset, int64_t count) override;
  void AfterWrite(int) override { Event(); }
  void AfterFlush(int fd) override;
  int Events() const { return events_; }

 private:
  struct Undo {
    int fd;
    int64_t offset;
    std::vector<uint8_t> bytes;
    int64_t size;
  };
  void Event();

  int stop_at_;
  bool lose_;
  int events_ = 0;
  std::vector<Undo> undo_;
};

// The text of the marker and of a round row.
std::string MarkerText(int round);
std::string RoundText(int round, const std::string& table);

// Creates CRA and CRB in directory at round 0 (the marker rows only).
void CreateRoundTables(const std::string& directory);

// Runs round r (REQUIRES: the tables are at round r - 1) in one
// transaction committed with force_flush; hook, when given, is installed
// just before the commit.
void RunRound(TDataDirectory* db, int round, bool force_flush, TDiskEventHook* hook);

// ID -> NOTES of every row of table.
std::map<int32_t, std::string> TableRows(TDataDirectory* db, const std::string& table);

// The round the tables hold, after checking that each holds exactly the
// state of that round and both the same round; -1 (with a test failure
// naming the difference) otherwise. Opens its own session (recovering a hot
// journal) and closes it again.
int CheckedRound(const std::string& directory);
// The same through an open database, whose tables it leaves closed (kept).
int CheckedRound(TDataDirectory* db);

// ficha check of each table: true when every one is sound (failures name
// the table and the output).
bool TablesSound(const std::string& directory, const std::vector<std::string>& tables);

}  // namespace ficha::testing
