// Commits cut short: a writer stopped after each of the writes and flushes
// of a transaction over two tables with blobs (with and without losing what
// was not flushed), writers killed at random moments, and a reader that
// meets a journal another program is recovering. After each crash the
// tables must be sound and hold exactly the state before or after each
// transaction, never half of it across the tables.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "tests/engine/session/ChildProcess.h"
#include "tests/engine/session/CrashFixture.h"
#include "tools/ficha/Ficha.h"

namespace ficha::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kRoundTables = {"CRA", "CRB"};

class JournalCrashTest : public SessionTest {
 protected:
  // Tables at round `rounds`, and a copy of their files to start each crash
  // from.
  void PrepareRounds(int rounds) {
    CreateRoundTables(EngineDir());
    {
      TDataSession session;
      TDataDirectory* db = session.OpenDirectory("", EngineDir());
      for (int r = 1; r <= rounds; ++r) RunRound(db, r, false, nullptr);
    }
    fs::create_directory(dir_ / "base");
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.is_regular_file())
        fs::copy_file(entry.path(), dir_ / "base" / entry.path().filename());
    }
  }
  void RestoreBase() {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.is_regular_file()) fs::remove(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(dir_ / "base")) {
      fs::copy_file(entry.path(), dir_ / entry.path().filename());
    }
  }
  bool JournalLeft() const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().extension() == ".JNL") return true;
    }
    return false;
  }
  // Tables at round 2 and a writer of round 3 stopped after it wrote to the
  // tables, its journal left behind.
  void LeaveHotJournal() {
    PrepareRounds(2);
    int events = 0;
    ASSERT_EQ(CrashRound(3, 0, false, &events), 0);
    RestoreBase();
    // Past the journal's own writes: the tables are half written.
    ASSERT_EQ(CrashRound(3, events - 2, false), kStoppedExit);
    ASSERT_TRUE(JournalLeft());
  }
  // Runs round `round` in a child whose hook stops it after event stop_at
  // (0: never); returns the child's exit code, and the events it counted
  // in *events when it was not stopped.
  int CrashRound(int round, int stop_at, bool lose_unsynced, int* events = nullptr) {
    const std::string dir = EngineDir();
    ChildProcess child([&](Channel& parent) {
      TDataSession session;
      TDataDirectory* db = session.OpenDirectory("", dir);
      TCrashHook hook(stop_at, lose_unsynced);
      RunRound(db, round, true, &hook);
      parent.SendInt(hook.Events());
      return 0;
    });
    EXPECT_TRUE(child.Started());
    const int32_t counted = stop_at == 0 ? child.channel().ReceiveInt() : -1;
    if (events != nullptr) *events = counted;
    return child.Wait();
  }
};

TEST_F(JournalCrashTest, StopAfterEveryWriteOrFlushLeavesTheTransactionWholeOrAbsent) {
  constexpr int kRound = 4;  // inserts, rewrites blobs and deletes a row
  PrepareRounds(kRound - 1);
  int events = 0;
  ASSERT_EQ(CrashRound(kRound, 0, false, &events), 0);
  ASSERT_GT(events, 4);
  ASSERT_EQ(CheckedRound(EngineDir()), kRound);
  for (bool lose_unsynced : {false, true}) {
    for (int n = 1; n <= events; ++n) {
      SCOPED_TRACE("stopped after event " + std::to_string(n) +
                   (lose_unsynced ? ", unflushed writes lost" : ""));
      RestoreBase();
      ASSERT_EQ(CrashRound(kRound, n, lose_unsynced), kStoppedExit);
      // The commit point is the journal's removal, after the last flush.
      EXPECT_EQ(CheckedRound(EngineDir()), kRound - 1);
      EXPECT_TRUE(TablesSound(EngineDir(), kRoundTables));
      EXPECT_FALSE(JournalLeft());
    }
  }
}

TEST_F(JournalCrashTest, CheckReportsAHotJournalAndOpeningRollsItBack) {
  ASSERT_NO_FATAL_FAILURE(LeaveHotJournal());
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunFicha({"check", EngineDir(), "CRB"}, out, err), kFichaExitOk) << err.str();
  EXPECT_NE(out.str().find("hot journal"), std::string::npos) << out.str();
  EXPECT_FALSE(JournalLeft());
  EXPECT_EQ(CheckedRound(EngineDir()), 2);
}

// Tables this process keeps between statements (files open, caches full)
// meet the hot journal of a writer that died while they were closed: the
// next reads undo it and see the state from before its transaction.
TEST_F(JournalCrashTest, KeptTablesMeetingAHotJournalReadTheRolledBackState) {
  PrepareRounds(2);
  int events = 0;
  ASSERT_EQ(CrashRound(3, 0, false, &events), 0);
  RestoreBase();
  TDataSession session;
  TDataDirectory* db = session.OpenDirectory("", EngineDir());
  ASSERT_EQ(CheckedRound(db), 2);
  ASSERT_EQ(CrashRound(3, events - 2, false), kStoppedExit);
  ASSERT_TRUE(JournalLeft());
  EXPECT_EQ(CheckedRound(db), 2);
  EXPECT_FALSE(JournalLeft());
  // The journal's own writes done, nothing of the tables written yet.
  RestoreBase();
  ASSERT_EQ(CheckedRound(db), 2);
  ASSERT_EQ(CrashRound(3, 2, false), kStoppedExit);
  EXPECT_EQ(CheckedRound(db), 2);
  EXPECT_FALSE(JournalLeft());
  EXPECT_TRUE(TablesSound(EngineDir(), kRoundTables));
}

// Fails the N-th write (0: none) with the engine's write error.
class TFailingWrite : public TDiskEventHook {
 public:
  explicit TFailingWrite(int fail_at) : fail_at_(fail_at) {}
  void BeforeWrite(int, int64_t, int64_t) override {
    if (++writes_ == fail_at_) RaiseEngineError(FICHA_WRITEERR, "disk full");
  }
  void AfterWrite(int) override {}
  void AfterFlush(int) override {}
  int Writes() const { return writes_; }

 private:
  int fail_at_;
  int writes_ = 0;
};

TEST_F(JournalCrashTest, CommitWhoseWriteFailsPutsEveryTableBack) {
  PrepareRounds(2);
  int writes = 0;
  {
    TDataSession session;
    TFailingWrite count(0);
    RunRound(session.OpenDirectory("", EngineDir()), 3, true, &count);
    writes = count.Writes();
  }
  ASSERT_GT(writes, 3);
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " failed");
    RestoreBase();
    {
      TDataSession session;
      TFailingWrite fail(n);
      EXPECT_EQ(
          ErrorCodeOf([&] { RunRound(session.OpenDirectory("", EngineDir()), 3, true, &fail); }),
          FICHA_WRITEERR);
      SetDiskEventHook(nullptr);
      EXPECT_FALSE(JournalLeft());
    }
    EXPECT_EQ(CheckedRound(EngineDir()), 2);
    EXPECT_TRUE(TablesSound(EngineDir(), kRoundTables));
  }
}

// A writer that dies while it writes its journal has not touched a table:
// whatever part of the journal reached the disk, cut anywhere or with a
// damaged byte, must leave the tables as they were.
TEST_F(JournalCrashTest, JournalCutShortOrDamagedLeavesTheTablesAsTheyWere) {
  PrepareRounds(2);
  // Stopped after the journal's write and flush, before any table write.
  ASSERT_EQ(CrashRound(3, 2, false), kStoppedExit);
  ASSERT_TRUE(JournalLeft());
  const fs::path journal = dir_ / "CRA.JNL";
  ASSERT_TRUE(fs::exists(journal));
  std::string image;
  {
    std::ifstream in(journal, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(image.size(), 100u);
  fs::copy_file(journal, dir_ / "base" / "CRA.JNL");
  for (size_t cut = 0; cut <= image.size(); cut += 1 + cut / 8) {
    for (bool damaged : {false, true}) {
      SCOPED_TRACE("journal of " + std::to_string(cut) + " bytes" + (damaged ? ", damaged" : ""));
      RestoreBase();
      fs::remove(dir_ / "CRB.JNL");
      std::string part = image.substr(0, cut);
      if (damaged && !part.empty()) part[part.size() / 2] ^= 0x5A;
      {
        std::ofstream out(journal, std::ios::binary | std::ios::trunc);
        out << part;
      }
      EXPECT_EQ(CheckedRound(EngineDir()), 2);
      EXPECT_FALSE(JournalLeft());
    }
  }
  EXPECT_TRUE(TablesSound(EngineDir(), kRoundTables));
}

// A change outside a transaction, written at once (ForceBufferFlush), goes
// under a journal of its table's own.
TEST_F(JournalCrashTest, StopDuringAChangeOutsideATransactionLeavesItWholeOrAbsent) {
  PrepareRounds(3);
  const std::string dir = EngineDir();
  auto insert = [&](int stop_at, bool lose_unsynced) {
    ChildProcess child([&](Channel& parent) {
      TDataSession session;
      session.SetForceBufferFlush(true);
      TDataDirectory* db = session.OpenDirectory("", dir);
      auto cursor = OpenCursor(db, "CRA");
      std::vector<uint8_t> record = NewModRecord(*cursor, {77, "LONE", 5});
      PutBlobText(*cursor, kModNotes, record.data(), RoundText(77, "CRA"));
      TCrashHook hook(stop_at, lose_unsynced);
      SetDiskEventHook(&hook);
      cursor->InsertRecord(record.data(), false);
      SetDiskEventHook(nullptr);
      parent.SendInt(hook.Events());
      return 0;
    });
    EXPECT_TRUE(child.Started());
    const int32_t events = stop_at == 0 ? child.channel().ReceiveInt() : 0;
    EXPECT_EQ(child.Wait(), stop_at == 0 ? 0 : kStoppedExit);
    return events;
  };
  auto rows = [&] {
    TDataSession session;
    return TableRows(session.OpenDirectory("", dir), "CRA");
  };
  const auto before = rows();
  const int events = insert(0, false);
  auto after = before;
  after[77] = RoundText(77, "CRA") + "/5";
  ASSERT_EQ(rows(), after);
  ASSERT_GT(events, 2);
  for (bool lose_unsynced : {false, true}) {
    for (int n = 1; n <= events; ++n) {
      SCOPED_TRACE("stopped after event " + std::to_string(n) +
                   (lose_unsynced ? ", unflushed writes lost" : ""));
      RestoreBase();
      insert(n, lose_unsynced);
      const auto found = rows();
      EXPECT_TRUE(found == before || found == after) << found.size() << " rows";
      EXPECT_TRUE(TablesSound(dir, {"CRA"}));
      EXPECT_FALSE(JournalLeft());
    }
  }
}

// FICHA_KILL_RUNS sets the number of kills (4 by default).
TEST_F(JournalCrashTest, WritersKilledAtRandomMomentsLeaveWholeRounds) {
  const char* env = std::getenv("FICHA_KILL_RUNS");
  const int runs = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 4;
  CreateRoundTables(EngineDir());
  const std::string dir = EngineDir();
  std::mt19937 rng(20261213);
  int round = 0;
  int advanced = 0;
  int journals = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("kill " + std::to_string(run + 1));
    ChildProcess child([&](Channel& parent) {
      TDataSession session;
      TDataDirectory* db = session.OpenDirectory("", dir);
      // Both kinds of commit: flushed to the device or not.
      for (int r = parent.ReceiveInt() + 1;; ++r) {
        RunRound(db, r, r % 2 == 0, nullptr);
        parent.SendInt(r);
      }
      return 0;
    });
    ASSERT_TRUE(child.Started());
    child.channel().SendInt(round);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 80)(rng)));
    child.Kill();
    EXPECT_EQ(child.Wait(), -1);
    if (JournalLeft()) ++journals;
    int acknowledged = round;
    for (int32_t r; (r = child.channel().ReceiveInt(0)) > 0;) acknowledged = r;
    const int found = CheckedRound(dir);
    ASSERT_GE(found, 0);
    // Every acknowledged round stands; the one in progress is whole or absent.
    EXPECT_TRUE(found == acknowledged || found == acknowledged + 1)
        << found << " after acknowledged " << acknowledged;
    ASSERT_TRUE(TablesSound(dir, kRoundTables));
    if (found > round) ++advanced;
    round = found;
  }
  EXPECT_GT(advanced, 0);
  std::cout << "[          ] " << runs << " kills, " << journals
            << " of them leaving a journal; last round " << round << "\n";
}

// Stops at the first write of a recovery until the parent says so.
class TPauseHook : public TDiskEventHook {
 public:
  explicit TPauseHook(Channel& parent) : parent_(parent) {}
  void BeforeWrite(int, int64_t, int64_t) override {}
  void AfterWrite(int) override {
    if (paused_) return;
    paused_ = true;
    parent_.Send('w');
    if (!parent_.Expect('g')) _exit(5);
  }
  void AfterFlush(int) override {}

 private:
  Channel& parent_;
  bool paused_ = false;
};

TEST_F(JournalCrashTest, ReaderMeetingARecoveryWaitsAndReadsTheRecoveredState) {
  ASSERT_NO_FATAL_FAILURE(LeaveHotJournal());

  const std::string dir = EngineDir();
  ChildProcess recoverer([&](Channel& parent) {
    TPauseHook hook(parent);
    SetDiskEventHook(&hook);
    TDataSession session;
    TDataDirectory* db = session.OpenDirectory("", dir);
    OpenCursor(db, "CRB");
    SetDiskEventHook(nullptr);
    return 0;
  });
  ASSERT_TRUE(recoverer.Started());
  ASSERT_TRUE(recoverer.channel().Expect('w'));
  constexpr auto kHeld = std::chrono::milliseconds(300);
  std::thread release([&] {
    std::this_thread::sleep_for(kHeld);
    recoverer.channel().Send('g');
  });
  const auto start = std::chrono::steady_clock::now();
  const int found = CheckedRound(dir);
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  EXPECT_EQ(recoverer.Wait(), 0);
  EXPECT_EQ(found, 2);
  EXPECT_GE(waited, kHeld / 2);
  EXPECT_FALSE(JournalLeft());
  EXPECT_TRUE(TablesSound(dir, kRoundTables));
}

}  // namespace
}  // namespace ficha::testing
