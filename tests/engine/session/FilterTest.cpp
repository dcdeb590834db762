// Expression and callback filters: the records they let through, with and
// without the indexes, and their limits and errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/data/DataFile.h"
#include "engine/data/Record.h"
#include "engine/session/DataCursor.h"
#include "engine/session/ExpressionFilter.h"
#include "lib/bitmap/RecordsBitmap.h"
#include "tests/engine/session/NavigationFixture.h"

namespace ficha::testing {
namespace {

// Bitmap members are numbered from 1 up to Size(), inclusive, and are returned in ascending order.
std::vector<int32_t> Members(const TRecordsBitmap& set) {
  std::vector<int32_t> out;
  for (int32_t r = 1; r <= set.Size(); ++r)
    if (set.IsMember(r)) out.push_back(r);
  return out;
}

// Gives 0 when the step throws nothing. Exceptions that are not engine errors pass through.
int ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const EFichaEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class FilterTest : public NavigationTest {
 protected:
  // NAV indexes plus BYNAME (NAME, case-sensitive, ascending).
  void CreateFilterTable(const std::string& name, int records, int delete_every) {
    // Starts from the NAV secondary indexes and adds BYNAME on field 2 with every flag false.
    std::vector<TIndexDef> secondary = NavSecondaryIndexes(NavFields());
    secondary.push_back(IndexOn("BYNAME", {2}, false, false, false, NavFields()));
    CreateNavTable(name, records, delete_every, 0, false, &secondary);
  }

  // The records the condition lets through as the cursor's only filter.
  // The count asked first (an index range's count needs no record sets)
  // must agree with them.
  std::vector<int32_t> Filtered(const std::string& condition, TFilterOptions options,
                                uint8_t* level = nullptr) {
    auto filter = TExpressionFilter::FromText(*cursor_, condition, options);
    // The optimization level is read before the filter is moved into the cursor, while the pointer
    // is still valid.
    if (level != nullptr) *level = filter->OptimizationLevel();
    const auto handle = cursor_->AddFilter(std::move(filter));
    cursor_->ActivateFilter(handle);
    // RecordCount is called before VisibleSet, so the count may take its own path rather than
    // reuse sets that are already built.
    const int32_t count = cursor_->RecordCount();
    std::vector<int32_t> out = Members(cursor_->VisibleSet());
    EXPECT_EQ(static_cast<size_t>(count), out.size()) << condition;
    // Dropping the filter leaves the cursor without filters, so the next call starts again from
    // the unfiltered table.
    cursor_->DropFilter(handle);
    return out;
  }

  // Requires the same records with the indexes (with and without
  // estimation and fall-back) as without them; returns them.
  std::vector<int32_t> SameBothWays(const std::string& condition, bool case_insensitive = false) {
    TFilterOptions plain;
    // The reference answer comes from a plain record scan with no index help.
    plain.use_indexes = false;
    plain.case_insensitive = case_insensitive;
    const std::vector<int32_t> expected = Filtered(condition, plain);
    for (int variant = 0; variant < 3; ++variant) {
      TFilterOptions options;
      options.case_insensitive = case_insensitive;
      // Variant 0 uses the indexes with no estimate, variant 1 adds estimation, and variant 2 also
      // allows falling back to a scan.
      options.estimate = variant >= 1;
      options.may_fall_back = variant == 2;
      EXPECT_EQ(Filtered(condition, options), expected)
          << condition << " (variant " << variant << ")";
    }
    return expected;
  }
};

TEST_F(FilterTest, ConditionsFindTheSameRecordsWithAndWithoutIndexes) {
  CreateFilterTable("FLT", 400, 7);
  OpenNav("FLT");
  struct Case {
    const char* condition;
    uint8_t level;  // with the indexes
    bool case_insensitive = false;
  };
  // Level is the OptimizationLevel the filter reports with the indexes allowed.
  const Case cases[] = {
      {"ID = 30", 2},
      {"ID <> 30", 2},
      {"ID < 100", 2},
      {"ID <= 99", 2},
      {"ID > 1000", 2},
      {"ID >= 999", 2},
      {"ID BETWEEN 150 AND 300", 2},
      {"ID > 150 AND ID <= 300", 2},
      {"ID >= 300 AND ID < 150", 2},
      {"ID >= 999 AND 999 >= ID", 2},
      {"GRP >= 7 AND GRP < 9", 2},
      {"NAME > 'Beta' AND NAME <= 'Delta'", 2},
      {"NAME LIKE 'alp%' AND NAME > 'alpha2'", 2},
      {"ID NOT BETWEEN 150 AND 1100", 2},
      {"ID IN (3, 30, 33, 9999)", 2},
      {"ID NOT IN (3, 30, 33)", 2},
      {"30 > ID", 2},
      {"GRP = 7", 2},
      {"GRP = 7 AND NAME LIKE 'Beta%'", 2},
      {"GRP = 7 OR GRP = 9", 2},
      {"GRP = 7 OR NAME LIKE '%a1%'", 0},
      {"NAME LIKE '%a1%' AND ID < 300", 1},
      {"NOT (GRP < 20)", 2},
      {"NOT (GRP < 20 AND ID > 300)", 2},
      {"NAME LIKE 'alpha%'", 2},
      {"NAME LIKE 'alp%' AND GRP <> 3", 2},
      {"NAME = 'alpha1'", 2},
      {"NAME > 'Delta'", 2},
      {"NAME < 'Delta'", 2},
      {"NAME IS NULL", 2},
      {"NAME IS NOT NULL", 2},
      {"GRP IS NULL", 2},
      {"UPPER(NAME) = 'ALPHA12'", 2},
      {"UPPER(NAME) = 'alpha12'", 0},
      {"UPPER(NAME) LIKE 'GAM%'", 2},
      {"UPPER(NAME) LIKE 'gam%'", 0},
      {"UPPER(NAME) = 'alpha12'", 2, true},
      {"UPPER(NAME) >= 'GAMMA'", 2},
      {"NAME = 'ALPHA12'", 2, true},
      {"NAME LIKE 'BET%'", 2, true},
      {"GRP = 7 AND NAME = 'zeta8'", 2},
      {"GRP BETWEEN 3 AND 5 AND NAME >= 'a'", 2},
      {"1 = 1", 0},
      {"1 = 2", 0},
      {"ID + 0 = 30", 0},
      {"ID < 2.5", 0},
      {"NAME = 'a name far longer than the field'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    const std::vector<int32_t> records = SameBothWays(c.condition, c.case_insensitive);
    uint8_t level = 0;
    TFilterOptions options;
    options.case_insensitive = c.case_insensitive;
    // The level is read from a second run with the default options, apart from case sensitivity.
    Filtered(c.condition, options, &level);
    EXPECT_EQ(level, c.level);
  }
  // A few answers checked by hand.
  EXPECT_EQ(SameBothWays("ID = 30"), std::vector<int32_t>{10});
  // Record i holds ID 3 i, so ID 21 is record 7, which the every-7th deletion removed.
  EXPECT_TRUE(SameBothWays("ID = 21").empty());  // record 7 was deleted
  // Deleting every 7th of 400 records removes 57, leaving 343.
  EXPECT_EQ(SameBothWays("1 = 1").size(), 400u - 400 / 7);
  EXPECT_TRUE(SameBothWays("1 = 2").empty());
}

// Conditions on integer fields that no index serves are tested record by
// record in their compiled form: the records are those the rows' values
// say, and an overflow is the filter's error naming the expression.
TEST_F(FilterTest, IntegerConditionsScannedRecordByRecord) {
  CreateFilterTable("FLTI", 400, 7);
  OpenNav("FLTI");
  // Record i holds ID = 3 i and GRP = NavGroup(i); every 7th is deleted.
  const struct {
    const char* condition;
    bool (*holds)(int64_t id, int64_t grp);
  } cases[] = {
      {"ID * 2 + GRP > 500", [](int64_t id, int64_t grp) { return id * 2 + grp > 500; }},
      {"GRP * 1000 - ID < 0", [](int64_t id, int64_t grp) { return grp * 1000 - id < 0; }},
      {"NOT (ID - GRP * 3 >= 100) AND GRP <> 5",
       [](int64_t id, int64_t grp) { return !(id - grp * 3 >= 100) && grp != 5; }},
      {"GRP + 0 = 7 OR -ID > -30", [](int64_t id, int64_t grp) { return grp == 7 || -id > -30; }},
      {"GRP * GRP * GRP >= 27000", [](int64_t, int64_t grp) { return grp * grp * grp >= 27000; }},
      {"GRP IS NULL OR ID + 0 = 33", [](int64_t id, int64_t) { return id == 33; }},
      {"GRP + 0 BETWEEN 10 AND 20 AND ID - 0 NOT IN (30, 60, 90)",
       [](int64_t id, int64_t grp) {
         return grp >= 10 && grp <= 20 && id != 30 && id != 60 && id != 90;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    std::vector<int32_t> expected;
    for (int32_t i = 1; i <= 400; ++i) {
      // Skipping i % 7 == 0 mirrors the deletions, and ID is 3 i.
      if (i % 7 != 0 && c.holds(3 * i, NavGroup(i))) expected.push_back(i);
    }
    // An empty expected set would let a filter that matches nothing pass, so every case must
    // select something.
    ASSERT_FALSE(expected.empty());
    TFilterOptions plain;
    plain.use_indexes = false;
    EXPECT_EQ(Filtered(c.condition, plain), expected);
  }
  TFilterOptions plain;
  plain.use_indexes = false;
  // Reaching ADD_FAILURE means no error was thrown. The message must name the overflowing
  // subexpression itself, not the whole condition.
  try {
    Filtered("ID * 10000000 > 0", plain);  // 3 * 72 * 10^7 leaves the integer range
    ADD_FAILURE() << "no overflow";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_INVALIDFILTER);
    EXPECT_NE(std::string(e.what()).find(
                  "Arithmetic overflow in expression 'ID * 10000000' in filter expression"),
              std::string::npos)
        << e.what();
  }
}

// A count of one index range comes from the index, without the records'
// sets; anything else still builds them.
TEST_F(FilterTest, CountOfAnIndexRangeBuildsNoRecordSets) {
  CreateFilterTable("FLTC", 300, 5);
  OpenNav("FLTC");
  struct Case {
    const char* condition;
    bool from_index;
  };
  const Case cases[] = {
      {"ID < 100", true},
      {"NAME LIKE 'alp%'", true},
      {"ID > 150 AND ID <= 300", true},
      {"GRP = 7 AND NAME LIKE 'Beta%'", false},  // two indexes
      {"ID IN (3, 30, 33)", false},              // several ranges
      {"ID <> 30", false},                       // the complement of a range
      {"NAME LIKE '%a1%'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    // Empty braces give default filter options.
    const auto handle = cursor_->AddFilter(TExpressionFilter::FromText(*cursor_, c.condition, {}));
    cursor_->ActivateFilter(handle);
    // An unchanged SetBuildCount across RecordCount means the count came from the index alone.
    const int64_t builds = cursor_->SetBuildCount();
    const int32_t count = cursor_->RecordCount();
    EXPECT_EQ(cursor_->SetBuildCount() == builds, c.from_index);
    // Whichever way the count was obtained, it must match the visible set.
    EXPECT_EQ(static_cast<size_t>(count), Members(cursor_->VisibleSet()).size());
    // Once the sets are built, they answer.
    const int64_t built = cursor_->SetBuildCount();
    // A second count after the sets are built must not build them again.
    EXPECT_EQ(cursor_->RecordCount(), count);
    EXPECT_EQ(cursor_->SetBuildCount(), built);
    cursor_->DropFilter(handle);
  }
}

// A table of a language other than "ANSI Standard": keys and comparisons
// order accented names by the locale, and the indexes still find the same
// records.
TEST_F(FilterTest, LocaleOrderedTableFindsTheSameRecords) {
  std::vector<TIndexDef> secondary = NavSecondaryIndexes(NavFields());
  secondary.push_back(IndexOn("BYNAME", {2}, false, false, false, NavFields()));
  // 0x0409 is the table's language, which replaces the byte order of language 0 used elsewhere.
  CreateNavTable("FLTL", 200, 9, 0x0409, true, &secondary);
  OpenNav("FLTL");
  // Windows-1252 letters split off so that no hex escape runs on.
  const char* const conditions[] = {
      "NAME = 'alvaro5'",
      "NAME LIKE '\xC1"
      "lv%'",
      "NAME < 'ebano'",
      "NAME >= '\xC9"
      "bano'",
      "NAME > 'Zo'",
      "NAME BETWEEN 'a' AND 'f'",
      "NAME IN ('ebano3', 'alvaro5')",
      "UPPER(NAME) < '\xC9"
      "BANO'",
      "NAME LIKE 'e%' AND GRP > 10",
  };
  for (const char* condition : conditions) {
    const std::string text(condition);
    SCOPED_TRACE(text);
    SameBothWays(text);
    // Each condition is checked both case-sensitively and case-insensitively.
    SameBothWays(text, true);
  }
}

TEST_F(FilterTest, CaseSensitivityDecidesWhichIndexServesAStringField) {
  CreateFilterTable("FLTC", 60, 0);
  OpenNav("FLTC");
  const int by_name = 6;  // BYNAME, after the five NAV indexes
  // Gives the index the plan uses for the whole expression, or -1 when the root node is not served
  // at level 2.
  auto serving = [&](const char* condition, bool case_insensitive) {
    TFilterOptions options;
    options.case_insensitive = case_insensitive;
    auto filter = TExpressionFilter::FromText(*cursor_, condition, options);
    const TFilterPlan::TNode* node = filter->Plan().NodeOf(filter->Expression());
    return node != nullptr && node->level == 2 ? node->index : -1;
  };
  EXPECT_EQ(serving("NAME = 'Beta1'", false), by_name);
  EXPECT_EQ(serving("NAME = 'Beta1'", true), 3);  // BYNAMECI
  CloseNav();

  // Without a case-insensitive index the case-insensitive filter reads records.
  std::vector<TIndexDef> only_cs = {IndexOn("BYNAME", {2}, false, false, false, NavFields())};
  // This table's only secondary index is BYNAME, so it is index 1.
  CreateNavTable("FLTS", 60, 0, 0, false, &only_cs);
  OpenNav("FLTS");
  EXPECT_EQ(serving("NAME = 'Beta1'", false), 1);
  EXPECT_EQ(serving("NAME = 'Beta1'", true), -1);
  // A case-insensitive NAME = 'BETA1' must select the same records as an explicit UPPER on the
  // name.
  EXPECT_EQ(SameBothWays("NAME = 'BETA1'", true), SameBothWays("UPPER(NAME) = 'BETA1'"));
}

TEST_F(FilterTest, FallBackAndComplementScanKeepTheResult) {
  CreateFilterTable("FLTF", 300, 0);
  OpenNav("FLTF");
  TFilterOptions options;
  options.estimate = true;
  options.may_fall_back = true;
  // Matching every record: the index is dropped at more than 90 percent.
  auto wide = TExpressionFilter::FromText(*cursor_, "ID > 0", options);
  const TFilterPlan::TNode* node = wide->Plan().NodeOf(wide->Expression());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->level, 0);
  EXPECT_TRUE(node->demoted);
  EXPECT_EQ(node->estimate, 300);
  // ... and restored when the other side of the AND is answered by an index.
  auto both = TExpressionFilter::FromText(*cursor_, "ID > 0 AND GRP = 3", options);
  EXPECT_EQ(both->OptimizationLevel(), 2);
  // Above half and below 90 percent: the complement is scanned.
  EXPECT_EQ(SameBothWays("ID > 200").size(), 234u);
  // Only record 1 holds ID 3.
  EXPECT_EQ(SameBothWays("ID <> 3").size(), 299u);
  EXPECT_EQ(SameBothWays("ID > 0 AND GRP = 3").size(), SameBothWays("GRP = 3").size());
}

TEST_F(FilterTest, LimitsAndErrors) {
  CreateFilterTable("FLTE", 20, 0);
  OpenNav("FLTE");
  std::vector<TDataCursor::TFilterHandle> handles;
  // Filling every slot first makes the next AddFilter hit the limit.
  for (int i = 0; i < TDataCursor::kMaxFilters; ++i)
    handles.push_back(cursor_->AddFilter(TExpressionFilter::FromText(*cursor_, "ID > 0", {})));
  EXPECT_EQ(
      ErrorOf([&] { cursor_->AddFilter(TExpressionFilter::FromText(*cursor_, "ID > 0", {})); }),
      FICHA_INTERNALLIMIT);
  // 9999 is never a handle given out here, so dropping and activating it both fail with
  // FICHA_NOSUCHFILTER.
  EXPECT_EQ(ErrorOf([&] { cursor_->DropFilter(9999); }), FICHA_NOSUCHFILTER);
  EXPECT_EQ(ErrorOf([&] { cursor_->ActivateFilter(9999); }), FICHA_NOSUCHFILTER);
  for (auto handle : handles) cursor_->DropFilter(handle);

  // Only an active expression filter takes a new condition.
  const auto inactive = cursor_->AddFilter(TExpressionFilter::FromText(*cursor_, "ID > 30", {}));
  auto condition = [&](const char* text) {
    // The temporary filter is destroyed at the end of the statement, so its expression is copied
    // into a tree that outlives it.
    return CopyTree(TExpressionFilter::FromText(*cursor_, text, {})->Expression());
  };
  EXPECT_EQ(ErrorOf([&] { cursor_->ReplaceFilterExpression(inactive, condition("ID = 3")); }),
            FICHA_NOSUCHFILTER);
  cursor_->ActivateFilter(inactive);
  // Of the 20 records, those with 3 i > 30 are i = 11 to 20, which is 10 records.
  EXPECT_EQ(Members(cursor_->VisibleSet()).size(), 10u);
  cursor_->ReplaceFilterExpression(inactive, condition("ID = 3"));
  // ID = 3 holds only for record 1.
  EXPECT_EQ(Members(cursor_->VisibleSet()), std::vector<int32_t>{1});
  const auto callback = cursor_->AddFilter(std::make_unique<TCallbackFilter>(
      [](void*, TDataCursor&, const uint8_t*, int32_t) { return true; }, nullptr));
  cursor_->ActivateFilter(callback);
  // A callback filter has no expression to replace, so even when active it is refused like an
  // unknown handle.
  EXPECT_EQ(ErrorOf([&] { cursor_->ReplaceFilterExpression(callback, condition("ID = 3")); }),
            FICHA_NOSUCHFILTER);
  cursor_->DropFilter(callback);
  cursor_->DropFilter(inactive);

  struct Bad {
    const char* text;
    const char* detail;  // part of the message, or null
  };
  const Bad bad[] = {
      {"ID + 1", "filter expression must be a boolean expression"},
      {"", "filter expression is invalid"},
      {"NOPE = 1", "filter expression"},
      {"ID = ", "filter expression"},
      {"ID = 1 )", "Unknown or unexpected symbol ')' found in filter expression"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    try {
      TExpressionFilter::FromText(*cursor_, b.text, {});
      ADD_FAILURE() << "accepted";
    } catch (const EFichaEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), FICHA_INVALIDFILTER);
      EXPECT_NE(std::string(e.what()).find(b.detail), std::string::npos) << e.what();
      // Every message must also name the table.
      EXPECT_NE(std::string(e.what()).find("FLTE"), std::string::npos) << e.what();
    }
  }
}

struct SeenRecords {
  std::vector<int32_t> seen;
};

bool OddIds(void* owner, TDataCursor& cursor, const uint8_t* record, int32_t number) {
  // Appends every record number it is asked about, so the test can see which records reached the
  // callback.
  static_cast<SeenRecords*>(owner)->seen.push_back(number);
  // ID is 3 i, which is odd exactly when i is odd.
  return ReadNavRow(cursor.Fields(), record).id % 2 == 1;
}

TEST_F(FilterTest, CallbackFilterSeesOnlyWhatTheExpressionFilterPassed) {
  CreateFilterTable("FLTB", 50, 0);
  OpenNav("FLTB");
  SeenRecords seen;
  const auto callback = cursor_->AddFilter(std::make_unique<TCallbackFilter>(OddIds, &seen));
  const auto expression = cursor_->AddFilter(TExpressionFilter::FromText(*cursor_, "GRP < 10", {}));
  // The expression filter is activated first, and seen is cleared afterwards. Only the callback
  // calls made while the callback filter is activated are recorded.
  cursor_->ActivateFilter(expression);
  seen.seen.clear();
  cursor_->ActivateFilter(callback);
  const std::vector<int32_t> visible = Members(cursor_->VisibleSet());
  std::vector<int32_t> expected;
  std::vector<int32_t> low_groups;
  for (int i = 1; i <= 50; ++i) {
    if (NavGroup(i) >= 10) continue;
    low_groups.push_back(i);
    if ((3 * i) % 2 == 1) expected.push_back(i);
  }
  EXPECT_EQ(visible, expected);
  // The callback must be asked about exactly the records GRP < 10 let through, once each, in
  // ascending order.
  EXPECT_EQ(seen.seen, low_groups);
  // Walking the cursor forward must match the set.
  EXPECT_EQ(WalkForward(*cursor_), expected);
}

TEST_F(FilterTest, ClonedCursorKeepsTheFilters) {
  CreateFilterTable("FLTK", 80, 5);
  OpenNav("FLTK");
  const auto handle = cursor_->AddFilter(TExpressionFilter::FromText(*cursor_, "GRP = 7", {}));
  cursor_->ActivateFilter(handle);
  const std::vector<int32_t> here = WalkForward(*cursor_);
  std::unique_ptr<TDataCursor> clone = cursor_->Clone();
  EXPECT_FALSE(here.empty());
  // The clone must walk the same records without the filter being added to it again.
  EXPECT_EQ(WalkForward(*clone), here);
}

TEST_F(FilterTest, OwnChangeReEvaluatesOnlyThatRecord) {
  CreateFilterTable("FLTU", 40, 0);
  OpenNav("FLTU");
  const auto handle = cursor_->AddFilter(TExpressionFilter::FromText(*cursor_, "GRP = 7", {}));
  cursor_->ActivateFilter(handle);
  const std::vector<int32_t> before = Members(cursor_->VisibleSet());
  const int64_t builds = cursor_->SetBuildCount();
  // Record 1 (GRP 31) now holds GRP 7, as the cursor's own change left it.
  std::vector<uint8_t> record(cursor_->RecordBuffer().size(), 0);
  // The buffer holds ID 3, record 1's own name and GRP 7, as if the cursor had just changed record
  // 1.
  FillNavRecord(cursor_->Fields(), NavRow{3, NavName(1, false), 7}, record.data());
  cursor_->UpdateSetsForRecord(1, record.data());
  std::vector<int32_t> expected = before;
  // Record 1 is the lowest number, so it goes at the front.
  expected.insert(expected.begin(), 1);
  EXPECT_EQ(Members(cursor_->VisibleSet()), expected);
  // Passing nullptr treats record 1 as deleted, which removes it from the visible set again.
  cursor_->UpdateSetsForRecord(1, nullptr);  // deleted
  EXPECT_EQ(Members(cursor_->VisibleSet()), before);
  // Neither update may rebuild the sets; only the one record is evaluated again.
  EXPECT_EQ(cursor_->SetBuildCount(), builds);
}

// Dense candidates are read from the file past the cache, sparse ones
// through it: either way a filter sees a change still only in the cache, and
// every candidate is visited once with the bytes the cache would give.
TEST_F(FilterTest, RecordScanSeesUnwrittenChangesInDenseAndSparseRuns) {
  CreateFilterTable("FLTS", 900, 7);
  OpenNav("FLTS");
  TDataFile& data = cursor_->Table()->DataFile();
  // More than 16 slots per read are required, so that the candidates up to 700 form dense runs.
  ASSERT_GT(data.RecordsPerRead(), 16);
  // Records 100 (in a dense run) and 801 (among sparse candidates) hold
  // GRP 99 in the cache only; no record of the file does.
  for (int32_t n : {100, 801}) {
    TRecord* record = nullptr;
    // The record is changed in the cache and marked dirty but not written, so the file still holds
    // the old GRP.
    ASSERT_TRUE(data.GetRecord(nullptr, n, 1, &record));
    NavRow row = ReadNavRow(data.FieldDefs(), record->Data());
    row.grp = 99;
    FillNavRecord(data.FieldDefs(), row, record->Data());
    record->MarkDirty();
    data.ReleaseRecord(record);
  }
  TFilterOptions plain;
  plain.use_indexes = false;
  // The filter must see the cached GRP 99 for both records, not the bytes on disk.
  EXPECT_EQ(Filtered("GRP = 99", plain), (std::vector<int32_t>{100, 801}));

  // Every slot up to 700, then every 50th.
  TRecordsBitmap candidates;
  candidates.SetSize(data.RecordSlotCount());
  for (int32_t n = 1; n <= data.RecordSlotCount(); ++n)
    if (n <= 700 || n % 50 == 1) candidates.Include(n);
  std::vector<int32_t> visited;
  cursor_->RunFilterStep([&] {
    cursor_->ScanRecordsForFilter(candidates, [&](int32_t n, const uint8_t* bytes) {
      visited.push_back(n);
      TRecord* record = nullptr;
      ASSERT_TRUE(data.GetRecord(nullptr, n, 1, &record));
      // A nonzero first byte marks a deleted slot; the scan must pass null bytes for exactly those
      // slots.
      const bool deleted = record->Data()[0] != 0;
      EXPECT_EQ(bytes == nullptr, deleted) << n;
      if (bytes != nullptr && !deleted) {
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + data.RecordSize()),
                  std::vector<uint8_t>(record->Data(), record->Data() + data.RecordSize()))
            << n;
      }
      data.ReleaseRecord(record);
    });
  });
  // Every candidate, and only the candidates, must be visited, in ascending order.
  EXPECT_EQ(visited, Members(candidates));
}

// Random rows and random conditions: the indexes never change the answer,
// in byte order and in a locale's order (language: the parameter).
class RandomFilterTest : public FilterTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(RandomFilterTest, ConditionsFindTheSameRecordsWithAndWithoutIndexes) {
  int rounds = 40;
  // FICHA_FILTER_PROPERTY_ROUNDS overrides the default of 40 rounds.
  if (const char* env = std::getenv("FICHA_FILTER_PROPERTY_ROUNDS")) rounds = std::atoi(env);
  std::vector<TIndexDef> secondary = NavSecondaryIndexes(NavFields());
  secondary.push_back(IndexOn("BYNAME", {2}, false, false, false, NavFields()));
  CreateNavTable("FLTR", 0, 0, GetParam(), false, &secondary);
  OpenNav("FLTR");
  // A fixed seed makes the rows and conditions the same on every run.
  std::mt19937 random(20261213);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* const names[] = {"", "a", "ab", "abc", "B", "Ba", "bA", "zz", "Zed", "m1"};
  for (int i = 0; i < 150; ++i) {
    const int32_t id = static_cast<int32_t>(i * 2 + 1);
    // IDs are the odd numbers 1 to 299, and GRP runs from -3 to 8.
    InsertNavRow(*cursor_, NavRow{id, names[pick(10)], static_cast<int16_t>(pick(12) - 3)});
  }
  const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
  auto leaf = [&]() -> std::string {
    switch (pick(8)) {
      case 0:
        // Constants range up to 319, past the largest ID, and include even values that never
        // match.
        return "ID " + std::string(ops[pick(6)]) + " " + std::to_string(pick(320));
      case 1:
        return "GRP " + std::string(ops[pick(6)]) + " " + std::to_string(pick(14) - 4);
      case 2:
        return "NAME " + std::string(ops[pick(6)]) + " '" + names[pick(10)] + "'";
      case 3:
        // Index 0, the empty name, is skipped, so a LIKE prefix is never empty.
        return "NAME LIKE '" + std::string(names[1 + pick(9)]) + "%'";
      case 4:
        return "GRP BETWEEN " + std::to_string(pick(8) - 3) + " AND " + std::to_string(pick(8));
      case 5:
        return "ID IN (" + std::to_string(pick(300)) + ", " + std::to_string(pick(300)) + ")";
      case 6:
        return std::string(pick(2) ? "NAME IS NULL" : "NAME IS NOT NULL");
      default:
        return "UPPER(NAME) " + std::string(ops[pick(6)]) + " '" + (pick(2) ? "AB" : "BA") + "'";
    }
  };
  std::function<std::string(int)> condition = [&](int depth) -> std::string {
    // A leaf is chosen at depth 0 and one time in three before that, so the trees vary in depth.
    if (depth == 0 || pick(3) == 0) return leaf();
    switch (pick(3)) {
      case 0:
        return "(" + condition(depth - 1) + ") AND (" + condition(depth - 1) + ")";
      case 1:
        return "(" + condition(depth - 1) + ") OR (" + condition(depth - 1) + ")";
      default:
        return "NOT (" + condition(depth - 1) + ")";
    }
  };
  int some = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string text = condition(3);
    SCOPED_TRACE(text);
    // One condition in four is case-insensitive.
    const size_t found = SameBothWays(text, pick(4) == 0).size();
    // Counts the conditions that select some but not all of the 150 rows.
    if (found > 0 && found < 150) ++some;
  }
  // The conditions are not all trivially true or false.
  EXPECT_GT(some, rounds / 4);
}
// Language 0 gives byte order, and 0x0409 gives the locale's order.
INSTANTIATE_TEST_SUITE_P(Languages, RandomFilterTest, ::testing::Values(0, 0x0409));

}  // namespace
}  // namespace ficha::testing
