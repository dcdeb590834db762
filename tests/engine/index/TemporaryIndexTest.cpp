// Temporary index slots beside persistent ones, and headers whose counts or
// temporary bytes are damaged.
#include <gtest/gtest.h>

#include <climits>

#include "IndexTestUtil.h"
#include "common/ErrorCodes.h"
#include "engine/index/IndexChecker.h"

namespace ficha {
namespace {

class TemporaryIndexTest : public IndexFileFixture {
 protected:
  void SetUp() override {
    IndexFileFixture::SetUp();
    owner_.private_directory = "tmpdir\\";
    file_->DefinePrimaryIndex(Def("", 10));
  }

  static TIndexDef Temporary(const std::string& name) {
    TIndexDef def = Def(name, 10);
    def.temporary = true;
    return def;
  }
  void Fill(int index, int count, int first = 0) {
    for (int v = first; v < first + count; ++v) file_->InsertKey(index, Key(v, 10).data(), v + 1);
  }
  void Reopen() {
    file_->FlushBuffers(true, false, true);
    file_->CloseFile();
    file_->OpenFile();
  }
  void ExpectSound() {
    const TIndexCheckResult result = TIndexChecker(file_.get()).CheckFile();
    EXPECT_TRUE(result.Ok()) << (result.problems.empty() ? "" : result.problems[0]);
  }
};

// A header counting more secondary indexes than exist, with a slot marked
// temporary, is refused; the refused header drives no cleanup.
TEST_F(TemporaryIndexTest, DamagedCountWithTemporarySlotIsRefusedCleanly) {
  for (uint8_t count : {33, 255}) {
    SCOPED_TRACE(count);
    const std::string name = name_ + std::to_string(count);
    {
      TIndexFile made(&owner_);
      made.SetInMemory(true);
      made.SetName(name);
      made.CreateNewFile();
      made.AddSecondaryIndex(Def("A", 10));
      made.FlushBuffers(true, false, true);
      std::vector<uint8_t> header(kIndexHeaderSize);
      made.BeginAccess();
      made.SeekTo(0, 0);
      made.ReadData(header.data(), kIndexHeaderSize, false);
      header[13] = count;
      header[14 + 120 * 1 + 101] = 1;
      made.SeekTo(0, 0);
      made.WriteData(header.data(), kIndexHeaderSize);
      made.EndAccess();
    }
    TIndexFile file(&owner_);
    file.SetInMemory(true);
    file.SetName(name);
    EXPECT_EQ(CodeOf([&] { file.OpenFile(); }), FICHA_HEADERCORRUPT);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.SecondaryCount(), 0);
    file.CloseFile();  // and once more in the destructor
  }
}

// A next page number below 1 is refused at open: page counts are derived
// from it.
TEST_F(TemporaryIndexTest, NextPageNumberBelowOneIsRefusedAtOpen) {
  Reopen();
  std::vector<uint8_t> header = RawPage(0);
  PutI32(header.data() + 9, INT32_MIN);
  WriteRawPage(0, header);
  file_->CloseFile();
  EXPECT_EQ(CodeOf([&] { file_->OpenFile(); }), FICHA_HEADERCORRUPT);
  EXPECT_FALSE(file_->IsOpen());
}

// A count of 31 or 32 is accepted at open, but never makes the system slots
// secondary ones.
TEST_F(TemporaryIndexTest, SecondaryCountIsBoundedToTheSecondarySlots) {
  Reopen();
  std::vector<uint8_t> header = RawPage(0);
  header[13] = 32;
  header[14 + 120 * 30 + 101] = 1;
  WriteRawPage(0, header);
  file_->CloseFile();
  file_->OpenFile();
  EXPECT_EQ(file_->SecondaryCount(), 30);
  EXPECT_EQ(CodeOf([&] { file_->ValidateIndexHeader(); }), FICHA_HEADERCORRUPT);
  EXPECT_EQ(CodeOf([&] { file_->RemoveIndex(1); }), FICHA_HEADERCORRUPT);
  file_->CloseFile();
}

// After a temporary index goes, a persistent index added in its slot starts
// from the file's own free chain and cache: none of the temporary file's
// pages reach the table's file.
TEST_F(TemporaryIndexTest, PersistentIndexAfterRemovedTemporaryOneKeepsTheFileSound) {
  Fill(0, 600);
  file_->AddSecondaryIndex(Temporary("T"));
  Fill(1, 2000);
  for (int v = 0; v < 1500; ++v) file_->DeleteKey(1, Key(static_cast<uint32_t>(v), 10).data());
  file_->FreeIndexPages(1);
  file_->RemoveIndex(1);
  file_->AddSecondaryIndex(Def("B", 10));
  EXPECT_EQ(file_->FirstFreePage(1), 0);
  Fill(1, 600, 1000);
  Reopen();
  EXPECT_EQ(file_->SecondaryCount(), 1);
  EXPECT_EQ(file_->KeyCount(0), 600);
  EXPECT_EQ(file_->KeyCount(1), 600);
  ExpectSound();
}

// The header written after a temporary index was removed still counts every
// persistent index.
TEST_F(TemporaryIndexTest, HeaderAfterRemovingATemporaryIndexKeepsThePersistentOnes) {
  file_->AddSecondaryIndex(Def("A", 10));
  Fill(1, 10);
  file_->AddSecondaryIndex(Temporary("T"));
  Fill(2, 10);
  file_->FreeIndexPages(2);
  file_->RemoveIndex(2);
  Reopen();
  EXPECT_EQ(file_->SecondaryCount(), 1);
  EXPECT_EQ(file_->IndexNumber("A"), 1);
  EXPECT_EQ(file_->KeyCount(1), 10);
  EXPECT_EQ(RawPage(0)[13], 1);
  ExpectSound();
}

// The free chain an index left in a slot survives a temporary index that
// uses the slot for a while: the header keeps it, and the next persistent
// index there takes its pages before the file grows.
TEST_F(TemporaryIndexTest, FreeChainUnderATemporarySlotIsKept) {
  file_->AddSecondaryIndex(Def("OLD", 10));
  Fill(1, 1000);
  file_->FreeIndexPages(1);
  const int32_t chain = file_->FirstFreePage(1);
  ASSERT_NE(chain, 0);
  file_->RemoveIndex(1);
  file_->FlushBuffers(true, false, true);
  const int32_t pages = file_->NextPageNumber();

  file_->AddSecondaryIndex(Temporary("T"));
  EXPECT_EQ(file_->FirstFreePage(1), 0);  // its pages come from its own file
  Fill(1, 300);
  file_->FlushBuffers(true, false, true);
  EXPECT_EQ(GetI32(RawPage(0).data() + 14 + 120 + 90), chain);
  file_->FreeIndexPages(1);
  file_->RemoveIndex(1);

  file_->AddSecondaryIndex(Def("NEW", 10));
  EXPECT_EQ(file_->FirstFreePage(1), chain);
  Fill(1, 1000);
  EXPECT_EQ(file_->NextPageNumber(), pages);
  Reopen();
  EXPECT_EQ(file_->KeyCount(1), 1000);
  ExpectSound();
}

// The same when the slot is still temporary at close and when persistent
// indexes come and go around it.
TEST_F(TemporaryIndexTest, PersistentChangesAroundATemporaryIndex) {
  file_->AddSecondaryIndex(Def("A", 10));
  Fill(1, 700);
  file_->AddSecondaryIndex(Temporary("T"));
  Fill(2, 500);
  file_->FreeIndexPages(1);
  const int32_t chain = file_->FirstFreePage(1);
  file_->RemoveIndex(1);  // T moves to slot 1, A's bytes wait under it
  EXPECT_EQ(file_->IndexNumber("T"), 1);
  EXPECT_EQ(file_->KeyCount(1), 500);
  file_->FlushBuffers(true, false, true);
  EXPECT_EQ(RawPage(0)[13], 0);
  EXPECT_EQ(GetI32(RawPage(0).data() + 14 + 120 + 90), chain);
  file_->AddSecondaryIndex(Def("B", 10));  // takes A's place and its pages
  EXPECT_EQ(file_->IndexNumber("B"), 1);
  EXPECT_EQ(file_->IndexNumber("T"), 2);
  EXPECT_EQ(file_->FirstFreePage(1), chain);
  Fill(1, 200);
  EXPECT_EQ(file_->KeyCount(2), 500);
  Reopen();
  EXPECT_EQ(file_->SecondaryCount(), 1);
  EXPECT_EQ(file_->IndexNumber("B"), 1);
  EXPECT_EQ(file_->KeyCount(1), 200);
  ExpectSound();
}

// A temporary byte stored in the file belongs to no temporary index: the
// slot is used as the persistent index it is, and the next header write
// keeps it.
TEST_F(TemporaryIndexTest, TemporaryByteInTheFileDoesNotHideTheIndex) {
  file_->AddSecondaryIndex(Def("A", 10));
  file_->AddSecondaryIndex(Def("B", 10));
  Fill(1, 400);
  Fill(2, 400);
  Reopen();
  std::vector<uint8_t> header = RawPage(0);
  header[14 + 120 * 1 + 101] = 1;
  WriteRawPage(0, header);
  file_->CloseFile();
  file_->OpenFile();
  EXPECT_EQ(file_->TemporaryFlagsInFile(), std::vector<int>{1});
  EXPECT_FALSE(file_->IndexDefinition(1).temporary);
  EXPECT_EQ(file_->KeyCount(1), 400);
  ExpectSound();
  file_->InsertKey(2, Key(5000, 10).data(), 5000);
  Reopen();
  EXPECT_EQ(file_->SecondaryCount(), 2);
  EXPECT_EQ(file_->IndexNumber("A"), 1);
  EXPECT_EQ(file_->IndexNumber("B"), 2);
  EXPECT_EQ(file_->KeyCount(2), 401);
  EXPECT_TRUE(file_->TemporaryFlagsInFile().empty());
  ExpectSound();
}

}  // namespace
}  // namespace ficha
