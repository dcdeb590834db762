// Page images byte for byte: the entry layout of inner pages (with and
// without counts) and of leaves in each compression, written and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IndexTestUtil.h"
#include "engine/index/Page.h"

namespace ficha {
namespace {

using Bytes = std::vector<uint8_t>;

// One byte-for-byte case: the page type and format settings, the 8-byte keys inserted in order as
// entries 1, 2, …, and the exact entry bytes expected after the 13-byte page header.
struct PageImageCase {
  const char* what;
  uint8_t type;
  // 0 is no compression; the leaf cases use 1 for duplicate leading bytes (P), 2 for trailing
  // bytes (T) and 3 for both, as their names show.
  int compression;
  bool unique;
  // Set only on the inner case whose expected entries are 12 bytes each (key plus record), with no
  // 4-byte count after them.
  bool no_counts;
  std::vector<Bytes> keys;  // 8-byte keys, in order
  Bytes entries;            // the expected entry bytes after the page header
};

// Records 7, 9, 11 for the entries; counts 100, 200, 300 for inner pages.
const PageImageCase kCases[] = {
    {"uncompressed leaf",
     kPageRootLeaf,
     0,
     true,
     false,
     {{0x41, 0x42, 0x43, 0, 0, 0, 0, 0}, {0x41, 0x42, 0x44, 0x45, 0, 0, 0, 0}},
     {0x41, 0x42, 0x43, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0x41, 0x42, 0x44, 0x45, 0, 0, 0, 0, 9, 0, 0, 0}},
    {"inner page with counts",
     kPageRootInner,
     0,
     true,
     false,
     {{0x41, 0x42, 0x43, 0, 0, 0, 0, 0}, {0x41, 0x42, 0x44, 0x45, 0, 0, 0, 0}},
     {0x41, 0x42, 0x43, 0,    0, 0, 0, 0, 7, 0, 0, 0, 100, 0, 0, 0,
      0x41, 0x42, 0x44, 0x45, 0, 0, 0, 0, 9, 0, 0, 0, 200, 0, 0, 0}},
    {"inner page without counts (compressed index)",
     kPageInner,
     3,
     true,
     true,
     {{0x41, 0x42, 0x43, 0, 0, 0, 0, 0}, {0x41, 0x42, 0x44, 0x45, 0, 0, 0, 0}},
     {0x41, 0x42, 0x43, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0x41, 0x42, 0x44, 0x45, 0, 0, 0, 0, 9, 0, 0, 0}},
    {"duplicate bytes, unique",
     kPageLeaf,
     1,
     true,
     false,
     {{0x41, 0x42, 0x43, 0, 0, 0, 0, 0}, {0x41, 0x42, 0x44, 0x45, 0, 0, 0, 0}},
     {0, 0x41, 0x42, 0x43, 0, 0, 0, 0, 0, 7, 0, 0, 0,  // first entry: P = 0, whole key
      2, 0x44, 0x45, 0,    0, 0, 0, 9, 0, 0, 0}},      // P = 2
    {"trailing bytes, unique",
     kPageLeaf,
     2,
     true,
     false,
     {{0x41, 0x42, 0x43, 0, 0, 0, 0, 0}, {0x41, 0x42, 0x44, 0x45, 0, 0, 0, 0}},
     {5, 0x41, 0x42, 0x43, 7, 0, 0, 0,          // T = 5
      4, 0x41, 0x42, 0x44, 0x45, 9, 0, 0, 0}},  // T = 4
    {"both, unique",
     kPageLeaf,
     3,
     true,
     false,
     {{0x41, 0x42, 0x43, 0, 0, 0, 0, 0}, {0x41, 0x42, 0x44, 0x45, 0, 0, 0, 0}},
     {0, 5, 0x41, 0x42, 0x43, 7, 0, 0, 0,  // P = 0, T = 5
      2, 4, 0x44, 0x45, 9, 0, 0, 0}},      // P = 2, T = 4
    {"duplicate bytes, non-unique",
     kPageLeaf,
     1,
     false,
     false,
     {{0x41, 0, 0, 0, 0x80, 0, 0, 1},
      {0x41, 0x42, 0, 0, 0x80, 0, 0, 2},
      {0x41, 0x42, 0, 0, 0x80, 0, 0, 3}},
     {0, 0x41, 0,  0, 0,    0x80, 0, 0, 1, 7, 0, 0, 0,  // P = 0
      1, 0x42, 0,  0, 0x80, 0,    0, 2, 9, 0, 0, 0,     // P = 1
      7, 3,    11, 0, 0,    0}},                        // P = 7 reaches into the suffix
    {"trailing bytes, non-unique: zeros before the row identifier",
     kPageLeaf,
     2,
     false,
     false,
     {{0x41, 0, 0, 0, 0x80, 0, 0, 1},
      {0x41, 0x42, 0, 0, 0x80, 0, 0, 2},
      {0x41, 0x42, 0, 0, 0x80, 0, 0, 3}},
     {3, 0x41, 0x80, 0,    0, 1, 7, 0,  0, 0,       // T = 3, suffix kept
      2, 0x41, 0x42, 0x80, 0, 0, 2, 9,  0, 0, 0,    // T = 2
      2, 0x41, 0x42, 0x80, 0, 0, 3, 11, 0, 0, 0}},  // T = 2
    {"both, non-unique",
     kPageLeaf,
     3,
     false,
     false,
     {{0x41, 0, 0, 0, 0x80, 0, 0, 1},
      {0x41, 0x42, 0, 0, 0x80, 0, 0, 2},
      {0x41, 0x42, 0, 0, 0x80, 0, 0, 3}},
     {0, 3, 0x41, 0x80, 0, 0, 1, 7, 0, 0, 0,  // P = 0, T = 3
      1, 2, 0x42, 0x80, 0, 0, 2, 9, 0, 0, 0,  // P = 1, T = 2 stops at the prefix
      7, 0, 3,    11,   0, 0, 0}},            // K - P below 5: T = 0
};

TEST(PageImage, EntryLayoutsByteForByte) {
  for (const PageImageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TPageFormat format;
    format.index = 1;
    format.key_size = 8;
    format.unique = c.unique;
    format.no_counts = c.no_counts;
    format.compression = static_cast<uint8_t>(c.compression);
    TPage page;
    page.Reset(5, format);
    page.SetType(c.type);
    page.SetPrev(4);
    page.SetNext(6);
    // Entry i+1 gets record 7 + 2i and count 100(i+1), so three keys give records 7, 9, 11
    // (little-endian, e.g. 7,0,0,0) and counts 100, 200, 300.
    for (size_t i = 0; i < c.keys.size(); ++i)
      page.InsertEntry(static_cast<int>(i) + 1, c.keys[i].data(), 7 + 2 * static_cast<int>(i),
                       100 * (static_cast<int>(i) + 1));
    // Prefilled with 0xEE so that any byte Encode leaves unwritten fails the zero-fill check
    // below.
    Bytes image(kIndexPageSize, 0xEE);
    page.Encode(image.data());
    // Header layout: type byte at 0, entry count as u16 at 1, previous page at 3, next page at 7.
    EXPECT_EQ(image[0], c.type);
    EXPECT_EQ(GetU16(image.data() + 1), c.keys.size());
    EXPECT_EQ(GetI32(image.data() + 3), 4);
    EXPECT_EQ(GetI32(image.data() + 7), 6);
    // Only compressed leaves store their entry byte length at offset 11. For "duplicate bytes,
    // unique" that is 13 + 11 = 24. The inner page with compression 3 is not a leaf, so it stores
    // 0.
    const bool compressed_leaf = c.compression != 0 && page.IsLeaf();
    EXPECT_EQ(GetU16(image.data() + 11), compressed_leaf ? c.entries.size() : 0u);
    EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 13 + static_cast<long>(c.entries.size())),
              c.entries);
    // Everything past the last entry up to the page size must be zero.
    for (size_t i = 13 + c.entries.size(); i < image.size(); ++i)
      ASSERT_EQ(image[i], 0) << "zero fill at " << i;

    // The image as another writer would have made it reads back whole.
    Bytes written(kIndexPageSize, 0);
    // Only the header and the expected entries are copied onto a zeroed page, so Decode is checked
    // against the expected bytes and not against Encode's own output.
    std::copy(image.begin(), image.begin() + 13, written.begin());
    std::copy(c.entries.begin(), c.entries.end(), written.begin() + 13);
    TPage read;
    read.Reset(5, format);
    ASSERT_EQ(read.Decode(written.data()), 0);
    EXPECT_EQ(read.Type(), c.type);
    ASSERT_EQ(read.Count(), static_cast<int>(c.keys.size()));
    for (int i = 1; i <= read.Count(); ++i) {
      // Decoding must rebuild whole 8-byte keys, including the leading and trailing bytes that
      // compression left out.
      EXPECT_EQ(Bytes(read.Key(i), read.Key(i) + 8), c.keys[static_cast<size_t>(i) - 1]);
      EXPECT_EQ(read.Value(i), 7 + 2 * (i - 1));
      // Counts exist only on inner pages that keep them.
      if (!read.IsLeaf() && !c.no_counts) {
        EXPECT_EQ(read.KeyCount(i), 100 * i);
      }
    }
  }
}

// The running sums of an inner page's counts follow every change of its
// entries, so that ordinals found through a cached page stay right.
TEST(PageImage, CountsBeforeAnEntryFollowEveryChange) {
  TPageFormat format;
  format.key_size = 8;
  TPage page;
  page.Reset(5, format);
  page.SetType(kPageRootInner);
  const Bytes key(8, 0x41);
  std::vector<int32_t> counts;
  // Checks that CountBefore(i) is the sum of the counts of entries 1..i-1 for i up to Count()+1,
  // and that Total is the full sum. After the four inserts, CountBefore(1..5) is 0, 10, 30, 60,
  // 100 and Total is 100.
  auto expect_sums = [&](const char* after) {
    SCOPED_TRACE(after);
    ASSERT_EQ(page.Count(), static_cast<int>(counts.size()));
    int64_t sum = 0;
    for (int i = 1; i <= page.Count() + 1; ++i) {
      EXPECT_EQ(page.CountBefore(i), sum) << i;
      if (i <= page.Count()) sum += counts[static_cast<size_t>(i - 1)];
    }
    EXPECT_EQ(page.Total(), sum);
  };
  for (int32_t c : {10, 20, 30, 40}) {
    page.InsertEntry(page.Count() + 1, key.data(), c, c);
    counts.push_back(c);
  }
  expect_sums("inserts");
  // With counts 10, 5, 30, 40, the sums become 0, 10, 15, 45, 85, so every sum after entry 2 must
  // drop by 15.
  page.SetKeyCount(2, 5);
  counts[1] = 5;
  expect_sums("a count set");
  // A count of 7 put in front gives 7, 10, 5, 30, 40, which shifts every later running sum by 7.
  page.InsertEntry(1, key.data(), 1, 7);
  counts.insert(counts.begin(), 7);
  expect_sums("an insert in front");
  // Removing entry 3, whose count is 5, leaves 7, 10, 30, 40.
  page.RemoveEntry(3);
  counts.erase(counts.begin() + 2);
  expect_sums("a removal");
  TPage other;
  other.Reset(6, format);
  other.SetType(kPageInner);
  ASSERT_EQ(other.CountBefore(1), 0);
  // The model drops the first two counts and other's Total must become 7 + 10, so both entries and
  // their counts leave this page.
  page.MoveEntriesTo(other, 1, 2, 1);
  counts.erase(counts.begin(), counts.begin() + 2);
  expect_sums("entries moved away");
  EXPECT_EQ(other.Total(), 7 + 10);
  // The image holds the counts 30 and 40 from before Clear, so the decode below must rebuild the
  // sums from the entries and not keep the cleared ones.
  Bytes image(4096);
  page.Encode(image.data());
  page.Clear();
  counts.clear();
  expect_sums("cleared");
  ASSERT_EQ(page.Decode(image.data()), 0);
  counts = {30, 40};
  expect_sums("decoded");
}

// A freed page that once held an entry encodes as a header only: count 0, its next page kept, and
// zeros after byte 13. Decoding restores the freed flag and the next page.
TEST(PageImage, FreedPageKeepsOnlyItsHeader) {
  TPageFormat format;
  format.key_size = 8;
  TPage page;
  page.Reset(3, format);
  const Bytes key(8, 0x41);
  page.InsertEntry(1, key.data(), 1, 0);
  page.Clear();
  page.SetNext(9);
  page.SetFreed(true);
  Bytes image(kIndexPageSize, 0xEE);
  page.Encode(image.data());
  EXPECT_EQ(GetU16(image.data() + 1), 0);
  EXPECT_EQ(GetI32(image.data() + 7), 9);
  for (size_t i = 13; i < image.size(); ++i) ASSERT_EQ(image[i], 0);
  TPage read;
  read.Reset(3, format);
  ASSERT_EQ(read.Decode(image.data()), 0);
  EXPECT_TRUE(read.Freed());
  EXPECT_EQ(read.Next(), 9);
}

using IndexHeaderImageTest = IndexFileFixture;

// The header page starts with a change counter that goes up on each write. Byte 3979 records
// whether the header had changed. An unforced write of an unchanged header returns false.
TEST_F(IndexHeaderImageTest, ChangedFlagAndChangeCountOnDisk) {
  auto header = [this] { return RawPage(0); };
  file_->DefinePrimaryIndex(Def("", 10));
  ASSERT_TRUE(file_->WriteIndexHeader(false));
  Bytes h = header();
  EXPECT_EQ(GetI32(h.data()), 1);  // incremented before the write
  EXPECT_EQ(h[3979], 1);           // the header had changed
  EXPECT_EQ(h[3978], 0);
  // A forced write of an unchanged header says so.
  ASSERT_TRUE(file_->WriteIndexHeader(true));
  h = header();
  EXPECT_EQ(GetI32(h.data()), 2);
  EXPECT_EQ(h[3979], 0);
  // Nothing changed since the forced write, so this write is refused.
  EXPECT_FALSE(file_->WriteIndexHeader(false));
}

// Values 0 to 291 overflow the root leaf once. Pages are numbered in allocation order: the new
// right leaf is 2, then the new root is 3.
TEST_F(IndexHeaderImageTest, FirstSplitTakesTheSiblingBeforeTheNewRoot) {
  file_->DefinePrimaryIndex(Def("", 10));
  for (int v = 0; v <= 291; ++v) file_->InsertKey(0, Key(v, 10).data(), v + 1);
  // Page 1 was the root leaf; its new right half is page 2, the new root 3.
  EXPECT_EQ(file_->RootPage(0), 3);
  Cycle();
  const Bytes root = RawPage(3);
  EXPECT_EQ(root[0], kPageRootInner);
  // Inner entries here are 18 bytes: a 10-byte key, then a 4-byte record and a 4-byte count. The
  // first root entry refers to page 1 and the second to page 2.
  EXPECT_EQ(GetI32(root.data() + 13 + 10), 1);
  EXPECT_EQ(GetI32(root.data() + 13 + 18 + 10), 2);
  // Page 1's next (offset 7) and page 2's previous (offset 3) must link the two leaves as
  // siblings.
  EXPECT_EQ(GetI32(RawPage(1).data() + 7), 2);
  EXPECT_EQ(GetI32(RawPage(2).data() + 3), 1);
}

}  // namespace
}  // namespace ficha
