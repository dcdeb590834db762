// The schedule routine of the utility as SQL text, run twice: the table is
// made and filled the first time, and the second run changes nothing and
// raises nothing.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sql/ChangeTestSupport.h"
#include "tests/sql/ScheduleScript.h"

namespace ficha::testing {
namespace {

struct TScheduleRow {
  const char* ddd;
  const char* start;
  const char* end;
};

// Area code 11 takes its status as an argument, written without a blank.
std::string InsertText(const TScheduleRow& row, int status_of_11 = 0) {
  const std::string head =
      std::string("INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA, DIG_DATAFIM, DIG_STATUS) VALUES ('") +
      row.ddd + "', '" + row.start + " 00:00:00','" + row.end + " 00:00:00',";
  return std::string(row.ddd) == "11" ? head + std::to_string(status_of_11) + ")" : head + " 0)";
}

class ScheduleTest : public ChangeTest {
 protected:
  // One run of the routine (a few rows of each set).
  void RunRoutine() {
    const TScheduleRow initial[] = {{"11", "2012-07-29", "2012-10-29"},
                                    {"12", "2013-08-01", "2013-11-25"},
                                    {"13", "2013-08-01", "2013-11-25"}};
    const TScheduleRow supplementary[] = {{"12", "2013-08-01", "2013-11-25"},
                                          {"41", "2016-11-06", "2016-12-16"},
                                          {"91", "2014-11-02", "2015-02-02"}};
    const TScheduleRow corrections[] = {{"41", "2016-11-06", "2016-12-16"},
                                        {"13", "2013-08-02", "2013-11-26"}};
    if (!std::filesystem::exists(dir_ / "DIGITO9.DAT")) {
      db_->StartTransaction();
      Run(kScheduleScript);
      db_->Commit(true, true);
      for (const TScheduleRow& row : initial) {
        db_->StartTransaction();
        Run(InsertText(row, 2));
        db_->Commit(true, true);
      }
    }
    for (const TScheduleRow& row : supplementary) {
      db_->StartTransaction();
      // A SELECT's rows affected are its result rows.
      if (Run(std::string("SELECT DIG_DDD FROM DIGITO9 WHERE DIG_DDD='") + row.ddd + "'") == 0)
        Run(InsertText(row));
      db_->Commit(true, true);
    }
    for (const TScheduleRow& row : corrections) {
      db_->StartTransaction();
      Run(std::string("UPDATE DIGITO9 SET DIG_DATA='") + row.start + " 00:00:00',DIG_DATAFIM='" +
          row.end + " 00:00:00' WHERE DIG_DDD = '" + row.ddd + "'");
      db_->Commit(true, true);
    }
  }
};

TEST_F(ScheduleTest, SecondRunChangesNothing) {
  RunRoutine();
  const std::vector<std::string> first = Rows("DIGITO9");
  EXPECT_EQ(first,
            (std::vector<std::string>{
                "11|2012-07-29 00:00|2012-10-29 00:00|2", "12|2013-08-01 00:00|2013-11-25 00:00|0",
                "13|2013-08-02 00:00|2013-11-26 00:00|0", "41|2016-11-06 00:00|2016-12-16 00:00|0",
                "91|2014-11-02 00:00|2015-02-02 00:00|0"}));
  RunRoutine();
  EXPECT_EQ(Rows("DIGITO9"), first);
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Check("DIGITO9"), "");
}

}  // namespace
}  // namespace ficha::testing
