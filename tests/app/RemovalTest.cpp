// The removal of the eight-digit forms after the end date, the city codes
// of the mobile prefixes and the radio prefixes; a run that inserts and a
// later run that removes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/app/Installation.h"
#include "tests/app/Schedule.h"

namespace ficha {
namespace {

using Rows = std::vector<std::string>;

std::string RemovalLine(const std::string& ddd) {
  return "Kolbar5: Verificando remo\u00e7\u00e3o de prefixo celular com 8 d\u00edgitos DDD " + ddd +
         "\n";
}

// Every area code at status 2 except those given.
std::map<std::string, int> StatusesExcept(const std::map<std::string, int>& these) {
  std::map<std::string, int> status;
  for (const ScheduleGroup& g : ReportOrder())
    for (const std::string& d : g.ddds) status[d] = 2;
  for (const auto& [d, s] : these) status[d] = s;
  return status;
}

// Schedule made, every area code finished but those in `open` (status 0).
void PrepareSchedule(const Installation& inst, const std::string& open) {
  ASSERT_EQ(inst.Run("2012-01-01").status, 0);
  inst.Sql("UPDATE DIGITO9 SET DIG_STATUS=2 WHERE DIG_DDD NOT IN (" + open + ");");
}

const char kArea31[] =
    "INSERT INTO PREFIXO VALUES ('0318765', 'C', 1, 'D2', '41');"
    "INSERT INTO PREFIXO VALUES ('0312345', 'F', 1, 'D1', '41');"
    "INSERT INTO PREFIXO VALUES ('0329876', 'C', 1, 'D2', '41');"
    "INSERT INTO PREFGEN VALUES (1, '0318', 'C', '048', '031', 'MG', '41', 2);"
    "INSERT INTO TELEFONE VALUES (1, 20, '03187654321', 'CEL', 1);"
    "INSERT INTO TELEFONE VALUES (1, 21, '03133334444', 'FIXO', 0);"
    "INSERT INTO TELEFONE VALUES (1, 22, '03177776666', 'CEL', 0);";

TEST(Removal, InsertionThenRemovalAfterTheEndDate) {
  Installation inst;
  PrepareSchedule(inst, "'31'");
  inst.Sql(kArea31);

  RunResult first = inst.Run("2015-10-11");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, kConnectedLog + InsertionLine("31") +
                           ExpectedReport(StatusesExcept({{"31", 1}})) +
                           ReminderLines("20/11/2015") + kDoneLog);
  // The area's mobile prefixes, old and new, carry its city; fixed ones
  // and other areas keep theirs. The area's radio prefix 03178 is a mobile
  // prefix like the others for the insertion (031978); the radio prefixes
  // are rewritten at the end of every run.
  EXPECT_EQ(inst.NonRadioPrefixes(),
            (Rows{"0312345,F,1,D1,41", "0318765,CX,12587,D2,41", "031978,C,12587,,",
                  "03198765,C,12587,,", "0329876,C,1,D2,41"}));
  EXPECT_EQ(inst.Rows("SELECT * FROM PREFIXO WHERE PRE_PREFIX='03178'"), Rows{"03178,C,10031,,"});
  EXPECT_EQ(inst.Rows("SELECT * FROM TELEFONE ORDER BY TLF_CODIGO"),
            (Rows{"1,20,03187654321,CEL,1", "2,21,03133334444,FIXO,0", "3,22,03177776666,CEL,0",
                  "4,20,031987654321,CEL,1", "5,22,031977776666,CEL,0"}));
  EXPECT_EQ(inst.dir().Read("DADOS/AGENDA931.CSV"),
            "1;20;03187654321;CEL;1\r\n3;22;03177776666;CEL;0\r\n");

  // Before the end date nothing is removed.
  RunResult waiting = inst.Run("2015-11-19");
  EXPECT_EQ(waiting.out, kConnectedLog + ExpectedReport(StatusesExcept({{"31", 1}})) +
                             ReminderLines("20/11/2015") + kDoneLog);

  RunResult second = inst.Run("2015-11-20");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out,
            kConnectedLog + RemovalLine("31") + ExpectedReport(StatusesExcept({})) + kDoneLog);
  EXPECT_EQ(inst.NonRadioPrefixes(), (Rows{"0312345,F,1,D1,41", "031978,C,12587,,",
                                           "03198765,C,12587,,", "0329876,C,1,D2,41"}));
  EXPECT_EQ(
      inst.Rows("SELECT * FROM TELEFONE ORDER BY TLF_CODIGO"),
      (Rows{"2,21,03133334444,FIXO,0", "4,20,031987654321,CEL,1", "5,22,031977776666,CEL,0"}));
  EXPECT_FALSE(inst.dir().Exists("DADOS/AGENDA931.CSV"));
  for (const char* table : {"PREFIXO", "PREFGEN", "TELEFONE", "DIGITO9"})
    EXPECT_EQ(inst.Check(table), "") << table;

  // Finished: a third run leaves everything as it is.
  RunResult third = inst.Run("2016-01-01");
  EXPECT_EQ(third.out, kConnectedLog + ExpectedReport(StatusesExcept({})) + kDoneLog);
  EXPECT_EQ(inst.Rows("SELECT COUNT(*) FROM TELEFONE"), Rows{"3"});
}

// The backup file as the removal finds it.
TEST(Removal, BackupFileCases) {
  struct Case {
    const char* name;
    const char* backup;  // null: no file
    int status;          // afterwards
    bool file_stays;
    Rows phone_book;
  } cases[] = {
      {"all listed", "1;20;03187654321;CEL;1\r\n2;21;03177776666;CEL;0\r\n", 2, false, {"3"}},
      {"empty", "", 2, false, {"1", "2", "3"}},
      {"missing", nullptr, 1, false, {"1", "2", "3"}},
      {"entry gone", "1;20;03187654321;CEL;1\r\n9;29;03187650000;CEL;1\r\n", 2, false, {"2", "3"}},
      {"no line end", "2;21;03177776666;CEL;0", 2, false, {"1", "3"}},
      {"damaged line", "1;20;03187654321;CEL;1\r\n1 OR 1=1;x\r\n", 1, true, {"1", "2", "3"}},
      {"empty line", "1;20;03187654321;CEL;1\r\n\r\n2;21;x;y;0\r\n", 1, true, {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    PrepareSchedule(inst, "'31'");
    inst.Sql(
        "UPDATE DIGITO9 SET DIG_STATUS=1 WHERE DIG_DDD='31';"
        "INSERT INTO PREFIXO VALUES ('0318765', 'CX', 1, 'D2', '41');"
        "INSERT INTO PREFIXO VALUES ('03198765', 'C', 1, 'D2', '41');"
        "INSERT INTO TELEFONE VALUES (1, 20, '03187654321', 'CEL', 1);"
        "INSERT INTO TELEFONE VALUES (1, 21, '03177776666', 'CEL', 0);"
        "INSERT INTO TELEFONE VALUES (1, 20, '031987654321', 'CEL', 1);");
    if (c.backup != nullptr) inst.dir().Write("DADOS/AGENDA931.CSV", c.backup);
    RunResult r = inst.Run("2015-12-01");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(RemovalLine("31")), std::string::npos);
    // The eight-digit prefixes go in any case.
    EXPECT_EQ(inst.NonRadioPrefixes(), Rows{"03198765,C,1,D2,41"});
    EXPECT_EQ(inst.Rows("SELECT DIG_STATUS FROM DIGITO9 WHERE DIG_DDD='31'"),
              Rows{std::to_string(c.status)});
    EXPECT_EQ(inst.Rows("SELECT TLF_CODIGO FROM TELEFONE ORDER BY TLF_CODIGO"), c.phone_book);
    EXPECT_EQ(inst.dir().Exists("DADOS/AGENDA931.CSV"), c.file_stays);
    if (c.status == 1) {
      EXPECT_NE(r.out.find(ReminderLines("20/11/2015")), std::string::npos);
      // Tried again on the next run, and the run after the failed one
      // still starts its transactions.
      inst.Sql("INSERT INTO PREFIXO VALUES ('0317777', 'CX', 1, 'D2', '41');");
      EXPECT_EQ(inst.Run("2015-12-02").status, 0);
      EXPECT_EQ(inst.NonRadioPrefixes(), Rows{"03198765,C,1,D2,41"});
    }
  }
}

TEST(Removal, AreaElevenFirst) {
  Installation inst;
  PrepareSchedule(inst, "'11','12','13'");
  inst.Sql(
      "UPDATE DIGITO9 SET DIG_STATUS=1 WHERE DIG_DDD IN ('11','12','13');"
      "INSERT INTO PREFIXO VALUES ('0118765', 'CX', 1, 'D2', '41');"
      "INSERT INTO PREFIXO VALUES ('0128765', 'CX', 1, 'D2', '41');");
  RunResult r = inst.Run("2013-11-25");
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t report = r.out.find("\n\nData");
  ASSERT_NE(report, std::string::npos);
  EXPECT_EQ(r.out.substr(0, report),
            kConnectedLog + RemovalLine("11") + RemovalLine("12") + RemovalLine("13"));
  EXPECT_EQ(inst.NonRadioPrefixes(), Rows{});
}

// Every radio prefix ends as the standard row, whatever was there.
TEST(Removal, NextelPrefixesAreRewrittenOnEveryRun) {
  Installation inst;
  inst.Sql(
      "INSERT INTO PREFIXO VALUES ('04878', 'F', 13805, 'D1', '41');"
      "INSERT INTO PREFIXO VALUES ('01170', 'CX', 1, NULL, NULL);");
  ASSERT_EQ(inst.Run("2012-01-01").status, 0);
  Rows rows = inst.Rows("SELECT * FROM PREFIXO ORDER BY PRE_PREFIX");
  ASSERT_EQ(rows.size(), 34u);
  EXPECT_EQ(rows.front(), "01170,C,10011,,");
  EXPECT_EQ(rows[25], "04878,C,10048,,");
  EXPECT_EQ(rows.back(), "08178,C,10081,,");
  ASSERT_EQ(inst.Run("2012-01-01").status, 0);
  EXPECT_EQ(inst.Rows("SELECT * FROM PREFIXO ORDER BY PRE_PREFIX"), rows);
  EXPECT_EQ(inst.Check("PREFIXO"), "");
}

}  // namespace
}  // namespace ficha
