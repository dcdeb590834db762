// A SELECT whose condition no index answers reads its driving table in
// record-number order and must still yield the rows in the order of the
// driving cursor's index: here the records lie in another order than their
// keys (inserted out of order, slots of deleted records reused), so a scan
// that skipped the re-ordering, dropped or repeated a row, or kept a deleted
// one would show. Each query is also run with a progress callback, which
// keeps the entry-by-entry index walk, and both renderings must agree; so
// must the scan's rendering when the records of a few rows, or of one, fill
// its budget and the table is read again in passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sql/SelectTestSupport.h"

namespace ficha::testing {
namespace {

// NUM (primary index on ID, secondary BYNAME on NAME): IDs 1..40 inserted
// as 7 * i mod 41 (so record order is not key order), then the records of
// IDs divisible by 5 deleted and IDs 50..53 inserted into the freed slots.
// NAME = "N" + (ID * 13 mod 17), QTY = ID mod 4.
class RecordOrderScanTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 40; ++i) rows.push_back(Row(7 * i % 41));
    TIndexDef by_name;
    by_name.name = "BYNAME";
    by_name.field_count = 1;
    by_name.field_numbers[0] = 2;
    MakeTable("NUM",
              {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "NAME", kFldString, 10),
               MakeFieldDef(3, "QTY", kFldInteger)},
              rows, {1}, {by_name});
    ASSERT_EQ(Run("DELETE FROM NUM WHERE ID IN (5, 10, 15, 20, 25, 30, 35, 40)"), "no result");
    for (int id = 50; id <= 53; ++id) {
      const std::vector<std::string> row = Row(id);
      ASSERT_EQ(Run("INSERT INTO NUM VALUES (" + row[0] + ", '" + row[1] + "', " + row[2] + ")"),
                "no result");
    }
  }

  static std::vector<std::string> Row(int id) {
    return {std::to_string(id), "N" + std::to_string(id * 13 % 17), std::to_string(id % 4)};
  }

  void ExpectRows(const std::string& sql, const std::string& expected) {
    SCOPED_TRACE(sql);
    for (size_t budget : {size_t{0}, size_t{100}, size_t{1}}) {
      SCOPED_TRACE(budget);
      kept_scan_budget_ = budget;
      EXPECT_EQ(Run(sql), expected);
    }
    kept_scan_budget_ = 0;
    EXPECT_EQ(RunRowByRow(sql), expected);
  }
};

TEST_F(RecordOrderScanTest, RowsComeInTheOrderOfTheIndex) {
  ExpectRows("SELECT ID FROM NUM WHERE QTY = 1", "1; 9; 13; 17; 21; 29; 33; 37; 53");
  ExpectRows("SELECT ID, NAME FROM NUM WHERE QTY = 2 AND NAME < 'N2'",
             "6|N10; 14|N12; 18|N13; 22|N14; 26|N15; 34|N0; 38|N1");
  // Every row passes: the whole table, in key order, deleted ones left out.
  ExpectRows("SELECT COUNT(*) FROM NUM WHERE QTY >= 0", "36");
  ExpectRows("SELECT ID FROM NUM WHERE QTY >= 0 AND ID > 30",
             "31; 32; 33; 34; 36; 37; 38; 39; 50; 51; 52; 53");
  ExpectRows("SELECT ID FROM NUM WHERE QTY = 9", "");
  // The order of a grouping's first rows does not change its result.
  ExpectRows("SELECT QTY, COUNT(*), MIN(ID) FROM NUM WHERE ID > 20 GROUP BY QTY",
             "0|5|24; 1|5|21; 2|5|22; 3|5|23");
}

// Without conditions only a visit of every row reads the table so (a limit
// keeps the walk, which stops early); the order is that of the index still.
TEST_F(RecordOrderScanTest, WholeTableWithoutConditions) {
  ExpectRows("SELECT ID FROM NUM WHERE ID > 48", "50; 51; 52; 53");
  ExpectRows("SELECT COUNT(*), SUM(QTY) FROM NUM", "36|54");
  ExpectRows("SELECT QTY, COUNT(*), MAX(ID) FROM NUM GROUP BY QTY",
             "0|9|52; 1|9|53; 2|9|50; 3|9|51");
  ExpectRows("SELECT NAME, ID FROM NUM ORDER BY NAME DESC, ID TOP 4", "N9|2; N9|19; N9|36; N9|53");
  max_rows_ = 4;
  ExpectRows("SELECT ID FROM NUM", "1; 2; 3; 4");
}

// Aggregates that come out the same in any order, alone or per group of
// exact fields, take the records as they lie, unsorted; under a limit the
// first rows in index order count, as before.
TEST_F(RecordOrderScanTest, OrderFreeAggregatesGiveTheSameAnswers) {
  ExpectRows("SELECT COUNT(*), SUM(QTY), MIN(ID), MAX(ID), AVG(QTY) FROM NUM WHERE QTY > 0",
             "27|54|1|53|2");
  ExpectRows("SELECT COUNT(*), MIN(QTY), MAX(ID), 7 FROM NUM", "36|0|53|7");
  // Groups whose plain columns are their exact group fields; a plain column
  // outside the groups comes from each group's first row in index order.
  ExpectRows("SELECT QTY, COUNT(*), SUM(ID) FROM NUM WHERE QTY >= 0 GROUP BY QTY",
             "0|9|212; 1|9|213; 2|9|210; 3|9|211");
  ExpectRows("SELECT QTY, NAME, COUNT(*) FROM NUM WHERE QTY >= 0 GROUP BY QTY",
             "0|N1|9; 1|N13|9; 2|N9|9; 3|N5|9");
  max_rows_ = 5;
  ExpectRows("SELECT COUNT(*), MAX(ID) FROM NUM WHERE QTY >= 0", "5|6");
}

TEST_F(RecordOrderScanTest, LimitsKeepTheFirstRowsInIndexOrder) {
  max_rows_ = 3;
  ExpectRows("SELECT ID FROM NUM WHERE QTY = 3", "3; 7; 11");
  // Read first, then sorted.
  ExpectRows("SELECT ID FROM NUM WHERE QTY = 3 ORDER BY ID DESC", "11; 7; 3");
  max_rows_ = -1;
  ExpectRows("SELECT ID FROM NUM WHERE QTY = 0 TOP 2", "4; 8");
}

}  // namespace
}  // namespace ficha::testing
