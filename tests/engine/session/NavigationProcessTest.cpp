// Navigation while another program changes the table: the other program is
// a forked child process with its own session, deleting and inserting
// records on command.
#include "tests/engine/session/ChildProcess.h"
#include "tests/engine/session/NavigationFixture.h"

namespace ficha::testing {
namespace {

class NavigationProcessTest : public NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    CreateNavTable("NAV", 500);
    const std::string dir = EngineDir();
    child_ = std::make_unique<ChildProcess>([dir](Channel& parent) {
      TDataSession session;
      TDataDirectory* db = session.OpenDirectory("", dir);
      auto cursor = OpenCursor(db, "NAV");
      for (;;) {
        const char command = parent.Receive();
        if (command == 'd') {
          DeleteNavRow(*cursor, parent.ReceiveInt());
          parent.Send('D');
        } else if (command == 'i') {
          const int32_t id = parent.ReceiveInt();
          parent.SendInt(InsertNavRow(*cursor, {id, "new", 1}));
        } else {
          return command == 'q' ? 0 : 1;
        }
      }
    });
    ASSERT_TRUE(child_->Started());
  }
  void TearDown() override {
    if (child_ && child_->Started()) {
      child_->channel().Send('q');
      EXPECT_EQ(child_->Wait(), 0);
    }
    NavigationTest::TearDown();
  }
  void DeleteElsewhere(int32_t record) {
    child_->channel().Send('d');
    child_->channel().SendInt(record);
    ASSERT_TRUE(child_->channel().Expect('D'));
  }
  int32_t InsertElsewhere(int32_t id) {
    child_->channel().Send('i');
    child_->channel().SendInt(id);
    return child_->channel().ReceiveInt();
  }
  int32_t CurrentId() { return ReadNavRow(cursor_->Fields(), record_.data()).id; }

  std::unique_ptr<ChildProcess> child_;
};

// With strict change detection every navigation compares the headers first.
TEST_F(NavigationProcessTest, DeletedRecordUnderTheCursorIsSteppedOver) {
  OpenNav("NAV", true);
  for (int slot : {0, 255}) {
    SCOPED_TRACE(slot);
    cursor_->SetIndexByNumber(slot);
    const int32_t here = slot == 0 ? 100 : 200;
    TBookmark bookmark(4);
    PutI32(bookmark.data(), here);
    if (slot == 0) {
      std::vector<uint8_t> key(record_.size(), 0);
      FillNavRecord(cursor_->Fields(), {3 * here, "", 0}, key.data());
      ASSERT_TRUE(cursor_->FindKey(key.data(), false, record_.data()));
    } else {
      ASSERT_TRUE(cursor_->GotoBookmark(bookmark, false));
    }
    ASSERT_EQ(cursor_->RecordNumber(), here);
    DeleteElsewhere(here);
    ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
    EXPECT_EQ(cursor_->RecordNumber(), here + 1);
    ASSERT_EQ(cursor_->GetPrior(record_.data()), 0);
    EXPECT_EQ(cursor_->RecordNumber(), here - 1);
    // Standing on the predecessor, the deletion of the successor of the gap
    // is stepped over too.
    DeleteElsewhere(here + 1);
    ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
    EXPECT_EQ(cursor_->RecordNumber(), here + 2);
  }
  EXPECT_EQ(cursor_->RecordCount(), 496);
}

TEST_F(NavigationProcessTest, InsertedRecordAppearsInItsPlace) {
  OpenNav("NAV", true);
  ASSERT_TRUE(cursor_->SetToSequenceNumber(99));
  ASSERT_EQ(cursor_->GetCurrent(record_.data()), 0);
  EXPECT_EQ(CurrentId(), 297);
  const int32_t added = InsertElsewhere(298);
  EXPECT_EQ(added, 501);
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  EXPECT_EQ(cursor_->RecordNumber(), added);
  EXPECT_EQ(CurrentId(), 298);
  EXPECT_EQ(cursor_->SequenceNumber(), 100);
  EXPECT_EQ(cursor_->RecordCount(), 501);
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  EXPECT_EQ(CurrentId(), 300);
  // In record-number order it is the last record.
  cursor_->SetIndexByNumber(TDataCursor::kNoIndex);
  cursor_->SetToEnd();
  ASSERT_EQ(cursor_->GetPrior(record_.data()), 0);
  EXPECT_EQ(cursor_->RecordNumber(), added);
  // A slot deleted and reused elsewhere carries its new record.
  DeleteElsewhere(3);
  EXPECT_EQ(InsertElsewhere(1), 3);
  cursor_->SetIndexByNumber(0);
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  EXPECT_EQ(cursor_->RecordNumber(), 3);
  EXPECT_EQ(CurrentId(), 1);
}

// Without strict detection the cached pages keep the old state until a
// disk read or Refresh takes the read lock and finds the change.
TEST_F(NavigationProcessTest, RefreshFindsAnotherProgramsChange) {
  OpenNav("NAV", false);
  ASSERT_TRUE(cursor_->SetToSequenceNumber(250));
  const int64_t repositioned = cursor_->RepositionCount();
  DeleteElsewhere(250);
  cursor_->Refresh();
  EXPECT_EQ(cursor_->RepositionCount(), repositioned + 1);
  EXPECT_FALSE(cursor_->Table()->ReadLockHeld());
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  EXPECT_EQ(cursor_->RecordNumber(), 251);
  EXPECT_EQ(cursor_->RecordCount(), 499);
}

// Without strict detection the change shows at the first disk read: the
// walk that meets it starts again from its position and leaves the deleted
// record out.
TEST_F(NavigationProcessTest, DiskReadFindsTheChangeInTheMiddleOfAWalk) {
  OpenNav("NAV", false);
  for (int slot : {255, 0}) {
    SCOPED_TRACE(slot);
    cursor_->SetIndexByNumber(slot);
    ASSERT_TRUE(cursor_->SetToSequenceNumber(100));
    const int32_t start = cursor_->RecordNumber();
    // Beyond the records read with this one.
    const int32_t gone = start + (slot == 0 ? 350 : 300);
    const int64_t repositioned = cursor_->RepositionCount();
    DeleteElsewhere(gone);
    std::vector<int32_t> seen;
    while (cursor_->GetNext(record_.data()) == 0) seen.push_back(cursor_->RecordNumber());
    EXPECT_EQ(std::find(seen.begin(), seen.end(), gone), seen.end());
    EXPECT_EQ(seen.front(), start + 1);
    EXPECT_GT(cursor_->RepositionCount(), repositioned);
    EXPECT_FALSE(cursor_->Table()->ReadLockHeld());
  }
  EXPECT_EQ(cursor_->RecordCount(), 498);  // both deletions
}

// An edit that starts locks the record and finds it changed by the other
// program since the caller read it.
TEST_F(NavigationProcessTest, EditOfARecordDeletedElsewhereFails) {
  OpenNav("NAV", false);
  ASSERT_TRUE(cursor_->SetToSequenceNumber(10));
  std::vector<uint8_t> held = record_;
  ASSERT_EQ(cursor_->GetCurrent(held.data()), 0);
  ASSERT_EQ(cursor_->GetCurrent(held.data(), true), 0);
  EXPECT_EQ(cursor_->LockedRecord(), 10);
  cursor_->CursorUnlockRecord(0);
  DeleteElsewhere(10);
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->GetCurrent(held.data(), true); }), FICHA_KEYORRECDELETED);
  EXPECT_EQ(cursor_->LockedRecord(), 0);
  EXPECT_FALSE(cursor_->Table()->LockedRecords().IsMember(10));
  EXPECT_FALSE(cursor_->Table()->ReadLockHeld());
}

}  // namespace
}  // namespace ficha::testing
