// The insertion of the ninth digit: prefixes, generic prefixes, phone book,
// backup file, status, and the run's log around it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/IniFile.h"
#include "tests/app/Installation.h"
#include "tests/app/Schedule.h"

namespace ficha {
namespace {

using Rows = std::vector<std::string>;

// Creates the schedule with a run on a day when nothing is due, then sets
// every status to `others` except those of `due` (0).
void PrepareSchedule(const Installation& inst, const std::string& due, int others) {
  ASSERT_EQ(inst.Run("2012-01-01").status, 0);
  inst.Sql("UPDATE DIGITO9 SET DIG_STATUS=" + std::to_string(others) + " WHERE DIG_DDD NOT IN (" +
           due + ");");
}

std::string Report(const std::map<std::string, int>& status) { return ExpectedReport(status); }

TEST(Insertion, AreaElevenWithAreaCodes) {
  Installation inst("048");
  inst.Sql(
      "INSERT INTO PREFIXO VALUES ('0116123', 'F', 1, 'D1', '15');"
      "INSERT INTO PREFIXO VALUES ('01170', 'F', 5, 'D1', '15');"
      "INSERT INTO PREFIXO VALUES ('0117012', 'C', 16832, 'D1', '15');"
      "INSERT INTO PREFIXO VALUES ('0118765', 'C', 100, 'D2', '41');"
      "INSERT INTO PREFIXO VALUES ('0113456', 'F', 16832, 'D1', '15');"
      "INSERT INTO PREFIXO VALUES ('0489123', 'C', 13805, 'D1', '15');"
      "INSERT INTO PREFGEN VALUES (1, '0116', 'C', '048', '011', 'SP', '15', 31);"
      "INSERT INTO PREFGEN VALUES (1, '0117', 'C', '048', '011', 'SP', '15', 31);"
      "INSERT INTO PREFGEN VALUES (1, '01170', 'F', '048', '011', 'SP', '15', 2);"
      "INSERT INTO PREFGEN VALUES (1, '0112', 'F', '048', '011', 'SP', '15', 31);"
      "INSERT INTO TELEFONE VALUES (1, 10, '01187654321', 'CEL', 1);"
      "INSERT INTO TELEFONE VALUES (1, 11, '01170123456', 'NEXTEL', 0);"
      "INSERT INTO TELEFONE VALUES (1, 12, '01133334444', 'FIXO', 0);"
      "INSERT INTO TELEFONE VALUES (1, 13, '011987654321', 'CEL', 0);"
      "INSERT INTO TELEFONE VALUES (1, 14, '01154123456 ', 'CEL', 0);"
      "INSERT INTO TELEFONE VALUES (1, 15, '048991234567', 'CEL', 0);"
      "INSERT INTO TELEFONE VALUES (1, 16, ' 01187650000', 'CEL', 0);"
      "INSERT INTO TELEFONE VALUES (1, 17, '87654321', 'CEL', 0);");
  RunResult r = inst.Run("2012-08-01");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kConnectedLog + InsertionLine("11") + Report({{"11", 1}}) +
                       ReminderLines("29/10/2012") + kDoneLog);

  // Every mobile prefix of the area ends with its city code; the radio
  // prefixes are rewritten at the end of the run.
  EXPECT_EQ(inst.NonRadioPrefixes(),
            (Rows{"0113456,F,16832,D1,15",   // fixed: untouched
                  "0116123,CX,16832,D1,15",  // made mobile first, then replaced
                  "0117012,C,16832,D1,15",   // in a radio range: kept
                  "0118765,CX,16832,D2,41", "01196123,C,16832,,", "01198765,C,16832,,",
                  "0489123,C,13805,D1,15"}));
  EXPECT_EQ(inst.Rows("SELECT * FROM PREFIXO WHERE PRE_PREFIX LIKE '0117_' ORDER BY PRE_PREFIX"),
            (Rows{"01170,C,10011,,", "01177,C,10011,,", "01178,C,10011,,", "01179,C,10011,,"}));
  EXPECT_EQ(inst.Rows("SELECT * FROM PREFGEN ORDER BY PFG_PREF"),
            (Rows{"1,0112,F,048,011,SP,15,31", "1,0116,F,048,011,SP,,31", "1,0117,F,048,011,SP,,31",
                  "1,01170,C,011,011,SP,,31", "1,01177,C,011,011,SP,,31",
                  "1,01178,C,011,011,SP,,31", "1,01179,C,011,011,SP,,31"}));
  // Copies for the mobile ranges only; numbers with nine digits already,
  // numbers of the radio range and numbers with leading blanks get none.
  EXPECT_EQ(inst.Rows("SELECT * FROM TELEFONE WHERE TLF_CODIGO > 8 ORDER BY TLF_CODIGO"),
            (Rows{"9,10,011987654321,CEL,1", "10,14,011954123456,CEL,0"}));
  EXPECT_EQ(inst.Rows("SELECT COUNT(*) FROM TELEFONE"), Rows{"10"});
  // Text fields read without their trailing blanks.
  EXPECT_EQ(inst.dir().Read("DADOS/AGENDA911.CSV"),
            "1;10;01187654321;CEL;1\r\n5;14;01154123456;CEL;0\r\n");
  EXPECT_FALSE(inst.dir().Exists("DADOS/AGENDA911.CSV.TMP"));
  for (const char* table : {"PREFIXO", "PREFGEN", "TELEFONE", "DIGITO9"})
    EXPECT_EQ(inst.Check(table), "") << table;

  // Status 1: the next run inserts nothing more.
  RunResult again = inst.Run("2012-08-02");
  EXPECT_EQ(again.out,
            kConnectedLog + Report({{"11", 1}}) + ReminderLines("29/10/2012") + kDoneLog);
  EXPECT_EQ(inst.Rows("SELECT COUNT(*) FROM TELEFONE"), Rows{"10"});
}

// The local area code's numbers are stored without it: "9" goes in front.
TEST(Insertion, AreaElevenLocal) {
  Installation inst("011");
  inst.Sql(
      "INSERT INTO TELEFONE VALUES (1, 10, '87654321', 'CEL', 1);"
      "INSERT INTO TELEFONE VALUES (1, 11, '61234567', 'CEL', 0);"
      "INSERT INTO TELEFONE VALUES (1, 12, '33334444', 'FIXO', 0);"
      "INSERT INTO TELEFONE VALUES (1, 13, '01187654321', 'CEL', 0);"
      "INSERT INTO TELEFONE VALUES (1, 14, '987654321', 'CEL', 0);"
      "INSERT INTO TELEFONE VALUES (1, 15, '7012-3456', 'CEL', 0);");
  RunResult r = inst.Run("2012-07-29");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(inst.Rows("SELECT * FROM TELEFONE WHERE TLF_CODIGO > 6 ORDER BY TLF_CODIGO"),
            (Rows{"7,10,987654321,CEL,1", "8,11,961234567,CEL,0"}));
  EXPECT_EQ(inst.dir().Read("DADOS/AGENDA911.CSV"),
            "1;10;87654321;CEL;1\r\n2;11;61234567;CEL;0\r\n");
  EXPECT_EQ(TIniFile(inst.dir().File("KOLBAR.INI")).ReadInteger("Localidade", "DigitosLocais", 0),
            9);
}

// Area code 11 goes first whatever its place in the due list; the others
// follow in the list's order (here the rows' order in the table).
TEST(Insertion, AreaElevenFirstThenTheOthersInOrder) {
  Installation inst;
  inst.Sql(kOlderDigito9 + kDigito9Indexes +
           "INSERT INTO DIGITO9 VALUES ('13', '2013-08-01 00:00:00', '2013-11-25 00:00:00', 0);"
           "INSERT INTO DIGITO9 VALUES ('12', '2013-07-01 00:00:00', '2013-11-20 00:00:00', 0);"
           "INSERT INTO DIGITO9 VALUES ('11', '2013-08-01 00:00:00', '2013-10-29 00:00:00', 0);"
           "INSERT INTO DIGITO9 VALUES ('14', '2013-08-01 00:00:00', '2013-11-25 00:00:00', 1);");
  RunResult r = inst.Run("2013-08-01");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = r.out;
  const size_t report = log.find("\n\nData");
  ASSERT_NE(report, std::string::npos);
  EXPECT_EQ(log.substr(0, report),
            kConnectedLog + InsertionLine("11") + InsertionLine("13") + InsertionLine("12"));
  for (const char* ddd : {"11", "12", "13"}) {
    EXPECT_TRUE(inst.dir().Exists(std::string("DADOS/AGENDA9") + ddd + ".CSV")) << ddd;
  }
  EXPECT_FALSE(inst.dir().Exists("DADOS/AGENDA914.CSV"));
  // The reminder: DIG_DATAFIM of the first row at status 1 by (date, area).
  EXPECT_NE(log.find(ReminderLines("20/11/2013") + kDoneLog), std::string::npos) << log;
}

// An area code other than 11, with the faults of a plain copy mended: two
// contacts sharing a number, empty values, quotes, numbers and prefixes in
// nine-digit form already, the prefixes an interrupted run left.
TEST(Insertion, OtherAreaCode) {
  Installation inst("048");
  PrepareSchedule(inst, "'31'", 2);
  inst.Sql(
      "INSERT INTO PREFIXO VALUES ('0318765', 'C', 12587, 'D2', '41');"
      "INSERT INTO PREFIXO VALUES ('0319876', 'CX', 12587, 'D2', '41');"
      "INSERT INTO PREFIXO VALUES ('03199876', 'C', 0, NULL, NULL);"
      "INSERT INTO PREFIXO VALUES ('0317000', 'CX', 12587, 'D2', '41');"
      "INSERT INTO PREFIXO VALUES ('0312345', 'F', 12587, 'D1', '41');"
      "INSERT INTO PREFIXO VALUES ('0319999', 'C', 12587, 'D2', '41');"
      "INSERT INTO PREFGEN VALUES (1, '0316', 'C', '048', '031', 'MG', '41', 2);"
      "INSERT INTO PREFGEN VALUES (1, '0318', 'C', '048', '031', 'MG', '41', 2);"
      "INSERT INTO PREFGEN VALUES (1, '0319', 'C', '048', '031', 'MG', '41', 2);"
      "INSERT INTO TELEFONE VALUES (1, 20, '03187654321', 'CEL', 1);"
      "INSERT INTO TELEFONE VALUES (1, 21, '03187654321', 'CASA', 2);"
      "INSERT INTO TELEFONE VALUES (1, NULL, '03199998888', 'CEL', NULL);"
      "INSERT INTO TELEFONE VALUES (1, 22, '03177776666', 'It''s \"x\"', 0);"
      "INSERT INTO TELEFONE VALUES (1, 23, '031987654321', 'CEL', 0);"
      "INSERT INTO TELEFONE VALUES (1, 24, '03133334444', 'FIXO', 0);"
      "INSERT INTO TELEFONE VALUES (1, 25, '0318765''432', 'CEL', 0);"
      "INSERT INTO TELEFONE VALUES (1, 26, '0319876-543', 'CEL', 0);");
  RunResult r = inst.Run("2015-10-11");
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, int> status;
  for (const ScheduleGroup& g : ReportOrder())
    for (const std::string& d : g.ddds) status[d] = d == "31" ? 1 : 2;
  EXPECT_EQ(r.out, kConnectedLog + InsertionLine("31") + Report(status) +
                       ReminderLines("20/11/2015") + kDoneLog);

  // The area's mobile prefixes, "C" and "CX", get its city code 12587.
  EXPECT_EQ(inst.NonRadioPrefixes(),
            (Rows{"0312345,F,12587,D1,41", "0317000,CX,12587,D2,41", "0318765,CX,12587,D2,41",
                  "03197000,C,12587,,", "031978,C,12587,,", "0319876,CX,12587,D2,41",
                  "03198765,C,12587,,", "03199876,C,12587,,", "0319999,CX,12587,D2,41",
                  "03199999,C,12587,,"}));
  EXPECT_EQ(inst.Rows("SELECT * FROM PREFGEN ORDER BY PFG_PREF"),
            (Rows{"1,0316,F,048,031,MG,,2", "1,0318,F,048,031,MG,,2", "1,0319,C,048,031,MG,41,2"}));
  EXPECT_EQ(inst.Rows("SELECT * FROM TELEFONE WHERE TLF_CODIGO > 8 ORDER BY TLF_CODIGO"),
            (Rows{"9,20,031987654321,CEL,1", "10,21,031987654321,CASA,2", "11,,031999998888,CEL,",
                  "12,22,031977776666,\"It's \"\"x\"\"\",0", "13,25,03198765'432,CEL,0",
                  "14,26,03199876-543,CEL,0"}));
  EXPECT_EQ(inst.dir().Read("DADOS/AGENDA931.CSV"),
            "1;20;03187654321;CEL;1\r\n"
            "2;21;03187654321;CASA;2\r\n"
            "3;;03199998888;CEL;\r\n"
            "4;22;03177776666;It's \"x\";0\r\n"
            "7;25;0318765'432;CEL;0\r\n"
            "8;26;0319876-543;CEL;0\r\n");
  for (const char* table : {"PREFIXO", "PREFGEN", "TELEFONE", "DIGITO9"})
    EXPECT_EQ(inst.Check(table), "") << table;
}

// The local area code 48 stored as "048" in the INI: local numbers are
// selected and get "9" in front; as "48" it never matches, and the numbers
// with the area code are the ones copied.
TEST(Insertion, LocalAreaCodeAsWrittenInTheIni) {
  struct Case {
    const char* ddd;
    Rows copies;
    const char* backup;
    int digitos_locais;
  } cases[] = {
      {"048",
       {"5,30,991234567,CEL,0", "6,31,981234567,CEL,0"},
       "1;30;91234567;CEL;0\r\n3;31;81234567;CEL;0\r\n",
       9},
      {"48", {"5,32,048991234567,CEL,0"}, "2;32;04891234567;CEL;0\r\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ddd);
    Installation inst(c.ddd);
    PrepareSchedule(inst, "'48'", 2);
    inst.Sql(
        "INSERT INTO TELEFONE VALUES (1, 30, '91234567', 'CEL', 0);"
        "INSERT INTO TELEFONE VALUES (1, 32, '04891234567', 'CEL', 0);"
        "INSERT INTO TELEFONE VALUES (1, 31, '81234567', 'CEL', 0);"
        "INSERT INTO TELEFONE VALUES (1, 33, '61234567', 'CEL', 0);");
    RunResult r = inst.Run("2016-11-06");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(inst.Rows("SELECT * FROM TELEFONE WHERE TLF_CODIGO > 4 ORDER BY TLF_CODIGO"),
              c.copies);
    EXPECT_EQ(inst.dir().Read("DADOS/AGENDA948.CSV"), c.backup);
    EXPECT_EQ(
        TIniFile(inst.dir().File("KOLBAR.INI")).ReadInteger("Localidade", "DigitosLocais", -1),
        c.digitos_locais);
  }
}

// No mobile prefixes or numbers: an empty backup file, status 1.
TEST(Insertion, NothingToCopy) {
  Installation inst;
  PrepareSchedule(inst, "'91'", 2);
  RunResult r = inst.Run("2014-11-02");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(inst.dir().Exists("DADOS/AGENDA991.CSV"));
  EXPECT_EQ(inst.dir().Read("DADOS/AGENDA991.CSV"), "");
  EXPECT_EQ(inst.Rows("SELECT DIG_STATUS FROM DIGITO9 WHERE DIG_DDD='91'"), Rows{"1"});
}

// The backup cannot be written: the run ends with the error, and neither
// the copies nor the status are committed, so the next run does it all.
TEST(Insertion, BackupFailureLeavesStatusAndPhoneBookAsTheyWere) {
  Installation inst;
  PrepareSchedule(inst, "'31'", 2);
  inst.Sql("INSERT INTO TELEFONE VALUES (1, 20, '03187654321', 'CEL', 1);");
  std::filesystem::create_directory(inst.dir().File("DADOS/AGENDA931.CSV"));
  RunResult r = inst.Run("2015-10-11");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Insere 9 em prefixos celulares: Cannot create file " +
                       inst.dir().File("DADOS/AGENDA931.CSV") + ".\n");
  EXPECT_EQ(r.out, kConnectedLog + InsertionLine("31"));
  EXPECT_EQ(inst.Rows("SELECT DIG_STATUS FROM DIGITO9 WHERE DIG_DDD='31'"), Rows{"0"});
  EXPECT_EQ(inst.Rows("SELECT COUNT(*) FROM TELEFONE"), Rows{"1"});

  std::filesystem::remove(inst.dir().File("DADOS/AGENDA931.CSV"));
  EXPECT_EQ(inst.Run("2015-10-11").status, 0);
  EXPECT_EQ(inst.Rows("SELECT TLF_NUMERO FROM TELEFONE ORDER BY TLF_CODIGO"),
            (Rows{"03187654321", "031987654321"}));
  EXPECT_EQ(inst.dir().Read("DADOS/AGENDA931.CSV"), "1;20;03187654321;CEL;1\r\n");
}

TEST(Insertion, AMissingTableEndsTheRun) {
  Installation inst;
  inst.Sql("DROP TABLE PREFIXO;");
  RunResult r = inst.Run("2012-08-01");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kConnectedLog);
  EXPECT_EQ(r.err.rfind("Insere 9 em prefixos celulares: Ficha Engine Error # 11010 ", 0), 0u)
      << r.err;
}

}  // namespace
}  // namespace ficha
