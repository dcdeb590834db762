// Record changes by several programs at once: edits of one record under
// the pessimistic and the optimistic protocol, and writers that insert,
// change and delete concurrently (one of them killed on the way) while the
// table stays sound and keeps exactly what each of them committed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "tests/engine/session/ChildProcess.h"
#include "tests/engine/session/ModifyFixture.h"
#include "tools/ficha/Ficha.h"

namespace ficha::testing {
namespace {

constexpr uint8_t kRetries = 3;
constexpr uint16_t kWaitMs = 20;

// The other program: edits records of MOD on command.
//   'e' id   begin an edit of the record with that ID (GetCurrent with lock)
//   'p' qty  post the edit with a new QTY
//   'c'      cancel the edit
//   't'      start a transaction
//   'k'      commit it
// Each answers with the engine error code (0 = done); 'q' ends.
int Editor(const std::string& dir, TDataLockProtocol protocol, Channel& parent) {
  TDataSession session;
  session.SetLockProtocol(protocol);
  session.SetLockRetryCount(kRetries);
  session.SetLockWaitTime(kWaitMs);
  session.SetStrictChangeDetection(true);
  TDataDirectory* db = session.OpenDirectory("", dir);
  auto cursor = OpenCursor(db, "MOD");
  std::vector<uint8_t> record;
  for (;;) {
    const char command = parent.Receive();
    int code = 0;
    if (command == 'e') {
      const int32_t id = parent.ReceiveInt();
      code = ErrorCodeOf([&] {
        if (!FindModId(*cursor, id, &record)) throw std::runtime_error("no record");
        cursor->GetCurrent(record.data(), true);
      });
    } else if (command == 'p') {
      uint8_t value[2];
      PutI16(value, static_cast<int16_t>(parent.ReceiveInt()));
      cursor->PutField(kModQty, record.data(), value);
      code = ErrorCodeOf([&] { cursor->ModifyRecord(record.data(), true, true); });
    } else if (command == 'c') {
      cursor->CancelRecord();
    } else if (command == 't') {
      code = ErrorCodeOf([&] { db->StartTransaction(); });
    } else if (command == 'k') {
      code = ErrorCodeOf([&] { db->Commit(true, false); });
    } else {
      return command == 'q' ? 0 : 1;
    }
    parent.SendInt(code);
  }
}

class ModifyProcessTest : public ModifyTest {
 protected:
  // Creates MOD, starts the other program, then opens this one's cursor.
  void Start(TDataLockProtocol protocol) {
    CreateModTable(EngineDir(), "MOD");
    const std::string dir = EngineDir();
    child_ = std::make_unique<ChildProcess>(
        [dir, protocol](Channel& parent) { return Editor(dir, protocol, parent); });
    ASSERT_TRUE(child_->Started());
    session_.SetLockProtocol(protocol);
    session_.SetLockRetryCount(kRetries);
    session_.SetLockWaitTime(kWaitMs);
    session_.SetStrictChangeDetection(true);
    db_ = session_.OpenDirectory("", EngineDir());
    cursor_ = OpenCursor(db_, "MOD");
  }
  void TearDown() override {
    if (child_ && child_->Started()) {
      child_->channel().Send('q');
      EXPECT_EQ(child_->Wait(), 0);
    }
    ModifyTest::TearDown();
  }
  int Other(char command, int32_t argument = 0) {
    child_->channel().Send(command);
    if (command == 'e' || command == 'p') child_->channel().SendInt(argument);
    return child_->channel().ReceiveInt();
  }
  int16_t QtyOf(int32_t id) {
    std::vector<uint8_t> record;
    EXPECT_TRUE(FindModId(*cursor_, id, &record));
    return ReadModRow(*cursor_, record.data()).qty;
  }
  void Post(std::vector<uint8_t>& record, int16_t qty) {
    uint8_t value[2];
    PutI16(value, qty);
    cursor_->PutField(kModQty, record.data(), value);
    cursor_->ModifyRecord(record.data(), true, true);
  }

  std::unique_ptr<ChildProcess> child_;
};

TEST_F(ModifyProcessTest, PessimisticEditKeepsTheOtherProgramOut) {
  Start(TDataLockProtocol::kPessimistic);
  InsertModRow(*cursor_, {1, "one", 1});
  InsertModRow(*cursor_, {2, "two", 2});
  std::vector<uint8_t> record;
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  cursor_->GetCurrent(record.data(), true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Other('e', 1), FICHA_RECLOCKFAILED);
  // Every retry waited before the refusal.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(kRetries * kWaitMs));
  // Another record is free to edit meanwhile.
  EXPECT_EQ(Other('e', 2), 0);
  EXPECT_EQ(Other('p', 7), 0);
  EXPECT_EQ(QtyOf(2), 7);
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  Post(record, 9);
  EXPECT_EQ(Other('e', 1), 0);
  EXPECT_EQ(Other('p', 4), 0);
  EXPECT_EQ(QtyOf(1), 4);
  // Cancelling frees the record as well.
  ASSERT_TRUE(FindModId(*cursor_, 2, &record));
  cursor_->GetCurrent(record.data(), true);
  EXPECT_EQ(Other('e', 2), FICHA_RECLOCKFAILED);
  cursor_->CancelRecord();
  EXPECT_EQ(Other('e', 2), 0);
  EXPECT_EQ(Other('c'), 0);
}

// A transaction of the other program that changes keys within index pages
// this program holds (no page split, no new root) still tells it, at its
// next change, that those pages are stale: its own change goes on the
// other program's keys, not over them.
TEST_F(ModifyProcessTest, KeysChangedInAnotherProgramsTransactionAreNotOverwritten) {
  Start(TDataLockProtocol::kPessimistic);
  InsertModRow(*cursor_, {1, "one", 1});
  InsertModRow(*cursor_, {2, "two", 2});
  EXPECT_EQ(Other('t'), 0);
  EXPECT_EQ(Other('e', 1), 0);
  EXPECT_EQ(Other('p', 5), 0);
  EXPECT_EQ(Other('k'), 0);
  std::vector<uint8_t> record;
  ASSERT_TRUE(FindModId(*cursor_, 2, &record));
  cursor_->GetCurrent(record.data(), true);
  Post(record, 7);
  EXPECT_EQ(QtyOf(1), 5);
  EXPECT_EQ(QtyOf(2), 7);
  cursor_.reset();
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunFicha({"check", EngineDir(), "MOD"}, out, err), kFichaExitOk)
      << out.str() << err.str();
}

TEST_F(ModifyProcessTest, OptimisticPostOfAChangedRecordFailsUntilCancelled) {
  Start(TDataLockProtocol::kOptimistic);
  InsertModRow(*cursor_, {1, "one", 1});
  std::vector<uint8_t> record;
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  cursor_->GetCurrent(record.data(), true);
  // Nothing is locked while this program edits: the other one posts first.
  EXPECT_EQ(Other('e', 1), 0);
  EXPECT_EQ(Other('p', 5), 0);
  std::vector<uint8_t> mine = record;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ErrorCodeOf([&] { Post(mine, 9); }), FICHA_KEYORRECDELETED) << attempt;
    EXPECT_TRUE(cursor_->ChangeConflict());
  }
  EXPECT_EQ(QtyOf(1), 5);
  cursor_->CancelRecord();
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  cursor_->GetCurrent(record.data(), true);
  Post(record, 9);
  EXPECT_EQ(QtyOf(1), 9);

  // The same from the other side, which keeps failing until it cancels.
  EXPECT_EQ(Other('e', 1), 0);
  ASSERT_TRUE(FindModId(*cursor_, 1, &record));
  cursor_->GetCurrent(record.data(), true);
  Post(record, 11);
  EXPECT_EQ(Other('p', 3), FICHA_KEYORRECDELETED);
  EXPECT_EQ(Other('p', 3), FICHA_KEYORRECDELETED);
  EXPECT_EQ(Other('c'), 0);
  EXPECT_EQ(Other('e', 1), 0);
  EXPECT_EQ(Other('p', 3), 0);
  EXPECT_EQ(QtyOf(1), 3);
  EXPECT_EQ(cursor_->Table()->LockedRecords().MemberCount(), 0);
}

// ---- Concurrent writers ----

struct Expected {
  std::string name;
  int16_t qty = 0;
  std::string notes;
  std::string doc;
};

constexpr int kBatchingWriter = 2;
constexpr int kBatchChanges = 8;

std::string NameOf(int writer, int32_t k, int version) {
  return "P" + std::to_string(writer) + "K" + std::to_string(k) + "V" +
         std::to_string(version % 10);
}

std::string NotesOf(int writer, int32_t k, int version, size_t length) {
  std::string text =
      std::to_string(writer) + ":" + std::to_string(k) + ":" + std::to_string(version);
  text.resize(std::max(length, text.size()), static_cast<char>('a' + version % 26));
  return text;
}

// One writer's run: random inserts, changes (both blobs rewritten, the
// unique name too) and deletes of its own records until the deadline. Every
// change it committed goes to its log (one line each, written before the
// next change starts, or after the commit of its transaction). The batching
// writer runs transactions of kBatchChanges changes whose record locks
// escalate to the whole table from the second one on, whenever no other
// writer holds a record lock. The writer that is to be killed stops half-way
// inside an edit, holding its record lock and the table's write lock, and
// says so.
int Writer(const std::string& dir, int writer, double seconds, bool to_be_killed, Channel& parent) {
  const int log = open((dir + "W" + std::to_string(writer) + ".log").c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log < 0) return 2;
  TDataSession session;
  session.SetLockRetryCount(200);
  session.SetLockWaitTime(10);
  session.SetStrictChangeDetection(true);
  TDataDirectory* db = session.OpenDirectory("", dir);
  auto cursor = OpenCursor(db, "STRESS");
  if (!parent.Expect('g')) return 3;
  std::mt19937 rng(static_cast<unsigned>(writer * 7919 + 17));
  std::map<int32_t, int> live;  // id -> version
  int32_t next_k = 1;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(to_be_killed ? seconds / 2 : seconds);
  std::vector<uint8_t> record;
  const bool batching = writer == kBatchingWriter;
  if (batching) cursor->Table()->SetLockEscalationThreshold(1);
  std::string pending;
  int in_batch = 0;
  auto write_log = [&] {
    if (write(log, pending.data(), pending.size()) != static_cast<ssize_t>(pending.size())) {
      _exit(4);
    }
    pending.clear();
  };
  auto note = [&](const std::string& line) {
    pending += line + "\n";
    if (!batching) {
      write_log();
    } else if (++in_batch == kBatchChanges) {
      db->Commit(true, false);
      write_log();
      in_batch = 0;
      // Room for the others' edits, which wait for the transaction with
      // their record locks held (and so keep the range from being had).
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  while (std::chrono::steady_clock::now() < deadline) {
    if (batching) db->StartTransaction();
    const int action = live.size() < 5 ? 0 : std::uniform_int_distribution<int>(0, 3)(rng);
    const size_t length = std::uniform_int_distribution<size_t>(0, 1500)(rng);
    const int16_t qty = static_cast<int16_t>(std::uniform_int_distribution<int>(0, 100)(rng));
    if (action <= 1) {
      const int32_t k = next_k++;
      const int32_t id = writer * 1000000 + k;
      record = NewModRecord(*cursor, {id, NameOf(writer, k, 0), qty});
      PutBlobText(*cursor, kModNotes, record.data(), NotesOf(writer, k, 0, length));
      cursor->InsertRecord(record.data(), false);
      for (int field : {kModNotes}) cursor->FreeBlob(field, record.data());
      live[id] = 0;
      note("I " + std::to_string(id) + " " + std::to_string(qty) + " 0 " + std::to_string(length));
      continue;
    }
    auto it = live.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng));
    const int32_t id = it->first;
    const int32_t k = id % 1000000;
    if (!FindModId(*cursor, id, &record)) return 5;
    cursor->GetCurrent(record.data(), true);
    if (action == 2) {
      const int version = ++it->second;
      uint8_t value[32] = {};
      PutI16(value, qty);
      cursor->PutField(kModQty, record.data(), value);
      const std::string name = NameOf(writer, k, version);
      std::memcpy(value, name.data(), name.size());
      cursor->PutField(kModName, record.data(), value);
      PutBlobText(*cursor, kModNotes, record.data(), NotesOf(writer, k, version, length));
      PutBlobText(*cursor, kModDoc, record.data(), NotesOf(writer, k, version, length / 3));
      cursor->ModifyRecord(record.data(), true, false);
      for (int field : {kModNotes, kModDoc}) cursor->FreeBlob(field, record.data());
      note("U " + std::to_string(id) + " " + std::to_string(qty) + " " + std::to_string(version) +
           " " + std::to_string(length));
    } else {
      cursor->DeleteRecord(record.data(), false);
      live.erase(it);
      note("D " + std::to_string(id));
    }
  }
  if (db->InTransaction()) {
    db->Commit(true, false);
    write_log();
  }
  close(log);
  if (to_be_killed) {
    // Caught in the middle of a change.
    if (!FindModId(*cursor, live.begin()->first, &record)) return 6;
    cursor->GetCurrent(record.data(), true);
    cursor->Table()->WriteLock();
    parent.SendInt(live.begin()->first);
    for (;;) pause();
  }
  parent.Send('F');
  return parent.Expect('q', 120000) ? 0 : 7;
}

// Replays a writer's log into the expected records; returns the number of
// changes.
int Replay(const std::string& path, int writer, std::map<int32_t, Expected>* expected) {
  std::ifstream in(path);
  std::string line;
  int changes = 0;
  while (std::getline(in, line)) {
    ++changes;
    std::istringstream fields(line);
    char kind = 0;
    int32_t id = 0;
    fields >> kind >> id;
    if (kind == 'D') {
      expected->erase(id);
      continue;
    }
    int qty = 0;
    int version = 0;
    size_t length = 0;
    fields >> qty >> version >> length;
    const int32_t k = id % 1000000;
    Expected& e = (*expected)[id];
    std::string name = NameOf(writer, k, version);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    e.name = name;
    e.qty = static_cast<int16_t>(qty);
    e.notes = NotesOf(writer, k, version, length);
    e.doc = kind == 'U' ? NotesOf(writer, k, version, length / 3) : "";
  }
  return changes;
}

class ModifyStressTest : public ModifyTest {};

// FICHA_STRESS_SECONDS sets the run time (3 seconds by default).
TEST_F(ModifyStressTest, FourWritersAndOneKilledKeepTheTableSound) {
  const char* env = std::getenv("FICHA_STRESS_SECONDS");
  const double seconds = env != nullptr && std::atof(env) > 0 ? std::atof(env) : 3.0;
  constexpr int kWriters = 4;
  constexpr int kKilled = 3;
  CreateModTable(EngineDir(), "STRESS");
  const std::string dir = EngineDir();
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 1; w <= kWriters; ++w) {
    writers.push_back(std::make_unique<ChildProcess>([dir, w, seconds](Channel& parent) {
      return Writer(dir, w, seconds, w == kKilled, parent);
    }));
    ASSERT_TRUE(writers.back()->Started());
  }
  for (auto& writer : writers) writer->channel().Send('g');
  // Killed while it holds a record lock and the write lock.
  const int32_t edited = writers[kKilled - 1]->channel().ReceiveInt(120000);
  ASSERT_GT(edited, 0);
  writers[kKilled - 1]->Kill();
  EXPECT_EQ(writers[kKilled - 1]->Wait(), -1);
  for (int w = 1; w <= kWriters; ++w) {
    if (w == kKilled) continue;
    EXPECT_TRUE(writers[w - 1]->channel().Expect('F', 120000)) << w;
    writers[w - 1]->channel().Send('q');
    EXPECT_EQ(writers[w - 1]->Wait(), 0) << w;
  }

  std::map<int32_t, Expected> expected;
  for (int w = 1; w <= kWriters; ++w) {
    const int changes = Replay(dir + "W" + std::to_string(w) + ".log", w, &expected);
    // Every writer got its turns.
    EXPECT_GT(changes, 10) << w;
  }
  db_ = session_.OpenDirectory("", EngineDir());
  cursor_ = OpenCursor(db_, "STRESS");
  std::vector<uint8_t> record(cursor_->RecordBuffer().size());
  std::map<int32_t, int> seen;
  cursor_->SetToBegin();
  while (cursor_->GetNext(record.data()) == 0) {
    const ModRow row = ReadModRow(*cursor_, record.data());
    ++seen[row.id];
    auto it = expected.find(row.id);
    if (it == expected.end()) {
      ADD_FAILURE() << "record " << row.id << " was never committed";
      continue;
    }
    EXPECT_EQ(row.name, it->second.name) << row.id;
    EXPECT_EQ(row.qty, it->second.qty) << row.id;
    EXPECT_EQ(BlobText(*cursor_, kModNotes, record.data()), it->second.notes) << row.id;
    EXPECT_EQ(BlobText(*cursor_, kModDoc, record.data()), it->second.doc) << row.id;
  }
  EXPECT_EQ(seen.size(), expected.size());
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
  EXPECT_EQ(cursor_->RecordCount(), static_cast<int32_t>(expected.size()));
  // The killed writer's locks went with it.
  std::vector<uint8_t> found;
  ASSERT_TRUE(FindModId(*cursor_, edited, &found));
  cursor_->GetCurrent(found.data(), true);
  cursor_->DeleteRecord(found.data(), true);
  cursor_.reset();

  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunFicha({"check", EngineDir(), "STRESS"}, out, err), kFichaExitOk)
      << out.str() << err.str();
}

}  // namespace
}  // namespace ficha::testing
