// Sharing modes and byte-range locks between two processes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/ErrorCodes.h"
#include "lib/file/FileHandler.h"
#include "tests/lib/file/FileTestSupport.h"

namespace ficha {
namespace {

class CrossProcessTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    std::ofstream(OsPath("T.DAT"), std::ios::binary) << "table";
  }
  // A child that opens T.DAT (exclusively or not), reports, and holds it
  // until told to finish. Exit status 0 when its open succeeded.
  int HoldOpen(ChildProcess& self, bool exclusive) {
    TFileHandler h;
    h.SetName(Path("T.DAT"));
    h.SetExclusive(exclusive);
    int code = CodeOf([&] { h.OpenFile(); });
    self.Tell(code == 0 ? 'o' : 'e');
    self.Await();
    return code == 0 ? 0 : 1;
  }
};

TEST_F(CrossProcessTest, ExclusiveOpenIsRefusedWhileAnotherProcessHasTheFile) {
  ChildProcess child([&](ChildProcess& self) { return HoldOpen(self, false); });
  ASSERT_EQ(child.Await(), 'o');
  TFileHandler h;
  h.SetName(Path("T.DAT"));
  h.SetExclusive(true);
  EXPECT_EQ(CodeOf([&] { h.OpenFile(); }), FICHA_OSEACCES);
  // Create, delete and rename would pull the file from under the other user.
  EXPECT_EQ(CodeOf([&] { h.CreateNewFile(); }), FICHA_OSEACCES);
  EXPECT_EQ(CodeOf([&] { h.RemoveFile(); }), FICHA_OSEACCES);
  EXPECT_EQ(CodeOf([&] { h.RenameFile(Path("U.DAT")); }), FICHA_OSEACCES);
  TFileHandler shared;
  shared.SetName(Path("t.dat"));
  EXPECT_EQ(CodeOf([&] { shared.OpenFile(); }), 0);  // sharing is fine
  shared.CloseFile();
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_EQ(CodeOf([&] { h.OpenFile(); }), 0);  // once the other process is gone
  // And the content survived the refused create.
  char buf[5];
  EXPECT_EQ(h.ReadData(buf, 5, false), 5);
}

TEST_F(CrossProcessTest, SharedOpenIsRefusedWhileAnotherProcessHasItExclusively) {
  ChildProcess child([&](ChildProcess& self) { return HoldOpen(self, true); });
  ASSERT_EQ(child.Await(), 'o');
  TFileHandler h;
  h.SetName(Path("T.DAT"));
  EXPECT_EQ(CodeOf([&] { h.OpenFile(); }), FICHA_OSEACCES);
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_EQ(CodeOf([&] { h.OpenFile(); }), 0);
}

TEST_F(CrossProcessTest, ExclusiveOpenHereKeepsTheOtherProcessOut) {
  TFileHandler h;
  h.SetName(Path("T.DAT"));
  h.SetExclusive(true);
  // The child is started before the open so that it does not inherit it.
  ChildProcess child([&](ChildProcess& self) {
    self.Await();
    return HoldOpen(self, false);
  });
  h.OpenFile();
  child.Tell();
  EXPECT_EQ(child.Await(), 'e');
  child.Tell();
  EXPECT_EQ(child.Finish(), 1);
}

TEST_F(CrossProcessTest, ByteRangeLocksExcludeOtherProcessesUntilReleased) {
  const int64_t base = 4000000000LL;
  ChildProcess child([&](ChildProcess& self) {
    TFileHandler h;
    h.SetName(Path("T.DAT"));
    h.OpenFile();
    if (!h.LockRegion(base, 10)) return 2;
    self.Tell();  // locked
    self.Await();
    if (!h.UnlockRegion(base, 10)) return 3;
    self.Tell();  // unlocked
    self.Await();
    if (!h.LockRegion(base + 100, 1)) return 4;
    self.Tell();  // locked again, and exits holding it
    self.Await();
    return 0;
  });
  TFileHandler h;
  h.SetName(Path("T.DAT"));
  ASSERT_EQ(child.Await(), 'x');
  h.OpenFile();
  EXPECT_FALSE(h.LockRegion(base, 10));
  EXPECT_FALSE(h.LockRegion(base + 9, 1));
  EXPECT_FALSE(h.LockRegion(base - 1, 2));
  EXPECT_TRUE(h.LockRegion(base + 10, 1));  // next to it
  EXPECT_TRUE(h.UnlockRegion(base + 10, 1));
  child.Tell();
  ASSERT_EQ(child.Await(), 'x');
  EXPECT_TRUE(h.LockRegion(base, 10));
  EXPECT_TRUE(h.UnlockRegion(base, 10));
  child.Tell();
  ASSERT_EQ(child.Await(), 'x');
  EXPECT_FALSE(h.LockRegion(base + 100, 1));
  EXPECT_EQ(child.Finish(), 0);
  // The lock of a process that has ended is gone.
  EXPECT_TRUE(h.LockRegion(base + 100, 1));
}

// Many one-byte locks released with one call: the bytes between them were
// never held, so the other process finds exactly the kept locks still there,
// among them one that another handle of this process holds inside the span.
TEST_F(CrossProcessTest, RegionsReleasedTogetherLeaveOnlyTheOthersLocked) {
  const int64_t base = 4000000000LL;
  const int kBytes = 12;
  ChildProcess child([&](ChildProcess& self) {
    self.Await();
    TFileHandler h;
    h.SetName(Path("T.DAT"));
    h.OpenFile();
    // Bit i set: byte base + i is locked by the parent.
    int locked = 0;
    for (int i = 0; i < kBytes; ++i) {
      if (h.LockRegion(base + i, 1)) {
        h.UnlockRegion(base + i, 1);
      } else {
        locked |= 1 << i;
      }
    }
    self.Tell(static_cast<char>('A' + (locked & 0x3F)));
    self.Tell(static_cast<char>('A' + (locked >> 6)));
    return 0;
  });
  TFileHandler h;
  h.SetName(Path("T.DAT"));
  h.OpenFile();
  for (int64_t i : {1, 3, 4, 6, 9}) ASSERT_TRUE(h.LockRegion(base + i, 1));
  ASSERT_TRUE(h.LockRegion(base + 10, 2));
  TFileHandler other;
  other.SetName(Path("T.DAT"));
  other.OpenFile();
  ASSERT_TRUE(other.LockRegion(base + 5, 1));
  // A span that cuts through a held range releases nothing.
  EXPECT_EQ(h.UnlockRegionsWithin(base, base + 10), -1);
  EXPECT_EQ(h.UnlockRegionsWithin(base + 11, base + 20), -1);
  EXPECT_EQ(h.UnlockRegionsWithin(base + 5, base + 4), -1);
  EXPECT_EQ(h.UnlockRegionsWithin(base, base + 7), 4);
  EXPECT_EQ(h.UnlockRegionsWithin(base, base + 7), 0);
  child.Tell();
  const int low = child.Await() - 'A';
  const int high = child.Await() - 'A';
  EXPECT_EQ(low | (high << 6), (1 << 5) | (1 << 9) | (1 << 10) | (1 << 11));
  EXPECT_EQ(child.Finish(), 0);
  // The process's own table agrees: the released bytes can be taken again.
  EXPECT_TRUE(h.LockRegion(base + 3, 1));
  EXPECT_FALSE(h.LockRegion(base + 9, 1));
  EXPECT_FALSE(h.LockRegion(base + 5, 1));
  EXPECT_EQ(h.UnlockRegionsWithin(base, base + 11), 3);
  EXPECT_TRUE(other.UnlockRegion(base + 5, 1));
}

// One range taken over a handle's single locks, and given back except some
// bytes: the other process sees the whole span locked, then exactly the
// kept bytes; the range is refused while another handle or another process
// holds a byte of it, and the refusal changes nothing.
TEST_F(CrossProcessTest, RangeTakenOverSingleLocksAndGivenBackExceptKeptBytes) {
  const int64_t base = 4000000000LL;
  const int kBytes = 12;
  ChildProcess child([&](ChildProcess& self) {
    TFileHandler h;
    h.SetName(Path("T.DAT"));
    h.OpenFile();
    for (char c = self.Await(); c != 'q' && c != 0; c = self.Await()) {
      if (c == 'h') {
        self.Tell(h.LockRegion(base + 30, 1) ? 'o' : 'e');
        continue;
      }
      if (c == 'r') {
        self.Tell(h.UnlockRegion(base + 30, 1) ? 'o' : 'e');
        continue;
      }
      int locked = 0;  // bit i: byte base + i is held by the parent
      for (int i = 0; i < kBytes; ++i) {
        if (h.LockRegion(base + i, 1)) {
          h.UnlockRegion(base + i, 1);
        } else {
          locked |= 1 << i;
        }
      }
      self.Tell(static_cast<char>('A' + (locked & 0x3F)));
      self.Tell(static_cast<char>('A' + (locked >> 6)));  // above 127: read back unsigned
    }
    return 0;
  });
  auto probe = [&] {
    child.Tell('p');
    const int low = static_cast<unsigned char>(child.Await()) - 'A';
    const int high = static_cast<unsigned char>(child.Await()) - 'A';
    return low | (high << 6);
  };
  TFileHandler h;
  h.SetName(Path("T.DAT"));
  h.OpenFile();
  ASSERT_TRUE(h.LockRegion(base + 1, 1));
  ASSERT_TRUE(h.LockRegion(base + 5, 2));
  TFileHandler other;
  other.SetName(Path("T.DAT"));
  other.OpenFile();
  ASSERT_TRUE(other.LockRegion(base + 20, 1));
  EXPECT_FALSE(h.LockRegionOver(base, base + 25));      // another handle's byte inside
  EXPECT_FALSE(h.LockRegionOver(base + 6, base + 11));  // cuts [base + 5, base + 6]
  ASSERT_TRUE(h.LockRegionOver(base, base + kBytes - 1));
  EXPECT_EQ(probe(), (1 << kBytes) - 1);
  EXPECT_FALSE(h.LockRegion(base + 3, 1));
  EXPECT_FALSE(h.UnlockRegion(base + 1, 1));  // taken over by the range
  EXPECT_FALSE(h.UnlockRegionExcept(base, kBytes + 1, {}));
  EXPECT_FALSE(h.UnlockRegionExcept(base, kBytes, {base + kBytes}));
  ASSERT_TRUE(h.UnlockRegionExcept(base, kBytes, {base + 4, base + 9}));
  EXPECT_EQ(probe(), (1 << 4) | (1 << 9));
  EXPECT_TRUE(h.UnlockRegion(base + 9, 1));
  EXPECT_TRUE(h.UnlockRegion(base + 4, 1));
  EXPECT_EQ(probe(), 0);
  // Another process's byte inside the span.
  child.Tell('h');
  ASSERT_EQ(child.Await(), 'o');
  ASSERT_TRUE(h.LockRegion(base + 26, 1));
  EXPECT_FALSE(h.LockRegionOver(base + 25, base + 35));
  EXPECT_TRUE(h.UnlockRegion(base + 26, 1));
  child.Tell('r');
  ASSERT_EQ(child.Await(), 'o');
  EXPECT_TRUE(h.LockRegionOver(base + 25, base + 35));
  EXPECT_TRUE(h.UnlockRegion(base + 25, 11));
  child.Tell('q');
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_TRUE(other.UnlockRegion(base + 20, 1));
}

TEST_F(CrossProcessTest, TemporaryFileOpenedByTwoProcessesGoesWithTheLastClose) {
  ChildProcess child([&](ChildProcess& self) {
    TFileHandler h;
    h.SetName(Path("T.DAT"));
    h.SetTemporary(true);
    h.OpenFile();
    self.Tell();
    self.Await();
    h.CloseFile();
    return 0;
  });
  ASSERT_EQ(child.Await(), 'x');
  TFileHandler h;
  h.SetName(Path("T.DAT"));
  h.SetTemporary(true);
  h.OpenFile();
  h.CloseFile();
  EXPECT_TRUE(h.FileExists());  // still in use by the child
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_FALSE(h.FileExists());
}

}  // namespace
}  // namespace ficha
