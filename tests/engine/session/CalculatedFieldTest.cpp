// Calculated fields of a cursor: computed on every load and after every
// field written, ignored by PutField, never stored, carried by clones.
#include <cstring>

#include "engine/session/CursorColumns.h"
#include "engine/session/ExpressionFilter.h"
#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpPrepare.h"
#include "lib/expr/ExpressionParser.h"
#include "tests/engine/session/ModifyFixture.h"

namespace ficha::testing {
namespace {

// text parsed, bound to the cursor's fields and prepared, as the SQL engine
// hands a result column to the cursor.
TExpTokenPtr Prepared(TDataCursor& cursor, const std::string& text) {
  TExpressionParser parser;
  parser.LoadText(text);
  TExpTokenPtr tree = parser.ParseExpression(kExpAllowExtended);
  TCursorColumns columns(&cursor);
  BindExpression(tree, columns, TExpBindSettings{});
  return PrepareExpression(*tree, &columns, TExpPrepareSettings{});
}

class CalculatedFieldTest : public ModifyTest {
 protected:
  // MOD with DOUBLED = QTY * 2 (field 8) and TAG = NAME + '-x' (field 9).
  void SetUp() override {
    ModifyTest::SetUp();
    OpenMod();
    data_size_ = cursor_->RecordBuffer().size();
    ASSERT_EQ(cursor_->AddCalculatedField("DOUBLED", Prepared(*cursor_, "QTY * 2")), 8);
    ASSERT_EQ(cursor_->AddCalculatedField("TAG", Prepared(*cursor_, "NAME + '-x'")), 9);
  }
  int64_t Doubled(const uint8_t* record, bool* null = nullptr) {
    uint8_t value[16] = {};
    const bool is_null = cursor_->GetField(8, record, value);
    if (null != nullptr) *null = is_null;
    const TFieldDef& def = cursor_->Fields()[7];
    return def.type == kFldSmallInt  ? GetI16(value)
           : def.type == kFldInteger ? GetI32(value)
                                     : GetI64(value);
  }
  std::string Tag(const uint8_t* record) {
    uint8_t value[256] = {};
    if (cursor_->GetField(9, record, value)) return "<null>";
    return reinterpret_cast<const char*>(value);
  }

  size_t data_size_ = 0;
};

TEST_F(CalculatedFieldTest, FollowTheRecordInTheCursorsBuffer) {
  const TFieldDef& doubled = cursor_->Fields()[7];
  const TFieldDef& tag = cursor_->Fields()[8];
  EXPECT_TRUE(doubled.calculated);
  EXPECT_EQ(doubled.offset, data_size_);
  EXPECT_EQ(tag.offset, data_size_ + doubled.phys_size + 1);
  EXPECT_EQ(tag.type, kFldString);
  EXPECT_EQ(cursor_->RecordBuffer().size(), tag.offset + tag.phys_size + 1u);
  EXPECT_EQ(cursor_->DataRecordSize(), data_size_);
}

// The cursor's calculated fields are its own: another cursor on the table,
// opened before or after, and the table itself keep the table's fields.
TEST_F(CalculatedFieldTest, StayWithTheirCursor) {
  TDataCursor later(db_);
  later.SetTableName("MOD");
  later.Open();
  EXPECT_EQ(later.Fields().size(), 7u);
  ASSERT_EQ(later.AddCalculatedField("TRIPLED", Prepared(later, "QTY * 3")), 8);
  EXPECT_EQ(later.Fields()[7].name, "TRIPLED");
  EXPECT_EQ(cursor_->Fields().size(), 9u);
  EXPECT_EQ(cursor_->Fields()[7].name, "DOUBLED");
  TDataCursor plain(db_);
  plain.SetTableName("MOD");
  plain.Open();
  EXPECT_EQ(plain.Fields().size(), 7u);
}

TEST_F(CalculatedFieldTest, ComputedAfterEveryFieldWrittenAndIgnoredAsTargets) {
  std::vector<uint8_t> record(cursor_->RecordBuffer().size(), 0xEE);
  cursor_->InitRecord(record.data());
  bool null = false;
  Doubled(record.data(), &null);
  EXPECT_TRUE(null);  // QTY is null after InitRecord
  EXPECT_EQ(Tag(record.data()), "-x");

  uint8_t value[32] = {};
  PutI16(value, 21);
  cursor_->PutField(kModQty, record.data(), value);
  EXPECT_EQ(Doubled(record.data(), &null), 42);
  EXPECT_FALSE(null);
  std::memcpy(value, "abc", 4);
  cursor_->PutField(kModName, record.data(), value);
  EXPECT_EQ(Tag(record.data()), "ABC-x");

  // Written by the user: ignored, the computed value stays.
  PutI32(value, 5);
  cursor_->PutField(8, record.data(), value);
  EXPECT_EQ(Doubled(record.data()), 42);
  cursor_->PutField(9, record.data(), nullptr);
  EXPECT_EQ(Tag(record.data()), "ABC-x");

  // A null operand makes the result null again.
  cursor_->PutField(kModQty, record.data(), nullptr);
  Doubled(record.data(), &null);
  EXPECT_TRUE(null);
}

TEST_F(CalculatedFieldTest, ComputedOnEveryLoadAndNeverStored) {
  for (int i = 1; i <= 5; ++i) {
    std::vector<uint8_t> record = NewModRecord(*cursor_, {i, "n" + std::to_string(i), int16_t(i)});
    cursor_->InsertRecord(record.data(), false);
  }
  EXPECT_EQ(cursor_->Table()->DataFile().RecordSize(), data_size_);
  std::vector<uint8_t> record(cursor_->RecordBuffer().size());
  cursor_->SetToBegin();
  int seen = 0;
  while (cursor_->GetNext(record.data()) == 0) {
    ++seen;
    const ModRow row = ReadModRow(*cursor_, record.data());
    EXPECT_EQ(Doubled(record.data()), row.qty * 2);
    EXPECT_EQ(Tag(record.data()), row.name + "-x");
  }
  EXPECT_EQ(seen, 5);

  // An edit posts through the cursor-sized buffer; the stored record is the
  // data file's, and reading it back computes the new values. The record
  // check of the edit compares only stored bytes.
  ASSERT_TRUE(FindModId(*cursor_, 3, &record));
  cursor_->GetCurrent(record.data(), true);
  uint8_t value[8] = {};
  PutI16(value, 50);
  cursor_->PutField(kModQty, record.data(), value);
  cursor_->ModifyRecord(record.data(), true, true);
  std::vector<uint8_t> read(cursor_->RecordBuffer().size());
  ASSERT_TRUE(FindModId(*cursor_, 3, &read));
  EXPECT_EQ(Doubled(read.data()), 100);
  // A delete compares the caller's record with the stored one the same way.
  cursor_->DeleteRecord(read.data(), false);
  EXPECT_FALSE(FindModId(*cursor_, 3, &read));

  auto clone = cursor_->Clone();
  ASSERT_EQ(clone->Fields().size(), cursor_->Fields().size());
  std::vector<uint8_t> cloned(clone->RecordBuffer().size());
  clone->SetToBegin();
  ASSERT_EQ(clone->GetNext(cloned.data()), 0);
  EXPECT_EQ(clone->GetField(9, cloned.data(), nullptr), false);
  EXPECT_EQ(ReadModRow(*clone, cloned.data()).qty * 2, Doubled(cloned.data()));
}

// Filters scan stored records: a cursor with calculated fields still steps
// through a run of them by the data file's record size.
TEST_F(CalculatedFieldTest, FiltersReadStoredRecordsAndDoNotSeeThem) {
  for (int i = 1; i <= 60; ++i) {
    std::vector<uint8_t> record =
        NewModRecord(*cursor_, {i, "n" + std::to_string(i), int16_t(i % 10)});
    cursor_->InsertRecord(record.data(), false);
  }
  TFilterOptions options;
  options.use_indexes = false;
  auto filter = TExpressionFilter::FromText(*cursor_, "QTY >= 5 AND ID > 0", options);
  cursor_->ActivateFilter(cursor_->AddFilter(std::move(filter)));
  EXPECT_EQ(cursor_->RecordCount(), 30);
  EXPECT_EQ(ErrorCodeOf([&] { TExpressionFilter::FromText(*cursor_, "DOUBLED > 1", options); }),
            FICHA_INVALIDFILTER);
}

TEST_F(CalculatedFieldTest, NamesAndTypesThatCannotBeAdded) {
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->AddCalculatedField("qty", Prepared(*cursor_, "ID")); }),
            FICHA_INVALIDFIELDNAME);
  EXPECT_EQ(ErrorCodeOf([&] { cursor_->AddCalculatedField("M", Prepared(*cursor_, "NOTES")); }),
            FICHA_SQLPARSE);
  EXPECT_EQ(cursor_->Fields().size(), 9u);
  // Dropped with a close.
  cursor_->Close();
  cursor_->Open();
  EXPECT_EQ(cursor_->Fields().size(), 7u);
  EXPECT_EQ(cursor_->RecordBuffer().size(), data_size_);
}

}  // namespace
}  // namespace ficha::testing
