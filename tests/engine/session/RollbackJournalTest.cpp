// The rollback journal's file read back: the regions a commit kept come back
// byte for byte, a journal of the older byte-hash format is still read, and
// a damaged record ends what is read.
#include "engine/session/RollbackJournal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "lib/file/FileHandler.h"
#include "tests/engine/session/TableFixture.h"

namespace ficha::testing {
namespace {

using Bytes = std::vector<uint8_t>;

uint64_t LittleEndian(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The journal as an older build wrote it: format 1, every checksum FNV-1a
// over single bytes from the low half of the id xored into the offset
// basis.
Bytes AsByteHashFormat(Bytes image) {
  const uint64_t id = LittleEndian(image.data() + 12, 8);
  auto seal = [&](size_t start, size_t end) {
    uint32_t hash = 2166136261u ^ static_cast<uint32_t>(id);
    for (size_t i = start; i < end; ++i) {
      hash ^= image[i];
      hash *= 16777619u;
    }
    for (int i = 0; i < 4; ++i) image[end + i] = static_cast<uint8_t>(hash >> (8 * i));
    return end + 4;
  };
  image[8] = 1;
  size_t at = seal(0, 22 + LittleEndian(image.data() + 20, 2));
  while (at < image.size()) {
    const uint8_t kind = image[at];
    size_t end = at + 1;
    if (kind == 'T') {
      end += 2 + LittleEndian(image.data() + end, 2);
    } else if (kind == 'F') {
      end += 2 + LittleEndian(image.data() + end, 2) + 8;
    } else {
      end += 14 + LittleEndian(image.data() + end + 10, 4);
    }
    at = seal(at, end);
  }
  return image;
}

// Creates the file at path holding bytes, left open in file.
void CreateFileWith(TFileHandler& file, const std::string& path, const Bytes& bytes) {
  file.SetName(path);
  file.CreateNewFile();
  file.WriteData(bytes.data(), static_cast<int64_t>(bytes.size()));
}

class RollbackJournalTest : public SessionTest {
 protected:
  // A 10,000-byte file whose byte i is i * 7, with a hot journal that kept
  // what keep kept of it (the journal object goes without finishing); by
  // default three regions.
  void MakeHotJournal(const std::function<void(TRollbackJournal&, TFileHandler&)>& keep = {}) {
    data_path_ = Path("T.DAT").string();
    for (int i = 0; i < 10000; ++i) content_.push_back(static_cast<uint8_t>(i * 7));
    TFileHandler file;
    CreateFileWith(file, data_path_, content_);
    {
      TRollbackJournal journal;
      journal.Attach(file, data_path_);
      if (keep) {
        keep(journal, file);
      } else {
        journal.Keep(file, 100, 5000);  // several 32-byte blocks and a tail
        journal.Keep(file, 8000, 3);    // shorter than a word
        journal.BeforeWrite(file, 9990, 20);
      }
    }
    file.CloseFile();
    journal_path_ = JournalPathFor(data_path_);
    std::ifstream in(journal_path_, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), {});
  }

  TJournalImage ReadBack(const Bytes& image) {
    {
      std::ofstream out(journal_path_, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(image.data()),
                static_cast<std::streamsize>(image.size()));
    }
    return ReadJournal(journal_path_, false);
  }

  // The kept regions as offset and length, each checked against the file.
  std::vector<std::pair<int64_t, size_t>> Regions(const TJournalImage& image) {
    std::vector<std::pair<int64_t, size_t>> out;
    for (const TJournalImage::Region& region : image.regions) {
      const Bytes expected(
          content_.begin() + region.offset,
          content_.begin() + region.offset + static_cast<int64_t>(region.bytes.size()));
      EXPECT_EQ(region.bytes, expected) << "region at " << region.offset;
      out.emplace_back(region.offset, region.bytes.size());
    }
    return out;
  }

  std::string data_path_;
  std::string journal_path_;
  Bytes content_;
  Bytes image_;
};

TEST_F(RollbackJournalTest, RegionsComeBackInBothFormatsAndADamagedRecordEndsTheReading) {
  MakeHotJournal();
  const std::vector<std::pair<int64_t, size_t>> all = {{100, 5000}, {8000, 3}, {9990, 10}};
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "byte-hash format" : "current format");
    const Bytes image = older ? AsByteHashFormat(image_) : image_;
    TJournalImage read = ReadBack(image);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.tables, std::vector<std::string>{"T.DAT"});
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files[0].size, 10000);
    EXPECT_EQ(Regions(read), all);

    // A byte changed in the second region: it and what follows are dropped.
    Bytes damaged = image;
    damaged[damaged.size() - 4 - 10 - 15 - 4 - 2] ^= 0x01;
    EXPECT_EQ(Regions(ReadBack(damaged)), (std::vector<std::pair<int64_t, size_t>>{{100, 5000}}));
    // A changed bit in the middle of the long region drops everything kept.
    damaged = image;
    damaged[damaged.size() / 2] ^= 0x80;
    EXPECT_TRUE(ReadBack(damaged).regions.empty());
    // A format the reader does not know is no journal.
    damaged = image;
    damaged[8] = 3;
    EXPECT_FALSE(ReadBack(damaged).valid);
  }
}

// Journals pass their buffers on to the next one: a journal made after
// another that kept a whole file holds its own records only.
TEST_F(RollbackJournalTest, AJournalHoldsOnlyItsOwnRecordsAfterALargerOne) {
  {
    const std::string other_path = Path("U.DAT").string();
    const Bytes other(200000, 0x5A);
    TFileHandler file;
    CreateFileWith(file, other_path, other);
    TRollbackJournal journal;
    journal.Attach(file, other_path);
    journal.Keep(file, 0, static_cast<int64_t>(other.size()));
    file.CloseFile();
  }
  MakeHotJournal();
  TJournalImage read = ReadBack(image_);
  ASSERT_TRUE(read.valid);
  EXPECT_EQ(read.tables, std::vector<std::string>{"T.DAT"});
  EXPECT_EQ(Regions(read),
            (std::vector<std::pair<int64_t, size_t>>{{100, 5000}, {8000, 3}, {9990, 10}}));
}

// Regions kept together are read in runs with the bytes between them; a
// region kept before and written since lies inside such a run, and what the
// journal keeps is still every region's original bytes, once.
TEST_F(RollbackJournalTest, RegionsKeptTogetherKeepTheOriginalBytesOnce) {
  MakeHotJournal([](TRollbackJournal& journal, TFileHandler& file) {
    journal.Keep(file, 2000, 10);
    const Bytes changed(10, 0xEE);
    file.SeekTo(0, 2000);
    file.WriteData(changed.data(), static_cast<int64_t>(changed.size()));
    journal.KeepRegions(file, {{2100, 10}, {1990, 30}, {2050, 5}, {9995, 100}, {6000, 4}});
    journal.BeforeWrite(file, 2000, 10);  // kept already: only makes the journal durable
  });
  TJournalImage read = ReadBack(image_);
  ASSERT_TRUE(read.valid);
  EXPECT_EQ(Regions(read),
            (std::vector<std::pair<int64_t, size_t>>{
                {2000, 10}, {1990, 10}, {2010, 10}, {2050, 5}, {2100, 10}, {6000, 4}, {9995, 5}}));
}

}  // namespace
}  // namespace ficha::testing
