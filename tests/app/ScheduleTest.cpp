// The schedule table DIGITO9: created and filled on the first run, completed
// and corrected on every run, and printed as the status report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/IniFile.h"
#include "tests/app/Installation.h"
#include "tests/app/Schedule.h"

namespace ficha {
namespace {

const char kNothingDue[] = "2012-01-01";

std::vector<std::string> Statuses(const Installation& inst) {
  return inst.Rows("SELECT DIG_DDD, DIG_STATUS FROM DIGITO9");
}

TEST(Schedule, FreshTableTakesAreaElevensStatusFromPrefixo) {
  struct Case {
    const char* prefixes;
    int status11;
  } cases[] = {
      {"", 0},
      {"('0111119', 'C', 16832, NULL, NULL)", 1},
      {"('0111118', 'C', 16832, NULL, NULL)", 2},
      {"('0111119', 'C', 16832, NULL, NULL); INSERT INTO PREFIXO VALUES ('0111118', 'C', 16832, "
       "NULL, NULL)",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefixes);
    Installation inst;
    if (*c.prefixes != '\0')
      inst.Sql(std::string("INSERT INTO PREFIXO VALUES ") + c.prefixes + ";");
    RunResult r = inst.Run(kNothingDue);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string log = kConnectedLog + ExpectedReport({{"11", c.status11}});
    if (c.status11 == 1) log += ReminderLines("29/10/2012");
    EXPECT_EQ(r.out, log + kDoneLog);

    // 67 rows in the order of the schedule, both times at midnight.
    std::vector<std::string> rows = inst.Rows("SELECT * FROM DIGITO9");
    ASSERT_EQ(rows.size(), 67u);
    EXPECT_EQ(rows[0],
              "11,2012-07-29 00:00:00.000,2012-10-29 00:00:00.000," + std::to_string(c.status11));
    EXPECT_EQ(rows[1], "12,2013-08-01 00:00:00.000,2013-11-25 00:00:00.000,0");
    EXPECT_EQ(rows[13], "28,2013-08-01 00:00:00.000,2014-01-27 00:00:00.000,0");
    EXPECT_EQ(rows[14], "91,2014-11-02 00:00:00.000,2014-12-11 00:00:00.000,0");
    EXPECT_EQ(rows[23], "81,2015-05-31 00:00:00.000,2015-07-10 00:00:00.000,0");
    EXPECT_EQ(rows[32], "31,2015-10-11 00:00:00.000,2015-11-20 00:00:00.000,0");
    EXPECT_EQ(rows[45], "41,2016-11-06 00:00:00.000,2016-12-16 00:00:00.000,0");
    EXPECT_EQ(rows[58], "61,2016-05-29 00:00:00.000,2016-07-08 00:00:00.000,0");
    EXPECT_EQ(rows[66], "69,2016-05-29 00:00:00.000,2016-07-08 00:00:00.000,0");
    EXPECT_EQ(inst.Check("DIGITO9"), "");

    // A second run changes nothing.
    EXPECT_EQ(inst.Run(kNothingDue).out, r.out);
    EXPECT_EQ(inst.Rows("SELECT * FROM DIGITO9"), rows);
  }
}

// A table made by an older version: the missing area codes of the
// supplementary set are appended with status 0, the correction set gets its
// dates back, statuses stay, the initial set is not looked up.
TEST(Schedule, OlderTableIsCompletedAndCorrected) {
  Installation inst;
  inst.Sql(kOlderDigito9 + kDigito9Indexes +
           "INSERT INTO DIGITO9 VALUES ('12', '2013-08-01 00:00:00', '2013-11-25 00:00:00', 2);"
           "INSERT INTO DIGITO9 VALUES ('91', '2014-11-02 00:00:00', '2015-02-02 00:00:00', 1);"
           "INSERT INTO DIGITO9 VALUES ('41', '2014-01-01 00:00:00', '2014-02-02 00:00:00', 1);"
           "INSERT INTO DIGITO9 VALUES ('69', '2016-05-30 00:00:00', '2016-07-09 00:00:00', 0);");
  RunResult r = inst.Run(kNothingDue);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> rows = inst.Rows("SELECT * FROM DIGITO9");
  ASSERT_EQ(rows.size(), 4u + 53u - 3u);
  EXPECT_EQ(rows[0], "12,2013-08-01 00:00:00.000,2013-11-25 00:00:00.000,2");
  EXPECT_EQ(rows[1], "91,2014-11-02 00:00:00.000,2015-02-02 00:00:00.000,1") << "not corrected";
  EXPECT_EQ(rows[2], "41,2016-11-06 00:00:00.000,2016-12-16 00:00:00.000,1");
  EXPECT_EQ(rows[3], "69,2016-05-29 00:00:00.000,2016-07-08 00:00:00.000,0");
  EXPECT_EQ(rows[4], "92,2014-11-02 00:00:00.000,2014-12-11 00:00:00.000,0");
  EXPECT_EQ(rows.back(), "68,2016-05-29 00:00:00.000,2016-07-08 00:00:00.000,0");
  for (const std::string& row : rows) EXPECT_NE(row.substr(0, 3), "11,");
  // The reminder names the end date of the first row at status 1 in the
  // report's order (91 before 41).
  EXPECT_NE(r.out.find(ReminderLines("02/02/2015") + kDoneLog), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("02/11/2014  91   D\u00edgito 9 ok\n"), std::string::npos);
  EXPECT_NE(r.out.find("01/08/2013  12   Finalizado\n"), std::string::npos);
  EXPECT_EQ(inst.Check("DIGITO9"), "");
}

// Schedule rows that the table refuses (an older table with a unique index
// on the start date): each failed row's transaction is rolled back, so the
// rows after it and the insertion steps still run.
TEST(Schedule, ARefusedRowIsRolledBackAndTheRunGoesOn) {
  Installation inst;
  inst.Sql(kOlderDigito9 +
           "CREATE UNIQUE INDEX \"KDIGDATA\" ON \"DIGITO9\" (\"DIG_DATA\");"
           "INSERT INTO DIGITO9 VALUES ('11', '2012-07-29 00:00:00', '2012-10-29 00:00:00', 0);");
  RunResult r = inst.Run("2012-08-01");
  EXPECT_EQ(r.status, 0) << r.err;
  // The first area code of each start date got in.
  EXPECT_EQ(Statuses(inst),
            (std::vector<std::string>{"11,1", "91,0", "81,0", "31,0", "41,0", "61,0"}));
  EXPECT_EQ(r.out, kConnectedLog + InsertionLine("11") +
                       "\n\nData        DDD  Situa\u00e7\u00e3o\n"
                       "----------------------------------\n"
                       "29/07/2012  11   D\u00edgito 9 ok\n"
                       "02/11/2014  91   A realizar\n"
                       "31/05/2015  81   A realizar\n"
                       "11/10/2015  31   A realizar\n"
                       "29/05/2016  61   A realizar\n"
                       "06/11/2016  41   A realizar\n" +
                       ReminderLines("29/10/2012") + kDoneLog);
}

TEST(Schedule, DigitosLocaisFollowsTheLocalAreaCode) {
  struct Case {
    const char* ddd;
    const char* status11;
    bool written;
  } cases[] = {
      {"011", "('0111119', 'C', 16832, NULL, NULL)", true},
      {"011", "('0111118', 'C', 16832, NULL, NULL)", true},
      {"011", "('0111117', 'C', 16832, NULL, NULL)", false},
      {"11", "('0111119', 'C', 16832, NULL, NULL)", false},
      {"048", "('0111119', 'C', 16832, NULL, NULL)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ddd) + " " + c.status11);
    Installation inst(c.ddd);
    inst.Sql(std::string("INSERT INTO PREFIXO VALUES ") + c.status11 + ";");
    EXPECT_EQ(inst.Run(kNothingDue).status, 0);
    TIniFile ini(inst.dir().File("KOLBAR.INI"));
    EXPECT_EQ(ini.ReadInteger("Localidade", "DigitosLocais", -1), c.written ? 9 : -1);
  }
}

}  // namespace
}  // namespace ficha
