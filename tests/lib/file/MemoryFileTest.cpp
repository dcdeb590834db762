/*
 * Tests the in-memory mode of TFileHandler: after PrepareMemory switches a handler to memory and
 * names it, the usual create, open, read, write, seek, rename, remove and lock calls act on a
 * buffer looked up by name, not on disk. Failures are checked through CodeOf, which yields the
 * error code a call raises. Several handlers given the same name reach one file but keep their own
 * positions. The tests therefore drive them in a strict order: create or open, work, close, then
 * rename or remove.
 */
#include "lib/file/MemoryFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/ErrorCodes.h"
#include "lib/file/FileHandler.h"
#include "lib/file/FileList.h"
#include "tests/lib/file/FileTestSupport.h"

namespace ficha {
namespace {

// In-memory files live for the whole test program: each test uses its own
// names.
std::string MemName(const std::string& name) {
  // The current test's name becomes a prefix, so "RW" in ReadWriteAtAndAcrossTheEnd becomes
  // "ReadWriteAtAndAcrossTheEnd.RW".
  return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." + name;
}

// Temporary defaults to false, so reusing a handler for a new name, as
// TemporaryFileIsDiscardedAtItsLastClose does, clears an earlier true.
void PrepareMemory(TFileHandler* h, const std::string& name, bool temporary = false) {
  h->SetInMemory(true);
  h->SetName(MemName(name));
  h->SetTemporary(temporary);
}

// A name never created is missing for every operation: open, remove and rename all report
// FICHA_OSENOENT.
TEST(MemoryFileTest, MissingFileRaises11010) {
  TFileHandler h;
  PrepareMemory(&h, "NONE");
  EXPECT_FALSE(h.FileExists());
  EXPECT_EQ(CodeOf([&] { h.OpenFile(); }), FICHA_OSENOENT);
  EXPECT_EQ(CodeOf([&] { h.RemoveFile(); }), FICHA_OSENOENT);
  EXPECT_EQ(CodeOf([&] { h.RenameFile("x"); }), FICHA_OSENOENT);
}

TEST(MemoryFileTest, ReadWriteAtAndAcrossTheEnd) {
  TFileHandler h;
  PrepareMemory(&h, "RW");
  h.CreateNewFile();
  h.WriteData("abcdef", 6);
  char buf[16] = {};
  h.SeekTo(0, 4);
  // From position 4 of a 6-byte file, a request for 10 bytes with the third argument true returns
  // the 2 bytes there. With false, as further down, a short read raises FICHA_READERR instead.
  EXPECT_EQ(h.ReadData(buf, 10, true), 2);  // across the end
  EXPECT_EQ(std::string(buf, 2), "ef");
  // Origin 1 with offset 0 reports the current position, which a short read advances only by the
  // bytes read: 4 + 2 = 6.
  EXPECT_EQ(h.SeekTo(1, 0), 6);  // moved to the end
  EXPECT_EQ(h.ReadData(buf, 1, true), 0);
  h.SeekTo(0, 9);
  EXPECT_EQ(h.ReadData(buf, 1, true), 0);  // past the end
  EXPECT_EQ(CodeOf([&] { h.ReadData(buf, 1, false); }), FICHA_READERR);
  // Writing past the end leaves zeros in the gap.
  h.SeekTo(0, 9);
  h.WriteData("Z", 1);
  EXPECT_EQ(h.GetFileSize(), 10);
  h.SeekTo(0, 0);
  ASSERT_EQ(h.ReadData(buf, 10, false), 10);
  // Bytes 6 to 8 were never written and read as zero; the size is 9 + 1 = 10.
  EXPECT_EQ(std::string(buf, 10), std::string("abcdef\0\0\0Z", 10));
  // A write of 0 bytes truncates; growing again shows zeros, not old bytes.
  h.SeekTo(0, 2);
  // A zero-byte write sets the size to the current position. At 2 it cuts the file, and at 5 it
  // regrows it, with bytes 2 to 4 reading as zeros although they once held "cde".
  h.WriteData(nullptr, 0);
  EXPECT_EQ(h.GetFileSize(), 2);
  h.SeekTo(0, 5);
  h.WriteData(nullptr, 0);
  EXPECT_EQ(h.GetFileSize(), 5);
  h.SeekTo(0, 0);
  ASSERT_EQ(h.ReadData(buf, 5, false), 5);
  EXPECT_EQ(std::string(buf, 5), std::string("ab\0\0\0", 5));
}

// A count far beyond the end (up to the largest one) reads what is there.
TEST(MemoryFileTest, HugeCountsStopAtTheEnd) {
  TFileHandler h;
  PrepareMemory(&h, "HUGE");
  h.CreateNewFile();
  h.WriteData("abcdef", 6);
  char buf[8] = {};
  h.SeekTo(0, 1);
  // INT64_MAX from position 1 is clipped to the 5 remaining bytes, so the 8-byte buffer is enough.
  EXPECT_EQ(h.ReadData(buf, INT64_MAX, true), 5);
  EXPECT_EQ(std::string(buf, 5), "bcdef");
  EXPECT_EQ(h.SeekTo(1, 0), 6);
  // A write that cannot be held is refused, and the file is unchanged.
  h.SeekTo(0, INT64_MAX - 10);
  // Near INT64_MAX, both a 1-byte write and a zero-byte resize are refused, and the size stays 6.
  EXPECT_EQ(CodeOf([&] { h.WriteData("x", 1); }), FICHA_WRITEERR);
  EXPECT_EQ(CodeOf([&] { h.WriteData(nullptr, 0); }), FICHA_WRITEERR);
  EXPECT_EQ(h.GetFileSize(), 6);
}

TEST(MemoryFileTest, BufferGrowsInSteps) {
  TFileHandler h;
  PrepareMemory(&h, "GROW");
  h.CreateNewFile();
  auto* file = static_cast<TMemoryFile*>(h.File());
  // A new file holds no buffer. The first byte allocates a 4096-byte step, and a write at offset
  // 4096 needs 4097 bytes, so capacity moves to the next step, 8192.
  EXPECT_EQ(file->Capacity(), 0);
  h.WriteData("x", 1);
  EXPECT_EQ(file->Capacity(), 4096);
  h.SeekTo(0, 4096);
  h.WriteData("x", 1);
  EXPECT_EQ(file->Capacity(), 8192);
  h.SeekTo(0, 100);
  h.WriteData(nullptr, 0);
  EXPECT_EQ(file->Capacity(), 8192);  // never shrinks ...
  h.SeekTo(0, 0);
  h.WriteData(nullptr, 0);
  EXPECT_EQ(file->Capacity(), 0);  // ... except when emptied
}

// Two handlers on one name share content but not position: b reads from 0 while a stays at 10.
TEST(MemoryFileTest, HandlesKeepTheirOwnPositions) {
  TFileHandler a, b;
  PrepareMemory(&a, "POS");
  PrepareMemory(&b, "POS");
  a.CreateNewFile();
  a.WriteData("0123456789", 10);
  // Closing first matters because a created file is in exclusive use, so b could not open it
  // otherwise.
  a.CloseFile();
  a.OpenFile();
  a.SeekTo(0, 10);
  b.OpenFile();
  char c;
  b.ReadData(&c, 1, false);
  EXPECT_EQ(c, '0');
  EXPECT_EQ(a.SeekTo(1, 0), 10);
}

// Content stays after the last close and across a rename. Only RemoveFile discards it, and removal
// is refused with FICHA_OSEACCES while a handle is open.
TEST(MemoryFileTest, ContentOutlivesTheLastCloseUntilDeleted) {
  TFileHandler h;
  PrepareMemory(&h, "KEEP");
  h.CreateNewFile();
  h.WriteData("kept", 4);
  h.CloseFile();
  EXPECT_TRUE(h.FileExists());
  h.OpenFile();
  char buf[4];
  ASSERT_EQ(h.ReadData(buf, 4, false), 4);
  EXPECT_EQ(std::string(buf, 4), "kept");
  EXPECT_EQ(CodeOf([&] { h.RemoveFile(); }), FICHA_OSEACCES);  // still open
  h.CloseFile();
  // The handler takes the new name, so the following FileExists and RemoveFile act on KEPT2.
  h.RenameFile(MemName("KEPT2"));
  EXPECT_TRUE(h.FileExists());
  h.RemoveFile();
  EXPECT_FALSE(h.FileExists());
  EXPECT_EQ(CodeOf([&] { h.OpenFile(); }), FICHA_OSENOENT);
}

// A temporary file disappears when its last handle closes. For TMP2, a opens it with the flag set
// and b without; the file survives a's close but not b's.
TEST(MemoryFileTest, TemporaryFileIsDiscardedAtItsLastClose) {
  TFileHandler a, b;
  PrepareMemory(&a, "TMP", /*temporary=*/true);
  a.CreateNewFile();
  a.CloseFile();
  EXPECT_FALSE(a.FileExists());

  PrepareMemory(&a, "TMP2");
  a.CreateNewFile();
  a.CloseFile();
  a.SetTemporary(true);  // the first open without handles decides
  a.OpenFile();
  PrepareMemory(&b, "TMP2");
  b.OpenFile();
  a.CloseFile();
  EXPECT_TRUE(b.FileExists());
  b.CloseFile();
  EXPECT_FALSE(b.FileExists());
}

// Names are found again whatever their case (Windows-1252 letters folded),
// surrounding blanks and kind of slash.
TEST(MemoryFileTest, NamesMatchAcrossCaseBlanksAndSlashes) {
  struct Case {
    const char* created;
    const char* opened;
    bool found;
  };
  const Case cases[] = {
      {"dir/Tab.DAT", "DIR/tab.dat", true},
      {"dir/Tab.DAT", "dir\\TAB.dat", true},
      {"dir/\xC7\xC3O.DAT", "dir/\xE7\xE3o.dat", true},  // accented capitals
      {"dir/\x8A\x9F.DAT", "dir/\x9A\xFF.DAT", true},
      {"dir/Tab.DAT", "dir/Tab.DA", false},
      {"dir/Tab.DAT", "dir/Tab.DATX", false},
      {"dir/Tab.DAT", "dir_Tab.DAT", false},
      {"dir/\xD7.DAT", "dir/\xF7.DAT", false},  // signs are not letters
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened);
    // The numeric prefix keeps each case's names apart from earlier ones, and the opened name also
    // gets blanks around it.
    const std::string prefix = std::to_string(n++) + ".";
    const std::string opened = "  " + MemName(prefix + c.opened) + " ";
    // SameName gives the rule directly, and FileExists on a second handler must agree with it.
    EXPECT_EQ(TFileList::SameName(opened, MemName(prefix + c.created)), c.found);
    TFileHandler made;
    PrepareMemory(&made, prefix + c.created);
    made.CreateNewFile();
    TFileHandler other;
    other.SetInMemory(true);
    other.SetName(opened);
    EXPECT_EQ(other.FileExists(), c.found);
    // Removal needs the handle closed first.
    made.CloseFile();
    made.RemoveFile();
  }
}

// In-memory and disk names are separate: a disk handler with the identical name sees no file.
TEST(MemoryFileTest, DistinctFromTheDiskFileOfTheSameName) {
  TFileHandler mem;
  PrepareMemory(&mem, "SAME");
  mem.CreateNewFile();
  TFileHandler disk;
  disk.SetName(mem.Name());
  EXPECT_FALSE(disk.FileExists());
  EXPECT_EQ(CodeOf([&] { disk.OpenFile(); }), FICHA_OSENOENT);
}

TEST(MemoryFileTest, ExclusiveRulesAndRenameTargets) {
  TFileHandler a, b, c;
  PrepareMemory(&a, "EX");
  PrepareMemory(&b, "EX");
  a.CreateNewFile();  // a created file is in exclusive use
  EXPECT_EQ(CodeOf([&] { b.OpenFile(); }), FICHA_OSEACCES);
  a.CloseFile();
  b.OpenFile();
  // Once exclusive, a's open is refused while b still holds the file.
  a.SetExclusive(true);
  EXPECT_EQ(CodeOf([&] { a.OpenFile(); }), FICHA_OSEACCES);
  b.CloseFile();
  // Renaming onto another in-memory file would hide one of them.
  PrepareMemory(&c, "OTHER");
  c.CreateNewFile();
  c.CloseFile();
  // Renaming onto the existing memory file OTHER must fail with a nonzero code and leave a's name
  // unchanged.
  EXPECT_NE(CodeOf([&] { a.RenameFile(c.Name()); }), 0);
  EXPECT_EQ(a.Name(), MemName("EX"));
}

// Locks are kept per file. A range conflicts with any overlapping range, even when the same handle
// locks it twice, while touching ranges do not conflict. Unlocking needs the exact offset and
// length that were locked, and once a releases [100, 109], b can take it.
TEST(MemoryFileTest, EmulatedLocks) {
  TFileHandler a, b;
  PrepareMemory(&a, "LOCK");
  PrepareMemory(&b, "LOCK");
  a.CreateNewFile();
  a.CloseFile();
  a.OpenFile();
  b.OpenFile();
  struct Case {
    TFileHandler* h;
    bool lock;
    int64_t offset, length;
    bool ok;
  };
  const Case cases[] = {
      {&a, true, 100, 10, true},  {&a, true, 100, 10, false},   // same handle
      {&b, true, 105, 1, false},  {&b, true, 90, 11, false},    // overlaps
      {&b, true, 110, 1, true},   {&b, true, 90, 10, true},     // adjacent
      {&a, false, 100, 5, false}, {&a, false, 101, 10, false},  // not exact
      {&a, false, 100, 10, true}, {&a, false, 100, 10, false}, {&b, true, 100, 10, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    bool got = c.lock ? c.h->LockRegion(c.offset, c.length) : c.h->UnlockRegion(c.offset, c.length);
    EXPECT_EQ(got, c.ok) << "case " << i;
  }
  // Held now: [90, 99], [100, 109] and [110, 110].
  EXPECT_EQ(b.UnlockRegionsWithin(95, 120), -1);  // cuts [90, 99]
  // From 100, both of b's remaining regions lie wholly inside, so 2 are freed. Afterwards a can
  // lock 105 but not 99, which b still holds because the refused call above released nothing.
  EXPECT_EQ(b.UnlockRegionsWithin(100, 120), 2);
  EXPECT_TRUE(a.LockRegion(105, 1));
  EXPECT_FALSE(a.LockRegion(99, 1));
}

}  // namespace
}  // namespace ficha
