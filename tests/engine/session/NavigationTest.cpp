// Cursor navigation: walks under every index kind and in record-number
// order, sequence numbers and counts, ranges, key searches, bookmarks and
// the record sets with filters.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>

#include "engine/index/KeyEncoding.h"
#include "lib/lang/LanguageTable.h"
#include "tests/engine/session/NavigationFixture.h"

namespace ficha::testing {
namespace {

constexpr int kRecords = 3000;
constexpr uint16_t kPortugueseBrazil = 0x0416;

// Lets through the records whose row passes a test; counts its calls.
class TRowFilter : public TCursorFilter {
 public:
  using Test = std::function<bool(const NavRow&)>;
  TRowFilter(Test test, bool late) : test_(std::move(test)), late_(late) {}
  uint8_t OptimizationLevel() const override { return kNotOptimized; }
  bool Late() const override { return late_; }
  void Evaluate(TDataCursor& cursor, TRecordsBitmap& result) override {
    ++evaluations;
    TDataFile& data = cursor.Table()->DataFile();
    int32_t n = 0;
    int32_t counter = 0;
    while (result.NextMembers(&n, 1, &counter)) {
      ++candidates;
      TRecord* record = nullptr;
      while (!data.GetRecord(nullptr, n, kReadAheadForward, &record)) {
      }
      if (!test_(ReadNavRow(data.FieldDefs(), record->Data()))) result.Exclude(n);
      data.ReleaseRecord(record);
    }
  }
  bool Passes(TDataCursor& cursor, int32_t, const uint8_t* data) override {
    ++single_checks;
    return test_(ReadNavRow(cursor.Fields(), data));
  }
  std::unique_ptr<TCursorFilter> Clone() const override {
    return std::make_unique<TRowFilter>(test_, late_);
  }
  int evaluations = 0;
  int64_t candidates = 0;
  int single_checks = 0;

 private:
  Test test_;
  bool late_;
};

std::vector<int32_t> Reversed(std::vector<int32_t> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

// One walk per index kind: forward and backward agree with each other and
// with a sort of the records, and sequence numbers and positioning by
// sequence number agree with the walk.
struct WalkCase {
  const char* table;
  uint16_t language;
  int slot;  // 255: record-number order
};

class NavigationWalkTest : public NavigationTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(NavigationWalkTest, WalksAgreeWithASortAndWithSequenceNumbers) {
  const WalkCase& c = GetParam();
  if (c.language != 0 && !IsLanguageInstalled(c.language, kSortDefault))
    GTEST_SKIP() << "locale not available";
  CreateNavTable(c.table, kRecords, 17, c.language, c.language != 0);
  OpenNav(c.table);
  cursor_->SetIndexByNumber(c.slot);
  const std::vector<int32_t> expected = ExpectedOrder(c.slot);
  ASSERT_EQ(static_cast<int>(expected.size()), kRecords - kRecords / 17);

  EXPECT_EQ(cursor_->RecordCount(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(WalkForward(*cursor_), expected);
  EXPECT_EQ(WalkBackward(*cursor_), Reversed(expected));

  cursor_->SetToBegin();
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
    ASSERT_EQ(cursor_->SequenceNumber(), static_cast<int32_t>(i + 1));
  }
  for (int32_t n : {1, 2, 500, 1234, static_cast<int32_t>(expected.size())}) {
    EXPECT_TRUE(cursor_->SetToSequenceNumber(n)) << n;
    EXPECT_EQ(cursor_->RecordNumber(), expected[n - 1]) << n;
    EXPECT_EQ(cursor_->SequenceNumber(), n);
    // Stepping on from there follows the walk.
    if (static_cast<size_t>(n) < expected.size()) {
      ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
      EXPECT_EQ(cursor_->RecordNumber(), expected[n]);
    }
  }
  EXPECT_FALSE(cursor_->SetToSequenceNumber(static_cast<int32_t>(expected.size()) + 1));
  EXPECT_TRUE(cursor_->Eof());

  // A filter that lets few records through: the walk jumps between their
  // keys and still visits them in index order.
  auto rare = [](const NavRow& r) { return r.id % 37 == 0; };
  std::vector<int32_t> rare_expected;
  cursor_->SetIndexByNumber(TDataCursor::kNoIndex);
  cursor_->SetToBegin();
  std::vector<int32_t> rare_records;
  while (cursor_->GetNext(record_.data()) == 0)
    if (rare(ReadNavRow(cursor_->Fields(), record_.data())))
      rare_records.push_back(cursor_->RecordNumber());
  for (int32_t n : expected)
    if (std::find(rare_records.begin(), rare_records.end(), n) != rare_records.end())
      rare_expected.push_back(n);
  cursor_->SetIndexByNumber(c.slot);
  const auto handle = cursor_->AddFilter(std::make_unique<TRowFilter>(rare, false));
  cursor_->ActivateFilter(handle);
  ASSERT_FALSE(rare_expected.empty());
  EXPECT_EQ(WalkForward(*cursor_), rare_expected);
  EXPECT_EQ(WalkBackward(*cursor_), Reversed(rare_expected));
  cursor_->DropFilter(handle);
}

INSTANTIATE_TEST_SUITE_P(
    EveryIndexKind, NavigationWalkTest,
    ::testing::Values(WalkCase{"NAV", 0, 0}, WalkCase{"NAV", 0, 1}, WalkCase{"NAV", 0, 2},
                      WalkCase{"NAV", 0, 3}, WalkCase{"NAV", 0, 4}, WalkCase{"NAV", 0, 5},
                      WalkCase{"NAV", 0, 255}, WalkCase{"NAVPT", kPortugueseBrazil, 2},
                      WalkCase{"NAVPT", kPortugueseBrazil, 3},
                      WalkCase{"NAVPT", kPortugueseBrazil, 4}),
    [](const ::testing::TestParamInfo<WalkCase>& info) {
      return std::string(info.param.table) + "_" + std::to_string(info.param.slot);
    });

TEST_F(NavigationTest, EndsAndCracks) {
  CreateNavTable("NAV", 5);
  OpenNav("NAV");
  // A new cursor: the first GetNext gives the first record.
  EXPECT_EQ(cursor_->GetCurrent(record_.data()), FICHA_BOF);
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 3);
  cursor_->SetToEnd();
  EXPECT_EQ(cursor_->GetCurrent(record_.data()), FICHA_EOF);
  ASSERT_EQ(cursor_->GetPrior(record_.data()), 0);
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 15);
  // Past the last: EOF with an empty record; back again: the last record.
  EXPECT_EQ(cursor_->GetNext(record_.data()), FICHA_EOF);
  EXPECT_TRUE(std::all_of(record_.begin(), record_.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(cursor_->GetNext(record_.data()), FICHA_EOF);
  ASSERT_EQ(cursor_->GetPrior(record_.data()), 0);
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 15);
  // And the mirror at the beginning.
  cursor_->SetToBegin();
  EXPECT_EQ(cursor_->GetPrior(record_.data()), FICHA_BOF);
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 3);
  EXPECT_EQ(cursor_->GetCurrent(record_.data()), 0);
  EXPECT_EQ(cursor_->RecordNumber(), 1);
}

TEST_F(NavigationTest, EmptyTableHasNoCurrentRecordInEveryOrder) {
  CreateNavTable("NAV", 0);
  OpenNav("NAV");
  for (int slot : {0, 2, 255}) {
    cursor_->SetIndexByNumber(slot);
    EXPECT_EQ(cursor_->GetCurrent(record_.data()), FICHA_NOCURRREC) << slot;
    EXPECT_EQ(cursor_->GetNext(record_.data()), FICHA_EOF);
    EXPECT_EQ(cursor_->GetCurrent(record_.data()), FICHA_NOCURRREC);
    EXPECT_EQ(cursor_->GetPrior(record_.data()), FICHA_BOF);
    cursor_->SetToEnd();
    EXPECT_EQ(cursor_->GetCurrent(record_.data()), FICHA_NOCURRREC);
    EXPECT_EQ(cursor_->RecordCount(), 0);
    EXPECT_EQ(cursor_->RecordNumber(), 0);
    EXPECT_FALSE(cursor_->SetToSequenceNumber(1));
  }
}

TEST_F(NavigationTest, IndexSelectionKeepsTheCurrentRecord) {
  CreateNavTable("NAV", 400, 9);
  OpenNav("NAV");
  ASSERT_TRUE(cursor_->SetToSequenceNumber(123));
  const int32_t record = cursor_->RecordNumber();
  for (const char* name : {"BYGRP", "bynamedesc", "BYNAMECI", "BYGRPNAME", ""}) {
    cursor_->SetIndexByName(name);
    EXPECT_EQ(cursor_->RecordNumber(), record) << name;
    const std::vector<int32_t> order = ExpectedOrder(cursor_->ActiveIndex());
    const auto at = std::find(order.begin(), order.end(), record);
    EXPECT_EQ(cursor_->SequenceNumber(), at - order.begin() + 1) << name;
  }
  cursor_->SetIndexByNumber(TDataCursor::kNoIndex);
  EXPECT_TRUE(cursor_->InRecordOrder());
  EXPECT_EQ(cursor_->RecordNumber(), record);
  EXPECT_EQ(cursor_->SequenceNumber(), record - record / 9);
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->SetIndexByName("NOSUCH"); }), FICHA_INVALIDINDEXNAME);
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->SetIndexByName("Sys Deleted"); }), FICHA_INVALIDINDEXNAME);
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->SetIndexByNumber(7); }), FICHA_INVALIDINDEXNAME);
  EXPECT_EQ(cursor_->RecordNumber(), record);
}

// Keys built from a record buffer holding the given row.
std::vector<uint8_t> RowBuffer(TDataCursor& cursor, const NavRow& row) {
  std::vector<uint8_t> record(cursor.Table()->DataFile().RecordSize(), 0);
  FillNavRecord(cursor.Fields(), row, record.data());
  return record;
}

TEST_F(NavigationTest, FindKeyOnUniqueAndNonUniqueIndexes) {
  CreateNavTable("NAV", 600);
  OpenNav("NAV");
  // Unique primary index: exact hits and misses.
  std::vector<uint8_t> key = RowBuffer(*cursor_, {300, "", 0});
  EXPECT_TRUE(cursor_->FindKey(key.data(), false, record_.data()));
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 300);
  key = RowBuffer(*cursor_, {301, "", 0});
  EXPECT_FALSE(cursor_->FindKey(key.data(), false, record_.data()));
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 303);  // the next entry
  // Above every key: the last record, and false.
  key = RowBuffer(*cursor_, {100000, "", 0});
  EXPECT_FALSE(cursor_->FindKey(key.data(), false, record_.data()));
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 1800);
  EXPECT_FALSE(cursor_->Eof());
  EXPECT_EQ(cursor_->GetNext(record_.data()), FICHA_EOF);

  // Non-unique: the full key finds the first of the equal keys.
  cursor_->SetIndexByName("BYGRP");
  const std::vector<int32_t> order = ExpectedOrder(1);
  key = RowBuffer(*cursor_, {0, "", 7});
  EXPECT_TRUE(cursor_->FindKey(key.data(), false, record_.data()));
  const auto first7 =
      std::find_if(order.begin(), order.end(), [](int32_t n) { return NavGroup(n) == 7; });
  EXPECT_EQ(cursor_->RecordNumber(), *first7);
  EXPECT_EQ(cursor_->SequenceNumber(), first7 - order.begin() + 1);
  ASSERT_EQ(cursor_->GetPrior(record_.data()), 0);
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).grp, 6);

  // Fewer fields and a partial text on a two-field index.
  cursor_->SetIndexByName("BYGRPNAME");
  key = RowBuffer(*cursor_, {0, "gam", 12});
  EXPECT_TRUE(cursor_->FindKey(key.data(), false, record_.data(), 3, true, 1));
  NavRow row = ReadNavRow(cursor_->Fields(), record_.data());
  EXPECT_EQ(row.grp, 12);
  EXPECT_EQ(row.name.substr(0, 3), "gam");
  ASSERT_EQ(cursor_->GetPrior(record_.data()), 0);
  row = ReadNavRow(cursor_->Fields(), record_.data());
  EXPECT_TRUE(row.grp < 12 || row.name < "gam");
  key = RowBuffer(*cursor_, {0, "zz", 12});
  EXPECT_FALSE(cursor_->FindKey(key.data(), false, record_.data(), 2, true, 1));
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).grp, 13);

  // Case-insensitive: any case of the text finds it.
  cursor_->SetIndexByName("BYNAMECI");
  key = RowBuffer(*cursor_, {0, "BETA", 0});
  EXPECT_TRUE(cursor_->FindKey(key.data(), false, record_.data(), 4, true, 0));
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).name.substr(0, 4), "Beta");
  // A descending index: the first entry in its order not below the key.
  cursor_->SetIndexByName("BYNAMEDESC");
  key = RowBuffer(*cursor_, {0, "Delta", 0});
  EXPECT_TRUE(cursor_->FindKey(key.data(), false, record_.data(), 5, true, 0));
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).name.substr(0, 5), "Delta");
  ASSERT_EQ(cursor_->GetPrior(record_.data()), 0);
  EXPECT_GT(ReadNavRow(cursor_->Fields(), record_.data()).name.substr(0, 5), "Delta");

  // Record-number order has no keys.
  cursor_->SetIndexByNumber(TDataCursor::kNoIndex);
  EXPECT_FALSE(cursor_->FindKey(key.data(), false, record_.data()));
}

// The rows of the walk of a range, and a sort of the rows it should hold.
struct RangeCase {
  const char* index;
  NavRow low, high;
  int low_fields, high_fields;
  int low_partial, high_partial;
  bool has_low, has_high;
  std::function<bool(const NavRow&)> inside;
};

TEST_F(NavigationTest, RangesHoldExactlyTheEntriesBetweenTheirBounds) {
  CreateNavTable("NAV", 2000, 13);
  OpenNav("NAV");
  const std::vector<RangeCase> cases = {
      {"",
       {300, "", 0},
       {900, "", 0},
       0,
       0,
       0,
       0,
       true,
       true,
       [](const NavRow& r) { return r.id >= 300 && r.id <= 900; }},
      {"", {300, "", 0}, {}, 0, 0, 0, 0, true, false, [](const NavRow& r) { return r.id >= 300; }},
      {"", {}, {90, "", 0}, 0, 0, 0, 0, false, true, [](const NavRow& r) { return r.id <= 90; }},
      {"BYGRP",
       {0, "", 5},
       {0, "", 5},
       0,
       0,
       0,
       0,
       true,
       true,
       [](const NavRow& r) { return r.grp == 5; }},
      {"BYGRP",
       {0, "", 10},
       {0, "", 39},
       0,
       0,
       0,
       0,
       true,
       true,
       [](const NavRow& r) { return r.grp >= 10 && r.grp <= 39; }},
      {"BYGRPNAME",
       {0, "", 7},
       {0, "", 7},
       1,
       1,
       0,
       0,
       true,
       true,
       [](const NavRow& r) { return r.grp == 7; }},
      {"BYGRPNAME",
       {0, "B", 7},
       {0, "D", 7},
       1,
       1,
       1,
       1,
       true,
       true,
       [](const NavRow& r) { return r.grp == 7 && r.name[0] >= 'B' && r.name[0] <= 'D'; }},
      {"BYNAMEDESC",
       {0, "gamma", 0},
       {0, "Beta", 0},
       0,
       0,
       5,
       4,
       true,
       true,
       [](const NavRow& r) {
         return r.name.substr(0, 5) <= "gamma" && r.name.substr(0, 4) >= "Beta";
       }},
      {"BYNAMECI",
       {0, "DELTA", 0},
       {0, "eps", 0},
       0,
       0,
       5,
       3,
       true,
       true,
       [](const NavRow& r) {
         std::string upper = r.name;
         for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
         return upper.substr(0, 5) >= "DELTA" && upper.substr(0, 3) <= "EPS";
       }},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " " + std::to_string(c.low.id) + c.low.name);
    cursor_->SetIndexByName(c.index);
    const std::vector<uint8_t> low = RowBuffer(*cursor_, c.low);
    const std::vector<uint8_t> high = RowBuffer(*cursor_, c.high);
    cursor_->SetRange(c.has_low ? low.data() : nullptr, c.low_fields,
                      c.has_high ? high.data() : nullptr, c.high_fields, false, c.low_partial,
                      c.high_partial);
    std::vector<int32_t> expected;
    for (int32_t n : ExpectedOrder(cursor_->ActiveIndex())) {
      std::vector<uint8_t> rec;
      TRecord* record = nullptr;
      cursor_->Table()->DataFile().GetRecord(nullptr, n, 1, &record);
      if (c.inside(ReadNavRow(cursor_->Fields(), record->Data()))) expected.push_back(n);
      cursor_->Table()->DataFile().ReleaseRecord(record);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(cursor_->RecordCount(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(WalkForward(*cursor_), expected);
    EXPECT_EQ(WalkBackward(*cursor_), Reversed(expected));
    EXPECT_TRUE(cursor_->SetToSequenceNumber(2));
    EXPECT_EQ(cursor_->RecordNumber(), expected[1]);
    // The range set holds the same records (whichever side it was built
    // from): with the live set, exactly those.
    const TRecordsBitmap& range = cursor_->RangeSet();
    const TRecordsBitmap& live = cursor_->LiveSet();
    int32_t both = 0;
    for (int32_t n = 1; n <= 2000; ++n) both += range.IsMember(n) && live.IsMember(n) ? 1 : 0;
    EXPECT_EQ(both, static_cast<int32_t>(expected.size()));
    for (int32_t n : expected) EXPECT_TRUE(range.IsMember(n));
    cursor_->ResetRange();
    EXPECT_EQ(cursor_->RecordCount(), 2000 - 2000 / 13);
  }
}

TEST_F(NavigationTest, RangeWithStartAboveEndIsEmpty) {
  CreateNavTable("NAV", 300);
  OpenNav("NAV");
  for (const char* index : {"", "BYGRP", "BYNAMEDESC"}) {
    cursor_->SetIndexByName(index);
    const std::vector<uint8_t> low = RowBuffer(*cursor_, {600, "alpha", 30});
    const std::vector<uint8_t> high = RowBuffer(*cursor_, {30, "zeta", 3});
    // In the descending index "alpha" comes after "zeta" as well.
    cursor_->SetRange(low.data(), 0, high.data(), 0, false);
    EXPECT_EQ(cursor_->RecordCount(), 0) << index;
    cursor_->SetToBegin();
    EXPECT_EQ(cursor_->GetNext(record_.data()), FICHA_EOF);
    EXPECT_EQ(cursor_->GetCurrent(record_.data()), FICHA_NOCURRREC);
    EXPECT_FALSE(cursor_->FindKey(low.data(), false, record_.data()));
    // A range between two keys with nothing in it is empty too.
    const std::vector<uint8_t> a = RowBuffer(*cursor_, {31, "", 0});
    const std::vector<uint8_t> b = RowBuffer(*cursor_, {32, "", 0});
    if (std::string(index).empty()) {
      cursor_->SetRange(a.data(), 0, b.data(), 0, false);
      EXPECT_EQ(cursor_->RecordCount(), 0);
    }
    cursor_->ResetRange();
    EXPECT_EQ(cursor_->RecordCount(), 300);
  }
}

// Short ranges end on the leaf they start on, wherever the leaves break;
// the first entry the bounds found is where the walk starts, unless rows
// came in before it meanwhile.
TEST_F(NavigationTest, ShortRangesAcrossLeafEndsAndRowsAddedBeforeTheirStart) {
  CreateNavTable("NAV", 2000, 13);
  OpenNav("NAV");
  // Record i holds ID 3 i; every 13th record is gone.
  auto live = [](int i) { return i % 13 != 0; };
  for (int i = 1; i + 3 <= 2000; ++i) {
    SCOPED_TRACE("IDs " + std::to_string(3 * i) + " to " + std::to_string(3 * (i + 3)));
    const std::vector<uint8_t> low = RowBuffer(*cursor_, {3 * i, "", 0});
    const std::vector<uint8_t> high = RowBuffer(*cursor_, {3 * (i + 3), "", 0});
    cursor_->SetRange(low.data(), 0, high.data(), 0, false);
    int count = 0;
    int first = 0;
    for (int k = i; k <= i + 3; ++k) {
      if (!live(k)) continue;
      if (first == 0) first = k;
      ++count;
    }
    ASSERT_EQ(cursor_->RecordCount(), count);
    cursor_->SetToBegin();
    ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
    ASSERT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 3 * first);
    ASSERT_EQ(cursor_->SequenceNumber(), 1);
  }
  const std::vector<uint8_t> low = RowBuffer(*cursor_, {3000, "", 0});
  const std::vector<uint8_t> high = RowBuffer(*cursor_, {3009, "", 0});
  cursor_->SetRange(low.data(), 0, high.data(), 0, false);
  // Keys below the range, enough to split leaves on the way, written as
  // another program would.
  for (int id = 2000; id < 2600; ++id) {
    if (id % 3 != 0) InsertNavRow(*cursor_, {id, "x", 1});
  }
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 3000);
  // Record 1001 (ID 3003) is one of the gone ones.
  EXPECT_EQ(cursor_->RecordCount(), 3);
  EXPECT_EQ(WalkForward(*cursor_), (std::vector<int32_t>{1000, 1002, 1003}));
}

// A range of one key reads its record along with the index, so that the
// walk after it needs no read, and no change check, of its own; a longer
// range, or one of no key, leaves the records to the walk.
TEST_F(NavigationTest, ARangeOfOneKeyBringsItsRecordIn) {
  CreateNavTable("NAV", 2000);
  OpenNav("NAV");
  TDataFile& data = cursor_->Table()->DataFile();
  const struct {
    int low;
    int high;
    bool read_with_range;
  } cases[] = {{300, 300, true}, {300, 303, false}, {301, 301, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
    cursor_->SetToBegin();  // no current record for the range to keep
    data.DiscardRecords();
    const std::vector<uint8_t> low = RowBuffer(*cursor_, {c.low, "", 0});
    const std::vector<uint8_t> high = RowBuffer(*cursor_, {c.high, "", 0});
    const int64_t before = data.DiskReads();
    cursor_->SetRange(low.data(), 0, high.data(), 0, false);
    EXPECT_EQ(data.DiskReads() > before, c.read_with_range);
    const int64_t after_range = data.DiskReads();
    cursor_->SetToBegin();
    if (c.low % 3 != 0) {
      EXPECT_EQ(cursor_->GetNext(record_.data()), FICHA_EOF);
      continue;
    }
    ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
    EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, c.low);
    EXPECT_EQ(data.DiskReads() == after_range, c.read_with_range);
  }
}

// The cursor's delete of the record it stands on in a range of keys: a
// range of one entry is left empty, a longer one keeps the others, and the
// walks and counts of the range, and of other ranges set afterwards, agree
// with the table.
TEST_F(NavigationTest, DeletingInsideARangeOfKeysKeepsItsBounds) {
  CreateNavTable("NAV", 200);
  OpenNav("NAV");
  // Record i holds ID 3 i.
  const struct {
    int low;
    int high;
    int deleted;  // record deleted, the first of the range
    std::vector<int32_t> left;
  } cases[] = {{300, 300, 100, {}},
               {3, 3, 1, {}},
               {600, 600, 200, {}},
               {150, 156, 50, {51, 52}},
               {450, 452, 150, {}}};
  int32_t live = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
    const std::vector<uint8_t> low = RowBuffer(*cursor_, {c.low, "", 0});
    const std::vector<uint8_t> high = RowBuffer(*cursor_, {c.high, "", 0});
    cursor_->SetRange(low.data(), 0, high.data(), 0, false);
    cursor_->SetToBegin();
    ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
    ASSERT_EQ(cursor_->RecordNumber(), c.deleted);
    cursor_->DeleteRecord(nullptr, true);
    --live;
    EXPECT_EQ(cursor_->RecordCount(), static_cast<int32_t>(c.left.size()));
    EXPECT_EQ(WalkForward(*cursor_), c.left);
    EXPECT_EQ(WalkBackward(*cursor_), std::vector<int32_t>(c.left.rbegin(), c.left.rend()));
    cursor_->ResetRange();
    EXPECT_EQ(cursor_->RecordCount(), live);
    // A range over the gap the delete left.
    const std::vector<uint8_t> around_low = RowBuffer(*cursor_, {c.low - 3, "", 0});
    const std::vector<uint8_t> around_high = RowBuffer(*cursor_, {c.high + 3, "", 0});
    cursor_->SetRange(around_low.data(), 0, around_high.data(), 0, false);
    std::vector<int32_t> around;
    for (int32_t r = c.deleted - 1; r <= c.deleted + (c.high - c.low) / 3 + 1; ++r) {
      const bool gone = r < 1 || r > 200 || r == c.deleted ||
                        std::any_of(std::begin(cases), &c,
                                    [&](const auto& earlier) { return earlier.deleted == r; });
      if (!gone) around.push_back(r);
    }
    EXPECT_EQ(WalkForward(*cursor_), around);
    cursor_->ResetRange();
  }
}

TEST_F(NavigationTest, FindKeyStaysInsideTheRange) {
  CreateNavTable("NAV", 300);
  OpenNav("NAV");
  const std::vector<uint8_t> low = RowBuffer(*cursor_, {90, "", 0});
  const std::vector<uint8_t> high = RowBuffer(*cursor_, {180, "", 0});
  cursor_->SetRange(low.data(), 0, high.data(), 0, false);
  EXPECT_EQ(cursor_->RecordCount(), 31);
  std::vector<uint8_t> key = RowBuffer(*cursor_, {3, "", 0});
  EXPECT_FALSE(cursor_->FindKey(key.data(), false, record_.data()));
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 90);
  EXPECT_EQ(cursor_->SequenceNumber(), 1);
  key = RowBuffer(*cursor_, {600, "", 0});
  EXPECT_FALSE(cursor_->FindKey(key.data(), false, record_.data()));
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), record_.data()).id, 180);
  EXPECT_EQ(cursor_->SequenceNumber(), 31);
  key = RowBuffer(*cursor_, {120, "", 0});
  EXPECT_TRUE(cursor_->FindKey(key.data(), false, record_.data()));
  EXPECT_EQ(cursor_->SequenceNumber(), 11);
}

// Keys looked up together give each what FindKey gives it alone (the flag
// and the record, the nearest one for a miss), on a unique and a non-unique
// index, inside a range; the cursor ends where FindKey of the last key
// leaves it, and another program's change made between two batches shows.
TEST_F(NavigationTest, FindKeysGivesWhatFindKeyGivesEachKey) {
  CreateNavTable("NAV", 600, 7);
  OpenNav("NAV");
  const struct {
    const char* index;
    int fields;
    std::vector<NavRow> keys;
  } cases[] = {
      {"", 0, {{300, "", 0}, {301, "", 0}, {3, "", 0}, {21, "", 0}, {100000, "", 0}, {1, "", 0}}},
      {"BYGRP", 1, {{0, "", 7}, {0, "", 0}, {0, "", 999}, {0, "", 7}}},
      {"BYGRPNAME", 1, {{0, "zz", 12}, {0, "", 5}}},
  };
  const size_t size = record_.size();
  for (bool ranged : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.index) + (ranged ? " in a range" : ""));
      if (*c.index != 0) cursor_->SetIndexByName(c.index);
      if (ranged) {
        const std::vector<uint8_t> low = RowBuffer(*cursor_, {90, "", 2});
        const std::vector<uint8_t> high = RowBuffer(*cursor_, {900, "", 9});
        cursor_->SetRange(low.data(), 1, high.data(), 1, false);
      }
      std::vector<uint8_t> keys;
      for (const NavRow& row : c.keys) {
        const std::vector<uint8_t> key = RowBuffer(*cursor_, row);
        keys.insert(keys.end(), key.begin(), key.end());
      }
      const size_t n = c.keys.size();
      std::vector<uint8_t> out(n * size, 0xEE);
      std::vector<uint8_t> found(n, 9);
      cursor_->FindKeys(keys.data(), size, n, c.fields, out.data(), found.data());
      const int32_t batch_sequence = cursor_->SequenceNumber();
      for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const bool alone =
            cursor_->FindKey(keys.data() + i * size, false, record_.data(), 0, true, c.fields);
        EXPECT_EQ(found[i], alone ? 1 : 0);
        EXPECT_TRUE(
            std::equal(out.begin() + i * size, out.begin() + (i + 1) * size, record_.begin()));
      }
      EXPECT_EQ(batch_sequence, cursor_->SequenceNumber());
      if (ranged) cursor_->ResetRange();
      cursor_->SetIndexByNumber(0);
    }
  }
  // Another program deletes the record of ID 300 between two batches.
  std::vector<uint8_t> key = RowBuffer(*cursor_, {300, "", 0});
  uint8_t found = 0;
  std::vector<uint8_t> out(size);
  cursor_->FindKeys(key.data(), size, 1, 0, out.data(), &found);
  ASSERT_EQ(found, 1);
  DeleteNavRow(*cursor_, cursor_->RecordNumber());
  cursor_->FindKeys(key.data(), size, 1, 0, out.data(), &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(ReadNavRow(cursor_->Fields(), out.data()).id, 303);
}

TEST_F(NavigationTest, BookmarksNameOneRecordInEveryOrder) {
  CreateNavTable("NAV", 500, 7);
  OpenNav("NAV");
  for (int slot : {0, 1, 2, 255}) {
    SCOPED_TRACE(slot);
    cursor_->SetIndexByNumber(slot);
    ASSERT_TRUE(cursor_->SetToSequenceNumber(77));
    const int32_t record = cursor_->RecordNumber();
    const TBookmark bookmark = cursor_->GetBookmark();
    EXPECT_EQ(bookmark.size(),
              slot == 255 ? 4u : cursor_->Table()->IndexFile().Keys(slot).KeySize());
    cursor_->SetToEnd();
    EXPECT_TRUE(cursor_->GotoBookmark(bookmark, false));
    EXPECT_EQ(cursor_->RecordNumber(), record);
    EXPECT_EQ(cursor_->SequenceNumber(), 77);
    ASSERT_EQ(cursor_->GetCurrent(record_.data()), 0);
  }
  // A record-number bookmark of a deleted record goes to the next record.
  TBookmark deleted(4);
  PutI32(deleted.data(), 14);
  EXPECT_FALSE(cursor_->GotoBookmark(deleted, false));
  EXPECT_EQ(cursor_->RecordNumber(), 15);
  EXPECT_TRUE(cursor_->GotoBookmark(deleted, true));
  TBookmark beyond(4);
  PutI32(beyond.data(), 100000);
  EXPECT_FALSE(cursor_->GotoBookmark(beyond, false));
  EXPECT_EQ(cursor_->RecordNumber(), 500 - 0);
}

TEST_F(NavigationTest, SetToCursorFindsTheOtherCursorsRecord) {
  CreateNavTable("NAV", 300, 11);
  OpenNav("NAV");
  auto other = OpenCursor(db_, "NAV");
  other->SetIndexByName("BYNAMEDESC");
  ASSERT_TRUE(other->SetToSequenceNumber(100));
  for (int slot : {0, 4, 255}) {
    cursor_->SetIndexByNumber(slot);
    EXPECT_EQ(cursor_->SetToCursor(*other), 0);
    EXPECT_EQ(cursor_->RecordNumber(), other->RecordNumber());
  }
  cursor_->SetIndexByNumber(0);
  const std::vector<uint8_t> low = RowBuffer(*cursor_, {3, "", 0});
  cursor_->SetRange(low.data(), 0, low.data(), 0, false);
  EXPECT_EQ(cursor_->SetToCursor(*other), FICHA_RECNOTFOUND);
  other->SetToBegin();
  EXPECT_EQ(cursor_->SetToCursor(*other), FICHA_RECNOTFOUND);
}

TEST_F(NavigationTest, FiltersLimitTheVisibleRecords) {
  CreateNavTable("NAV", 1000, 10);
  OpenNav("NAV");
  auto even = std::make_unique<TRowFilter>([](const NavRow& r) { return r.id % 2 == 0; }, false);
  TRowFilter* even_filter = even.get();
  const auto even_handle = cursor_->AddFilter(std::move(even));
  EXPECT_EQ(cursor_->RecordCount(), 900);  // inactive filters change nothing
  cursor_->ActivateFilter(even_handle);
  std::vector<int32_t> expected;
  for (int32_t n : ExpectedOrder(1))
    if (n % 2 == 0 && n % 10 != 0) expected.push_back(n);
  cursor_->SetIndexByNumber(1);
  EXPECT_EQ(cursor_->RecordCount(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(WalkForward(*cursor_), expected);
  EXPECT_EQ(WalkBackward(*cursor_), Reversed(expected));
  // In index order the sequence number counts the hidden entries too.
  cursor_->SetToEnd();
  ASSERT_EQ(cursor_->GetPrior(record_.data()), 0);
  EXPECT_GT(cursor_->SequenceNumber(), cursor_->RecordCount());

  // A late filter sees only what the earlier filters passed.
  auto small = std::make_unique<TRowFilter>([](const NavRow& r) { return r.id < 600; }, true);
  TRowFilter* small_filter = small.get();
  cursor_->ActivateFilter(cursor_->AddFilter(std::move(small)));
  EXPECT_EQ(small_filter->candidates, 400);
  expected.erase(
      std::remove_if(expected.begin(), expected.end(), [](int32_t n) { return n >= 200; }),
      expected.end());
  EXPECT_EQ(WalkForward(*cursor_), expected);
  EXPECT_EQ(cursor_->RecordCount(), static_cast<int32_t>(expected.size()));

  // Record-number order: the visible set in record order.
  cursor_->SetIndexByNumber(TDataCursor::kNoIndex);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(WalkForward(*cursor_), expected);
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  EXPECT_EQ(cursor_->SequenceNumber(), 2);
  EXPECT_TRUE(cursor_->SetToSequenceNumber(5));
  EXPECT_EQ(cursor_->RecordNumber(), expected[4]);

  cursor_->DeactivateFilter(even_handle);
  EXPECT_GT(even_filter->evaluations, 0);
  EXPECT_EQ(cursor_->RecordCount(), 199 - 19);  // IDs below 600: records 1..199, less deleted
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->DropFilter(9999); }), FICHA_NOSUCHFILTER);
  cursor_->DropFilter(even_handle);
  for (int i = 1; i < TDataCursor::kMaxFilters; ++i)
    cursor_->AddFilter(std::make_unique<TRowFilter>([](const NavRow&) { return true; }, false));
  EXPECT_EQ(
      ErrorCodeOf([&] {
        cursor_->AddFilter(std::make_unique<TRowFilter>([](const NavRow&) { return true; }, false));
      }),
      FICHA_INTERNALLIMIT);
}

TEST_F(NavigationTest, CloneCarriesIndexRangeFiltersAndPosition) {
  CreateNavTable("NAV", 300, 5);
  OpenNav("NAV");
  cursor_->SetIndexByName("BYGRP");
  const std::vector<uint8_t> low = RowBuffer(*cursor_, {0, "", 10});
  const std::vector<uint8_t> high = RowBuffer(*cursor_, {0, "", 20});
  cursor_->SetRange(low.data(), 0, high.data(), 0, false);
  cursor_->ActivateFilter(cursor_->AddFilter(
      std::make_unique<TRowFilter>([](const NavRow& r) { return r.id % 2 == 0; }, false)));
  ASSERT_TRUE(cursor_->SetToSequenceNumber(40));
  std::unique_ptr<TDataCursor> clone = cursor_->Clone();
  EXPECT_EQ(clone->ActiveIndex(), 1);
  EXPECT_TRUE(clone->RangeActive());
  EXPECT_EQ(clone->RecordCount(), cursor_->RecordCount());
  EXPECT_EQ(clone->RecordNumber(), cursor_->RecordNumber());
  EXPECT_EQ(clone->SequenceNumber(), cursor_->SequenceNumber());
  std::vector<int32_t> here;
  std::vector<int32_t> there;
  while (cursor_->GetNext(record_.data()) == 0) here.push_back(cursor_->RecordNumber());
  while (clone->GetNext(record_.data()) == 0) there.push_back(clone->RecordNumber());
  EXPECT_EQ(here, there);
  EXPECT_FALSE(here.empty());
}

TEST_F(NavigationTest, RecordStatusIndexListsEverySlot) {
  CreateNavTable("NAV", 100, 10);
  OpenNav("NAV");
  cursor_->SetIndexByNumber(kSysDeletedIndex);
  const std::vector<int32_t> order = WalkForward(*cursor_);
  ASSERT_EQ(order.size(), 100u);
  // Live slots first (row identifiers ascending), the deleted ones after.
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[89], 99);
  EXPECT_EQ(order[90], 10);
  EXPECT_EQ(order[99], 100);
  EXPECT_EQ(cursor_->RecordCount(), 100);
  EXPECT_EQ(cursor_->LiveSet().MemberCount(), 90);
}

// The cursor's own change brings the sets up to date for that record alone.
TEST_F(NavigationTest, OwnChangeUpdatesTheSetsForThatRecordOnly) {
  CreateNavTable("NAV", 400, 8);
  OpenNav("NAV");
  auto filter = std::make_unique<TRowFilter>([](const NavRow& r) { return r.grp < 25; }, false);
  TRowFilter* grp_filter = filter.get();
  cursor_->ActivateFilter(cursor_->AddFilter(std::move(filter)));
  cursor_->SetIndexByName("BYGRP");
  const std::vector<uint8_t> low = RowBuffer(*cursor_, {0, "", 10});
  const std::vector<uint8_t> high = RowBuffer(*cursor_, {0, "", 30});
  cursor_->SetRange(low.data(), 0, high.data(), 0, false);
  const int32_t count = cursor_->RecordCount();
  const int64_t builds = cursor_->SetBuildCount();
  struct Change {
    NavRow row;
    bool counts;
  } changes[] = {{{5000, "in", 12}, true},        // in the range, passes
                 {{5003, "out", 40}, false},      // outside the range
                 {{5006, "hidden", 27}, false}};  // in the range, filtered out
  int32_t expected = count;
  for (const Change& c : changes) {
    const int32_t n = InsertNavRow(*cursor_, c.row);
    TRecord* record = nullptr;
    cursor_->Table()->DataFile().GetRecord(nullptr, n, 1, &record);
    cursor_->UpdateSetsForRecord(n, record->Data());
    cursor_->Table()->DataFile().ReleaseRecord(record);
    expected += c.counts ? 1 : 0;
    EXPECT_EQ(cursor_->RecordCount(), expected) << c.row.name;
    EXPECT_EQ(cursor_->VisibleSet().IsMember(n), c.counts);
    if (c.counts) {
      const std::vector<int32_t> walk = WalkForward(*cursor_);
      EXPECT_NE(std::find(walk.begin(), walk.end(), n), walk.end());
      EXPECT_EQ(static_cast<int32_t>(walk.size()), expected);
    }
  }
  EXPECT_EQ(grp_filter->single_checks, 2);  // the record outside the range is not asked
  // A delete clears the record's bits.
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  const int32_t gone = cursor_->RecordNumber();
  DeleteNavRow(*cursor_, gone);
  cursor_->UpdateSetsForRecord(gone, nullptr);
  EXPECT_EQ(cursor_->RecordCount(), expected - 1);
  EXPECT_FALSE(cursor_->LiveSet().IsMember(gone));
  EXPECT_EQ(cursor_->SetBuildCount(), builds);
}

// A table without a primary index walks in record-number order on index 0.
TEST_F(NavigationTest, TableWithoutPrimaryIndexIsInRecordOrder) {
  CreateTable("FONE", 50);
  OpenNav("FONE");
  EXPECT_EQ(cursor_->ActiveIndex(), 0);
  EXPECT_TRUE(cursor_->InRecordOrder());
  std::vector<int32_t> all(50);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(WalkForward(*cursor_), all);
  EXPECT_EQ(WalkBackward(*cursor_), Reversed(all));
  EXPECT_EQ(cursor_->RecordCount(), 50);
  EXPECT_FALSE(cursor_->FindKey(record_.data(), false, record_.data()));
  ASSERT_TRUE(cursor_->SetToSequenceNumber(20));
  EXPECT_EQ(cursor_->RecordNumber(), 20);
  EXPECT_EQ(cursor_->GetBookmark().size(), 4u);
}

// Inside a transaction dirty records hold part of the record cache; a
// read-ahead longer than the room left would evict its own first records
// before the walk reaches them and read the whole block again for each.
TEST_F(NavigationTest, ReadAheadFitsTheRoomDirtyRecordsLeave) {
  CreateNavTable("NAV", 3000);
  OpenNav("NAV");
  cursor_->SetIndexByNumber(TDataCursor::kNoIndex);
  TDataFile& data = cursor_->Table()->DataFile();
  const int per_read = data.RecordsPerRead();
  ASSERT_GE(per_read, 8);
  TCacheLimits limits;
  limits.data_bytes = 1 << 24;
  limits.data_count = 2 * per_read;
  session_.SetCacheLimits(limits);
  data.DiscardRecords();
  data.TrimRecordCache();
  ASSERT_EQ(data.CacheCapacity(), static_cast<size_t>(2 * per_read));
  db_->StartTransaction();
  // Dirty records leave three quarters of a read's worth of room: too much
  // for the cache to grow, too little for a whole read.
  const int dirty = per_read + per_read / 4;
  for (int32_t n = 3000 - dirty + 1; n <= 3000; ++n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(data.GetRecord(nullptr, n, 1, &record));
    record->MarkDirty();
    data.ReleaseRecord(record);
  }
  const int64_t before = data.DiskReads();
  EXPECT_EQ(WalkForward(*cursor_).size(), 3000u);
  EXPECT_LE(data.DiskReads() - before, 3000 / (per_read / 2) + 4);
  db_->Rollback();
}

TEST_F(NavigationTest, RecordOrderReadsConsecutiveRecordsInOneRead) {
  CreateNavTable("NAV", 3000);
  OpenNav("NAV");
  cursor_->SetIndexByNumber(TDataCursor::kNoIndex);
  TDataFile& data = cursor_->Table()->DataFile();
  ASSERT_GT(data.RecordsPerRead(), 1);
  const int64_t before = data.DiskReads();
  EXPECT_EQ(WalkForward(*cursor_).size(), 3000u);
  const int64_t reads = data.DiskReads() - before;
  EXPECT_LE(reads, 3000 / data.RecordsPerRead() + 2);
  // Backward as well.
  data.DiscardRecords();
  const int64_t again = data.DiskReads();
  EXPECT_EQ(WalkBackward(*cursor_).size(), 3000u);
  EXPECT_LE(data.DiskReads() - again, 3000 / data.RecordsPerRead() + 2);
}

TEST_F(NavigationTest, AnotherCursorsChangesRepositionThisOne) {
  CreateNavTable("NAV", 200);
  OpenNav("NAV");
  auto writer = OpenCursor(db_, "NAV");
  for (int slot : {0, 3, 255}) {
    SCOPED_TRACE(slot);
    cursor_->SetIndexByNumber(slot);
    ASSERT_TRUE(cursor_->SetToSequenceNumber(49));
    const int32_t before = cursor_->RecordNumber();
    ASSERT_TRUE(cursor_->SetToSequenceNumber(51));
    const int32_t after = cursor_->RecordNumber();
    ASSERT_TRUE(cursor_->SetToSequenceNumber(50));
    DeleteNavRow(*writer, cursor_->RecordNumber());
    // The record it stood on is gone: the next step lands on its successor,
    // the step back on its predecessor.
    ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
    EXPECT_EQ(cursor_->RecordNumber(), after);
    DeleteNavRow(*writer, after);
    ASSERT_EQ(cursor_->GetPrior(record_.data()), 0);
    EXPECT_EQ(cursor_->RecordNumber(), before);
  }
  EXPECT_EQ(cursor_->RecordCount(), 194);
  // A record another cursor adds shows in the count and the walk.
  const int32_t added = InsertNavRow(*writer, {1, "aaa", 0});
  cursor_->SetIndexByNumber(0);
  EXPECT_EQ(cursor_->RecordCount(), 195);
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  EXPECT_EQ(cursor_->RecordNumber(), added);
  // A record that comes before the first while the cursor waits on the
  // crack is the next one it gives; the same at the end.
  cursor_->SetToBegin();
  const int32_t first = InsertNavRow(*writer, {0, "aaa", 0});
  ASSERT_EQ(cursor_->GetNext(record_.data()), 0);
  EXPECT_EQ(cursor_->RecordNumber(), first);
  cursor_->SetToEnd();
  const int32_t last = InsertNavRow(*writer, {100000, "zzz", 0});
  ASSERT_EQ(cursor_->GetPrior(record_.data()), 0);
  EXPECT_EQ(cursor_->RecordNumber(), last);
}

}  // namespace
}  // namespace ficha::testing

namespace ficha::testing {
namespace {

// Random inserts and deletes by another cursor between the steps of this
// one: every step lands where a walk of the changed table says it should.
// FICHA_NAV_STRESS_ROUNDS raises the number of rounds.
TEST_F(NavigationTest, StepsAfterRandomChangesOfAnotherCursor) {
  const char* env = std::getenv("FICHA_NAV_STRESS_ROUNDS");
  const int rounds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 150;
  CreateNavTable("NAV", 300, 7);
  OpenNav("NAV");
  auto writer = OpenCursor(db_, "NAV");
  TDataTable& table = *cursor_->Table();
  std::mt19937 rng(1234);
  int32_t next_id = 100000;
  // The order key of a record under slot (record number for 255).
  auto key_of = [&](int slot, int32_t n, const uint8_t* bytes) {
    if (slot == TDataCursor::kNoIndex) {
      std::vector<uint8_t> key(4);
      EncodeKeyInt32(n, key.data());
      return key;
    }
    const TKeyDescriptor& keys = table.IndexFile().Keys(slot);
    std::vector<uint8_t> key(static_cast<size_t>(keys.KeySize()));
    keys.BuildKey(bytes, key.data());
    return key;
  };
  auto compare = [&](int slot, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (slot == TDataCursor::kNoIndex) return CompareKeyBytes(a.data(), b.data(), 4);
    return table.IndexFile().Keys(slot).Compare(a.data(), b.data());
  };
  for (int round = 0; round < rounds; ++round) {
    const int slot = std::vector<int>{0, 1, 2, 255}[round % 4];
    SCOPED_TRACE("round " + std::to_string(round) + " slot " + std::to_string(slot));
    cursor_->SetIndexByNumber(slot);
    const int32_t count = cursor_->RecordCount();
    ASSERT_GT(count, 2);
    ASSERT_TRUE(
        cursor_->SetToSequenceNumber(std::uniform_int_distribution<int32_t>(1, count)(rng)));
    ASSERT_EQ(cursor_->GetCurrent(record_.data()), 0);
    const int32_t here = cursor_->RecordNumber();
    const std::vector<uint8_t> here_key = key_of(slot, here, record_.data());
    // The other cursor deletes this record or another one, or inserts one
    // (as often as it deletes).
    const int action = std::uniform_int_distribution<int>(0, 3)(rng);
    const std::vector<int32_t> before = ExpectedOrder(slot);
    if (action == 0) {
      DeleteNavRow(*writer, here);
    } else if (action == 1) {
      DeleteNavRow(*writer,
                   before[std::uniform_int_distribution<size_t>(0, before.size() - 1)(rng)]);
    } else {
      const int32_t id = next_id++;
      InsertNavRow(*writer, {id, NavName(id, false), NavGroup(id)});
    }
    const std::vector<int32_t> after = ExpectedOrder(slot);
    // Where a step forward and a step back should land.
    int32_t want_next = 0;
    int32_t want_prior = 0;
    for (int32_t n : after) {
      TRecord* record = nullptr;
      ASSERT_TRUE(table.DataFile().GetRecord(nullptr, n, 1, &record));
      const std::vector<uint8_t> key = key_of(slot, n, record->Data());
      table.DataFile().ReleaseRecord(record);
      if (compare(slot, key, here_key) < 0) want_prior = n;
      if (compare(slot, key, here_key) > 0 && want_next == 0) want_next = n;
    }
    const bool forward = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
    const int status =
        forward ? cursor_->GetNext(record_.data()) : cursor_->GetPrior(record_.data());
    const int32_t want = forward ? want_next : want_prior;
    if (want == 0) {
      EXPECT_EQ(status, forward ? FICHA_EOF : FICHA_BOF);
    } else {
      ASSERT_EQ(status, 0);
      EXPECT_EQ(cursor_->RecordNumber(), want);
    }
    EXPECT_EQ(cursor_->RecordCount(), static_cast<int32_t>(after.size()));
    if (round % 10 == 0) {
      EXPECT_EQ(WalkForward(*cursor_), after);
    }
  }
}

}  // namespace
}  // namespace ficha::testing
