// The ficha tool run in process on tables written by the engine's file
// classes: listings, argument handling, and check on sound and damaged files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "common/LittleEndian.h"
#include "engine/check/ExaminedTable.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/PlainTableOwner.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/IndexFile.h"
#include "engine/index/IndexKey.h"
#include "engine/index/Page.h"
#include "lib/file/FileHandler.h"
#include "tests/tools/ToolFixture.h"
#include "tools/ficha/Ficha.h"
#include "tools/ficha/FieldText.h"

namespace ficha::testing {

using ::testing::HasSubstr;
using ::testing::Not;

// The sample table has four record slots, and record 3 is deleted, so it is missing from the
// listing. Strings are quoted with backslash escapes, nulls read NULL and binary values are
// written as 0x followed by hex digits.
TEST_F(ToolTest, DumpShowsEveryFieldTypeReadably) {
  CreateSample();
  TToolRun run = Run({"dump", Dir(), "SAMPLE"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      "#\tID\tNAME\tBORN\tSEEN\tAT\tOK\tS\tW\tBIG\tPRICE\tAMOUNT\tRAW\tNOTES\tPIC\tSEQ\n"
      "1\t1\t\"Ana\"\t2000-01-01\t2000-01-01T10:30:00.500\t12:00:00\ttrue\t-5\t65535\t"
      "-9000000000\t1.5\t12.35\t0x0102ff\t\"Ol\xc3\xa1\\nmundo\"\t0xdead\t1\n"
      "2\t2\t\"\"\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\t\"\"\tNULL\t2\n"
      "4\t4\t\"B\\\"o\\tb\"\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\t\"" +
          std::string(100, 'x') + "\"\tNULL\t4\n");
}

TEST_F(ToolTest, DumpCsvQuotesTextAndLeavesNullsEmpty) {
  CreateSample();
  // The table is named with a lower-case ".dat" extension, and the tool accepts the name in that
  // form.
  TToolRun run = Run({"dump", Dir(), "SAMPLE.dat", "--csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string heading, first, second;
  std::getline(lines, heading);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(heading,
            "\"#\",\"ID\",\"NAME\",\"BORN\",\"SEEN\",\"AT\",\"OK\",\"S\",\"W\",\"BIG\",\"PRICE\","
            "\"AMOUNT\",\"RAW\",\"NOTES\",\"PIC\",\"SEQ\"");
  EXPECT_EQ(first,
            "1,1,\"Ana\",2000-01-01,2000-01-01T10:30:00.500,12:00:00,true,-5,65535,-9000000000,"
            "1.5,12.35,\"0102ff\",\"Ol\xc3\xa1");  // the memo's newline ends this line
  EXPECT_EQ(second, "mundo\",\"dead\",1");
  // Nulls leave a column empty, but an empty string is still written as "" so that the two stay
  // apart.
  EXPECT_THAT(run.out, HasSubstr("\n2,2,\"\",,,,,,,,,,,\"\",,2\n"));
  // A quote inside text is doubled, as CSV requires, and the tab is written as it is.
  EXPECT_THAT(run.out, HasSubstr("\n4,4,\"B\"\"o\tb\","));
}

TEST_F(ToolTest, DumpFollowsTheChosenIndex) {
  CreateSample();
  TToolRun by_name = Run({"dump", Dir(), "SAMPLE", "--index", "byname"});
  EXPECT_EQ(by_name.status, 0) << by_name.err;
  std::vector<std::string> order;
  std::istringstream lines(by_name.out);
  for (std::string line; std::getline(lines, line);)
    order.push_back(line.substr(0, line.find('\t')));
  // "" < "Ana" < "B\"o\tb" in byte order.
  EXPECT_EQ(order, (std::vector<std::string>{"#", "2", "1", "4"}));

  TToolRun primary = Run({"dump", Dir(), "SAMPLE", "--index", ""});
  EXPECT_EQ(primary.status, 0) << primary.err;
  // An empty index name selects the primary index. Its ID order equals record order in the sample,
  // so the listing matches the plain dump.
  EXPECT_EQ(primary.out, Run({"dump", Dir(), "SAMPLE"}).out);

  TToolRun unknown = Run({"dump", Dir(), "SAMPLE", "--index", "NOPE"});
  // An unknown index is an argument error, status 2, and not an engine error.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, HasSubstr("has no index 'NOPE'"));
}

TEST_F(ToolTest, DumpListsEveryActiveRecordOfAManyPageTable) {
  CreateBig();
  auto rows = [](const std::string& listing) {
    std::vector<std::pair<int, std::string>> rows;  // record number, NAME
    std::istringstream lines(listing);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "#\tID\tNAME\tNOTES");
    while (std::getline(lines, line)) {
      size_t tab = line.find('\t');
      // NAME is the third column, so its text starts one byte after the second tab.
      size_t name = line.find('\t', tab + 1) + 1;
      rows.emplace_back(std::stoi(line.substr(0, tab)),
                        line.substr(name, line.find('\t', name) - name));
    }
    return rows;
  };
  TToolRun plain = Run({"dump", Dir(), "BIG"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  auto by_number = rows(plain.out);
  std::vector<int> expected;
  for (int i = 1; i <= 600; ++i)
    if (i != 10 && i != 20) expected.push_back(i);
  std::vector<int> numbers;
  for (const auto& row : by_number) numbers.push_back(row.first);
  EXPECT_EQ(numbers, expected);
  // Records 10 and 20 are missing from the listing, so record 50 is the 48th row, at index 47.
  // NAME is "N" followed by the record number modulo 37, and 50 % 37 is 13.
  EXPECT_EQ(by_number[47], (std::pair<int, std::string>{50, "\"N13\""}));  // 50 % 37

  TToolRun indexed = Run({"dump", Dir(), "BIG", "--index", "BYNAME"});
  EXPECT_EQ(indexed.status, 0) << indexed.err;
  auto by_name = rows(indexed.out);
  ASSERT_EQ(by_name.size(), by_number.size());
  // Names compare as strings, so "N10" sorts before "N2". Equal names must keep record-number
  // order.
  EXPECT_TRUE(std::is_sorted(by_name.begin(), by_name.end(), [](const auto& a, const auto& b) {
    return a.second < b.second || (a.second == b.second && a.first < b.first);
  }));
  // Sorting the pairs puts them back in record-number order, which proves both listings hold the
  // same rows.
  std::sort(by_name.begin(), by_name.end());
  EXPECT_EQ(by_name, by_number);
}

// The record numbers of a listing, in its order.
std::vector<int> ListedRecords(const std::string& listing) {
  std::vector<int> numbers;
  std::istringstream lines(listing);
  std::string line;
  // The first line is the heading and holds no record number.
  std::getline(lines, line);  // heading
  while (std::getline(lines, line)) numbers.push_back(std::stoi(line.substr(0, line.find('\t'))));
  return numbers;
}

TEST_F(ToolTest, DumpShowsARangeOfAnIndex) {
  CreateBig();
  auto span = [](int first, int last) {
    std::vector<int> numbers;
    for (int i = first; i <= last; ++i)
      if (i != 10 && i != 20) numbers.push_back(i);
    return numbers;
  };
  struct Case {
    const char* index;
    const char* range;
    std::vector<int> expected;
  } cases[] = {
      {"", "100:120", span(100, 120)},
      {"", ":12", span(1, 12)},
      {"", "595:", span(595, 600)},
      {"", "300:200", {}},
      {"BYNAME",
       "N36:N36",
       {36, 73, 110, 147, 184, 221, 258, 295, 332, 369, 406, 443, 480, 517, 554, 591}},
  };
  for (const Case& c : cases) {
    TToolRun run = Run({"dump", Dir(), "BIG", "--index", c.index, "--range", c.range});
    EXPECT_EQ(run.status, 0) << c.range << run.err;
    EXPECT_EQ(ListedRecords(run.out), c.expected) << c.range;
  }
  // The whole index through the cursor equals the records sorted by key.
  TToolRun all = Run({"dump", Dir(), "BIG", "--index", ""});
  EXPECT_EQ(ListedRecords(all.out), span(1, 600));
  TToolRun bad = Run({"dump", Dir(), "BIG", "--index", "", "--range", "x1:5"});
  EXPECT_EQ(bad.status, 2);
  // Range ends are parsed as values of the index's key field, here the ID field of the primary
  // index.
  EXPECT_THAT(bad.err, HasSubstr("'x1' is not a value of the key field 'ID'"));
}

TEST_F(ToolTest, InfoShowsHeaderFieldsAndIndexes) {
  CreateSample();
  TToolRun run = Run({"info", Dir(), "SAMPLE"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* text :
       {"Format version: 5", "Description: Tabela de teste", "Language: ANSI Standard (0)",
        "User version: 2.7", "Record slots: 4 (next record number 5)", "Active records: 3",
        "First deleted record: 3", "Last row identifier: 4", "Blob block size: 64",
        "Fields: 15 (blob fields 2)"}) {
    EXPECT_THAT(run.out, HasSubstr(text));
  }
  // Field definitions: number, name, type, subtype, size, decimals, required,
  // case, default, minimum, maximum.
  EXPECT_THAT(run.out, ::testing::ContainsRegex("2 +NAME +string +- +12 +0 +yes +upper"));
  EXPECT_THAT(run.out, ::testing::ContainsRegex("7 +S +smallint +- +0 +0 +no +- +7 +-10 +10"));
  EXPECT_THAT(run.out, ::testing::ContainsRegex("11 +AMOUNT +bcd +- +0 +2"));
  EXPECT_THAT(run.out, ::testing::ContainsRegex("15 +SEQ +integer +autoinc"));
  // Index slots: name, fields, flags, key size, compression, root, depth, keys.
  EXPECT_THAT(run.out,
              ::testing::ContainsRegex("0 +\\(primary\\) +ID +unique +5 +0 +[0-9]+ +1 +3"));
  EXPECT_THAT(run.out, ::testing::ContainsRegex("1 +BYNAME +NAME +- +18 +0 +[0-9]+ +1 +3"));
  // Sys Deleted holds 4 keys, one per record slot of the sample, while the primary and BYNAME
  // indexes hold 3, one per active record.
  EXPECT_THAT(run.out, ::testing::ContainsRegex("31 +Sys Deleted .* 5 +0 +[0-9]+ +1 +4"));
  // ANA, OLÁ, MUNDO; BO, B and the 60-character word of the long memo.
  EXPECT_THAT(run.out,
              ::testing::ContainsRegex("32 +Sys Text +NAME;NOTES +- +68 +3 +[0-9]+ +1 +6"));
}

TEST_F(ToolTest, CheckFindsSoundTablesSound) {
  CreateSample();
  CreateBig();
  TToolRun sample = Run({"check", Dir(), "SAMPLE"});
  EXPECT_EQ(sample.status, 0) << sample.out << sample.err;
  EXPECT_EQ(sample.out, "SAMPLE: sound (3 active records in 4 record slots)\n");
  TToolRun big = Run({"check", Dir(), "BIG"});
  EXPECT_EQ(big.status, 0) << big.out << big.err;
  EXPECT_EQ(big.out, "BIG: sound (598 active records in 600 record slots)\n");
  // The damage tests read this list as pages[0] the root, pages[1] the first leaf and pages[2] the
  // last leaf.
  EXPECT_EQ(BigPrimaryPages().size(), 3u);  // the tree the damage tests rely on
}

TEST_F(ToolTest, CommandsNeverWriteAndLeaveNoLock) {
  CreateSample();
  const std::vector<std::string> files{"SAMPLE.DAT", "SAMPLE.IDX", "SAMPLE.BLB"};
  std::vector<std::string> before;
  for (const auto& f : files) before.push_back(FileContent(f));
  for (const char* command : {"info", "dump", "check"})
    EXPECT_EQ(Run({command, Dir(), "SAMPLE"}).status, 0) << command;
  // Each file is compared byte for byte with its content from before the three commands.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(FileContent(files[i]), before[i]) << files[i];
  // Another program can take the write range of index and blob file again.
  for (const char* f : {"SAMPLE.IDX", "SAMPLE.BLB"}) {
    TFileHandler other;
    other.SetName(Path(f).string());
    other.OpenFile();
    // The lock is granted only if no command left its lock on the range behind.
    EXPECT_TRUE(other.LockRegion(0xFFFEFFFFLL, 65536)) << f;
    other.UnlockRegion(0xFFFEFFFFLL, 65536);
    other.CloseFile();
  }
}

TEST_F(ToolTest, MissingIndexFileIsReportedNotRebuilt) {
  CreateSample();
  // With the index file gone, check must report it and must not write a new one.
  std::filesystem::remove(Path("SAMPLE.IDX"));
  TToolRun run = Run({"check", Dir(), "SAMPLE"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("SAMPLE.IDX"));
  EXPECT_FALSE(std::filesystem::exists(Path("SAMPLE.IDX")));
}

TEST_F(ToolTest, EngineErrorsExitOneWithTheEngineMessage) {
  TToolRun run = Run({"info", Dir(), "NOSUCH"});
  EXPECT_EQ(run.status, 1);
  // A table that does not exist ends with the engine's message and status 1, and nothing is
  // written to standard output.
  EXPECT_THAT(run.err, HasSubstr("Ficha Engine Error # 11010"));
  EXPECT_EQ(run.out, "");
}

TEST_F(ToolTest, ArgumentErrorsExitTwo) {
  CreateSample();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no command given"},
      {{"frob", Dir(), "SAMPLE"}, "unknown command 'frob'"},
      {{"info"}, "needs DIR and TABLE"},
      {{"info", Dir()}, "needs DIR and TABLE"},
      {{"info", Dir(), "SAMPLE", "extra"}, "unexpected argument 'extra'"},
      {{"info", Dir(), "SAMPLE", "--csv"}, "unknown option --csv for 'info'"},
      {{"check", Dir(), "SAMPLE", "--index", "X"}, "unknown option --index"},
      {{"dump", Dir(), "SAMPLE", "--index"}, "--index needs a value"},
      {{"dump", Dir(), "SAMPLE", "--password", "a", "--password", "b"}, "given twice"},
      {{"dump", Dir(), "SAMPLE", "--bogus"}, "unknown option --bogus"},
      {{"dump", Dir(), " .dat"}, "the table name is empty"},
      {{"dump", Dir(), "SAMPLE", "--range", "1:2"}, "--range needs --index"},
      {{"dump", Dir(), "SAMPLE", "--index", "", "--range", "12"}, "--range needs LOW:HIGH"},
  };
  // Every argument error exits with 2, repeats the usage text on stderr and writes nothing to
  // stdout.
  for (const Case& c : cases) {
    TToolRun run = Run(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_THAT(run.err, HasSubstr("Usage: ficha"));
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ToolTest, HelpDescribesEachCommand) {
  TToolRun general = Run({"--help"});
  EXPECT_EQ(general.status, 0);
  EXPECT_THAT(general.out, HasSubstr("Usage: ficha COMMAND DIR TABLE"));
  for (const char* command : {"info", "dump", "check"}) {
    TToolRun run = Run({command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr(std::string("Usage: ficha ") + command + " DIR TABLE"));
  }
  EXPECT_THAT(Run({"dump", "--help"}).out, HasSubstr("--csv"));
}

TEST_F(ToolTest, EncryptedTableNeedsItsPassword) {
  // Twelve record slots with record 10 deleted gives the 11 active records that check reports
  // below.
  CreateBig("SECRET", 12, "segredo");
  TToolRun refused = Run({"dump", Dir(), "SECRET"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("Ficha Engine Error # 10498"));
  EXPECT_EQ(refused.out, "");

  TToolRun run = Run({"dump", Dir(), "SECRET", "--password", "segredo"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\n3\t3\t\"N3\"\tNULL\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("\n10\t")));  // deleted
  // The name N3 is stored encrypted, so its plain text never appears in the data file.
  EXPECT_THAT(FileContent("SECRET.DAT"), Not(HasSubstr("N3")));
  TToolRun check = Run({"check", Dir(), "SECRET", "--password", "segredo"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "SECRET: sound (11 active records in 12 record slots)\n");
}

TEST_F(ToolTest, ReadLockHoldsAReadSlotInIndexAndBlobFile) {
  CreateBig();
  auto writer_can_lock = [&](const char* file) {
    TFileHandler other;
    other.SetName(Path(file).string());
    other.OpenFile();
    bool locked = other.LockRegion(0xFFFEFFFFLL, 65536);
    if (locked) other.UnlockRegion(0xFFFEFFFFLL, 65536);
    other.CloseFile();
    return locked;
  };
  TExaminedTable table(Dir() + "/", "BIG", "");
  // While the read lock is held, another handler cannot lock the write range of either file.
  table.ReadLock();
  EXPECT_FALSE(writer_can_lock("BIG.IDX"));
  EXPECT_FALSE(writer_can_lock("BIG.BLB"));
  table.ReadUnlock();
  EXPECT_TRUE(writer_can_lock("BIG.IDX"));
  EXPECT_TRUE(writer_can_lock("BIG.BLB"));
}

TEST_F(ToolTest, DumpStopsAtALeafLoopInsteadOfHanging) {
  CreateBig();
  std::vector<int32_t> pages = BigPrimaryPages();
  // Byte 7 of a leaf page is used here as its next link. Pointing the last leaf back at the first
  // makes a walk along the leaves go round forever.
  WriteI32("BIG.IDX", int64_t{pages[2]} * 4096 + 7, pages[1]);  // last leaf -> first
  TToolRun run = Run({"dump", Dir(), "BIG", "--index", ""});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("reached twice"));
  // Dump stops with status 1 and points the user to check instead of looping.
  EXPECT_THAT(run.err, HasSubstr("ficha check"));
}

TEST_F(ToolTest, CheckComparesTheTextIndexWithTheRecords) {
  CreateSample();
  {
    TPlainTableOwner owner("SAMPLE");
    TDataFile data(&owner);
    data.SetName(Path("SAMPLE.DAT").string());
    data.OpenFile();
    TIndexFile index(&owner);
    index.SetName(Path("SAMPLE.IDX").string());
    index.OpenFile();
    index.SetKeyContext(data.FieldDefs(), TKeyLanguage::Ansi());
    uint8_t key[kSysTextKeySize];
    // BuildTextKey takes the field number (13, the field NOTES), the word and the row identifier.
    TKeyDescriptor::BuildTextKey(13, "MUNDO", 1, key);  // row identifier 1 = record 1
    index.DeleteKey(kSysTextIndex, key);
    TKeyDescriptor::BuildTextKey(2, "GONE", 3, key);  // deleted record 3
    // Record 3 is deleted, so any entry for it is one that no record holds.
    index.InsertKey(kSysTextIndex, key, 3);
    // The flush writes the changed index pages before the file is closed, so that the tool sees
    // them.
    index.FlushBuffers(true, false);
    index.CloseFile();
    data.CloseFile();
  }
  TToolRun run = Run({"check", Dir(), "SAMPLE"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "SAMPLE: index 'Sys Text': an entry for the word 'GONE' of field 'NAME' in record 3 "
            "that the record lacks\n"
            "SAMPLE: index 'Sys Text': the word 'MUNDO' of field 'NOTES' in record 1 has no "
            "entry\n"
            "SAMPLE: 2 problems found\n");
}

// ---- damaged files ----

struct Damage {
  const char* name;
  // apply receives a const fixture, so the file helpers it calls are const members.
  void (*apply)(const ToolTest& t);
  std::vector<const char*> expected;  // each must appear in the report
};

class ToolDamageTest : public ToolTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(ToolDamageTest, CheckReportsTheDamage) {
  CreateBig();
  GetParam().apply(*this);
  const std::vector<std::string> files{"BIG.DAT", "BIG.IDX", "BIG.BLB"};
  std::vector<std::string> before;
  // The snapshot is taken after the damage, so only writes made by the commands would show up in
  // the comparison below.
  for (const auto& f : files) before.push_back(FileContent(f));
  TToolRun run = Run({"check", Dir(), "BIG"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  for (const char* text : GetParam().expected) EXPECT_THAT(run.out, HasSubstr(text)) << run.out;
  EXPECT_THAT(run.out, Not(HasSubstr("sound")));
  EXPECT_THAT(run.out, ::testing::EndsWith("found\n"));
  // The other commands still end in an orderly way.
  for (const char* command : {"info", "dump"}) {
    int status = Run({command, Dir(), "BIG"}).status;
    // Info and dump may read past the damage or refuse it, but they must end with 0 or 1 and never
    // crash.
    EXPECT_TRUE(status == 0 || status == 1) << command;
  }
  // Damage is reported, never repaired behind the user's back.
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(FileContent(files[i]) == before[i]) << files[i] << " was written";
}

const Damage kDamages[] = {
    {"HeaderRecordCount",
     [](const ToolTest& t) { t.WriteI32("BIG.DAT", 13, 602); },
     {"BIG: data header: next record number 602, the file holds 600 record slots\n"
      "BIG: 1 problem found\n"}},
    {"FieldOffsetWrong",
     [](const ToolTest& t) {
       // Field definitions seem to be 768 bytes long and to start at byte 127; the two-byte
       // little-endian value at byte 90 of field 2's definition becomes 15.
       t.WriteBytes("BIG.DAT", 127 + 768 + 90, {15, 0});
     },
     {"BIG: field 2 'NAME': offset 15, expected 14"}},
    {"FieldOffsetBeyondRecord",
     [](const ToolTest& t) {
       // The bytes 0xB8 0x0B read little-endian as 3000, an offset far past the record's end.
       t.WriteBytes("BIG.DAT", 127 + 768 * 2 + 90, {0xB8, 0x0B});
     },
     {"BIG: field 3 'NOTES': offset 3000, expected 26"}},
    {"HeaderFirstDeleted",
     [](const ToolTest& t) { t.WriteI32("BIG.DAT", 9, 9999); },
     {"first deleted record 9999 lies outside the file"}},
    {"DeletedChainToActiveRecord",
     [](const ToolTest& t) { t.WriteI32("BIG.DAT", ToolTest::BigRecordOffset(20) + 1, 5); },
     {"deleted chain: record 20 links to record 5, which is not deleted",
      "record 10: deleted but not on the deleted chain"}},
    {"DeletedChainLoop",
     [](const ToolTest& t) { t.WriteI32("BIG.DAT", ToolTest::BigRecordOffset(10) + 1, 20); },
     {"deleted chain: record 10 links back to record 20 (the chain loops)\n"
      "BIG: 1 problem found\n"}},
    {"LeafKeysOutOfOrder",
     [](const ToolTest& t) {
       // Swap the first two entries (key 5 bytes + record 4) of the first leaf.
       int64_t leaf = int64_t{t.BigPrimaryPages()[1]} * 4096 + 13;
       // Each primary entry is 9 bytes long (a 5-byte key and a 4-byte record number), so 18 bytes
       // cover the first two entries.
       std::vector<uint8_t> entries = t.ReadBytes("BIG.IDX", leaf, 18);
       // Rotating by 9 bytes swaps the two entries whole.
       std::rotate(entries.begin(), entries.begin() + 9, entries.end());
       t.WriteBytes("BIG.IDX", leaf, entries);
     },
     {"primary index page", "keys out of order at entry 2"}},
    {"InnerCountWrong",
     [](const ToolTest& t) {
       // Root entry: key 5, child 4, count 4.
       int64_t count_at = int64_t{t.BigPrimaryPages()[0]} * 4096 + 13 + 5 + 4;
       // One more than the true count makes the root disagree with the keys below it.
       t.WriteI32("BIG.IDX", count_at, t.ReadI32("BIG.IDX", count_at) + 1);
     },
     {"parent's count"}},
    {"LeafEntryCountWrong",
     [](const ToolTest& t) {
       // The first leaf claims one entry less: a record loses its entry.
       int64_t count_at = int64_t{t.BigPrimaryPages()[1]} * 4096 + 1;
       std::vector<uint8_t> count = t.ReadBytes("BIG.IDX", count_at, 2);
       // Only the low byte of the two-byte count is lowered. With one entry fewer, the last record
       // in the leaf is left without an entry.
       t.WriteBytes("BIG.IDX", count_at, {static_cast<uint8_t>(count[0] - 1), count[1]});
     },
     {"parent's count", "has no entry"}},
    {"SiblingLinkCycle",
     [](const ToolTest& t) {
       std::vector<int32_t> pages = t.BigPrimaryPages();
       // The same last-leaf-to-first link as the dump test, this time found by check.
       t.WriteI32("BIG.IDX", int64_t{pages[2]} * 4096 + 7, pages[1]);
     },
     {"next link"}},
    {"DuplicateKeyInUniqueIndex",
     [](const ToolTest& t) { t.WriteI32("BIG.DAT", ToolTest::BigRecordOffset(7) + 10, 6); },
     {"primary index: the entry of record 7 does not match the record's key",
      "primary index: records 6 and 7 have the same key in a unique index"}},
    {"DuplicateKeyInUniqueIndexWithSoundEntries",
     [](const ToolTest& t) {
       // Record 7 takes record 6's key, and the first leaf's sixth and
       // seventh entries (key 5 bytes + record 4) become (6, record 7),
       // (6, record 6): every entry matches its record, in key order.
       t.WriteI32("BIG.DAT", ToolTest::BigRecordOffset(7) + 10, 6);
       // The leaf's entries start at byte 13 of the page; adding 9 * 5 skips the first five
       // entries.
       const int64_t leaf = int64_t{t.BigPrimaryPages()[1]} * 4096 + 13;
       std::vector<uint8_t> entries = t.ReadBytes("BIG.IDX", leaf + 9 * 5, 18);
       std::copy(entries.begin(), entries.begin() + 5, entries.begin() + 9);
       // Tracing the 18 bytes: [k6 r6 k7 r7] becomes [k6 r6 k6 r7] after the copy, and [k6 r7 k6
       // r6] after the swap.
       std::swap_ranges(entries.begin() + 5, entries.begin() + 9, entries.begin() + 14);
       t.WriteBytes("BIG.IDX", leaf + 9 * 5, entries);
     },
     {"BIG: primary index: records 6 and 7 have the same key in a unique index\n"
      "BIG: 1 problem found\n"}},
    {"ActiveRecordCount",
     [](const ToolTest& t) { t.WriteI32("BIG.IDX", 3974, 599); },
     {"index header: active record count 599, the data file holds 598 active records"}},
    {"BlobChainCutShort",
     [](const ToolTest& t) {
       // The first four bytes of the record's blob reference are read as the number of its first
       // block.
       int32_t first =
           t.ReadI32("BIG.DAT", ToolTest::BigRecordOffset(50) + ToolTest::BigNotesValue());
       // Blocks are 64 bytes, numbered from 1, and follow the 512-byte blob header. Zeroing byte 4
       // of the first block leaves a chain of 46 bytes, as the expected report states.
       t.WriteI32("BIG.BLB", 512 + int64_t{first - 1} * 64 + 4, 0);
     },
     {"record 50 field 'NOTES': the blob's chain holds 46 bytes, its first block says 200",
      "belong to no blob and are not free"}},
    {"BlobRevisionWrong",
     [](const ToolTest& t) {
       int64_t ref = ToolTest::BigRecordOffset(100) + ToolTest::BigNotesValue();
       // Adds one to the second four bytes of the record's eight-byte blob reference.
       t.WriteI32("BIG.DAT", ref + 4, t.ReadI32("BIG.DAT", ref + 4) + 1);
     },
     {"record 100 field 'NOTES': blob block"}},
    {"BlobSharedByTwoRecords",
     [](const ToolTest& t) {
       // Record 150 gets a copy of record 100's eight-byte reference, so two records point at the
       // same blob.
       t.WriteBytes(
           "BIG.DAT", ToolTest::BigRecordOffset(150) + ToolTest::BigNotesValue(),
           t.ReadBytes("BIG.DAT", ToolTest::BigRecordOffset(100) + ToolTest::BigNotesValue(), 8));
     },
     {"record 150 field 'NOTES': the record links to blob block", "belongs to record 100"}},
    {"BlobFreeChainOutside", [](const ToolTest& t) { t.WriteI32("BIG.BLB", 9, 5000); }, {"blob"}},
    {"IndexFileShort",
     [](const ToolTest& t) {
       // Cuts the last 4096-byte page off the index file.
       std::filesystem::resize_file(t.Path("BIG.IDX"),
                                    std::filesystem::file_size(t.Path("BIG.IDX")) - 4096);
     },
     {"BIG: index header: "}},
    {"BlobFileShort",
     [](const ToolTest& t) {
       // Cuts the last 64-byte block off the blob file.
       std::filesystem::resize_file(t.Path("BIG.BLB"),
                                    std::filesystem::file_size(t.Path("BIG.BLB")) - 64);
     },
     {"BIG: blob header: "}},
    {"IndexFreeChainIntoTheTree",
     [](const ToolTest& t) {
       // First free page of the primary index slot: a leaf in use.
       t.WriteI32("BIG.IDX", 14 + 90, t.BigPrimaryPages()[1]);
     },
     {"primary index page", "on the free chain is in use"}},
    {"LeafPageTypeWrong",
     [](const ToolTest& t) {
       // The first byte of a page holds its type, so the leaf now claims to be an inner page.
       t.WriteBytes("BIG.IDX", int64_t{t.BigPrimaryPages()[2]} * 4096, {kPageInner});
     },
     {"primary index page"}},
    {"EntryDuplicated",
     [](const ToolTest& t) {
       // The second entry of the first leaf becomes a copy of the first.
       int64_t leaf = int64_t{t.BigPrimaryPages()[1]} * 4096 + 13;
       // Record 1 now has two entries and record 2 has none, and both problems must be reported.
       t.WriteBytes("BIG.IDX", leaf + 9, t.ReadBytes("BIG.IDX", leaf, 9));
     },
     {"primary index: record 1 has more than one entry", "primary index: record 2 has no entry"}},
    {"SysDeletedSlotUncovered",
     [](const ToolTest& t) {
       // The same cut as LeafEntryCountWrong, this time on the first leaf of the Sys Deleted
       // index.
       int64_t count_at = int64_t{t.BigIndexPages(kSysDeletedIndex)[1]} * 4096 + 1;
       std::vector<uint8_t> count = t.ReadBytes("BIG.IDX", count_at, 2);
       t.WriteBytes("BIG.IDX", count_at, {static_cast<uint8_t>(count[0] - 1), count[1]});
     },
     {"index 'Sys Deleted'", "has no entry"}},
    // Damage the format forbids although the engine reads past it.
    {"ActiveRecordHoldsAnotherNumber",
     [](const ToolTest& t) { t.WriteI32("BIG.DAT", ToolTest::BigRecordOffset(5) + 1, 7); },
     {"BIG: record 5: active, but bytes 1-4 hold 7, not its number\n"
      "BIG: 1 problem found\n"}},
    {"NullFlagTwo",
     [](const ToolTest& t) { t.WriteBytes("BIG.DAT", ToolTest::BigRecordOffset(5) + 9, {2}); },
     {"BIG: record 5: field 'ID' has null flag 2, expected 0 or 1\n"
      "BIG: 1 problem found\n"}},
    {"BytesAfterTheLastEntryOfAPage",
     [](const ToolTest& t) {
       // Byte 4095 is the last byte of the page, after any entry.
       t.WriteBytes("BIG.IDX", int64_t{t.BigPrimaryPages()[1]} * 4096 + 4095, {1});
     },
     {"primary index page", "non-zero bytes after the last entry (page offset 4095)"}},
    {"BytesAfterTheDescription",
     [](const ToolTest& t) { t.WriteBytes("BIG.DAT", 35 + 1 + 40, {'x'}); },
     {"BIG: data header: description: non-zero bytes after the text (byte 40)\n"
      "BIG: 1 problem found\n"}},
    {"DescriptionLongerThanItsField",
     [](const ToolTest& t) { t.WriteBytes("BIG.DAT", 35, {51}); },
     {"data header: description: length 51 exceeds the width of 50 characters"}},
    {"BytesAfterAFieldName",
     [](const ToolTest& t) { t.WriteBytes("BIG.DAT", 127 + 768 + 2 + 1 + 10, {'Z'}); },
     {"BIG: field 2 'NAME': name: non-zero bytes after the text (byte 10)\n"}},
    {"BytesInTheUnusedTailOfAFieldDefinition",
     [](const ToolTest& t) { t.WriteBytes("BIG.DAT", 127 + 768 + 300, {9}); },
     {"BIG: field 2 'NAME': non-zero byte 300 in the unused tail of its definition\n"
      "BIG: 1 problem found\n"}},
    {"DataHeaderReservedBytes",
     [](const ToolTest& t) { t.WriteBytes("BIG.DAT", 125, {1}); },
     {"BIG: data header: reserved bytes 120-126 are not zero\n"}},
    {"IndexHeaderReservedBytes",
     [](const ToolTest& t) {
       // Byte 4000 falls within bytes 3980-4095 of the index header.
       t.WriteBytes("BIG.IDX", 4000, {1});
       // Index slots appear to be 120 bytes long and to start at byte 14, so this is byte 110 of
       // slot 1.
       t.WriteBytes("BIG.IDX", 14 + 120 + 110, {1});
     },
     {"BIG: index header: reserved bytes 3980-4095 are not zero\n",
      "BIG: index slot 1: reserved bytes are not zero\n"}},
    {"BlobHeaderReservedBytes",
     [](const ToolTest& t) { t.WriteBytes("BIG.BLB", 300, {1}); },
     {"BIG: blob header: reserved bytes 18-511 are not zero\n"}},
    {"InnerCountNegative",
     [](const ToolTest& t) {
       int64_t count_at = int64_t{t.BigPrimaryPages()[0]} * 4096 + 13 + 5 + 4;
       // A negative count must be reported as damage and never used as a length.
       t.WriteI32("BIG.IDX", count_at, -1);
     },
     {"primary index page", "parent's count -1, keys below"}},
    {"LastRowIdentifierBelowOneInUse",
     [](const ToolTest& t) { t.WriteI32("BIG.DAT", 17, 500); },
     {"BIG: data header: last row identifier 500 is below row identifier 600 of record 600 "
      "(a new record would repeat one)\n"}},
    {"RowIdentifiersRepeated",
     [](const ToolTest& t) {
       // Reported in record order, each naming the first record that holds
       // the identifier, whatever the identifiers' order.
       t.WriteI32("BIG.DAT", ToolTest::BigRecordOffset(41) + 5, 500);
       // Record 500 already holds row identifier 500, and record 3 holds 3. Each repeat names the
       // earlier record that holds the identifier.
       t.WriteI32("BIG.DAT", ToolTest::BigRecordOffset(600) + 5, 3);
     },
     {"BIG: record 500: row identifier 500 is also that of record 41\n"
      "BIG: record 600: row identifier 3 is also that of record 3\n"}},
    {"RowIdentifierRepeatedBeyondTheLineLimit",
     [](const ToolTest& t) {
       // All 25 records from 101 to 125 take record 100's identifier. Lines for records 101 to 120
       // are shown (20 lines), and the remaining 25 - 20 = 5 are summed up in one line.
       for (int32_t n = 101; n <= 125; ++n)
         t.WriteI32("BIG.DAT", ToolTest::BigRecordOffset(n) + 5, 100);
     },
     {"BIG: record 101: row identifier 100 is also that of record 100\n",
      "BIG: record 120: row identifier 100 is also that of record 100\n"
      "BIG: row identifiers: 5 more records repeat one\n"}},
    {"BlobTotalLengthNegative",
     [](const ToolTest& t) {
       int32_t first =
           t.ReadI32("BIG.DAT", ToolTest::BigRecordOffset(50) + ToolTest::BigNotesValue());
       // Byte 14 of the first block is set to -5, as the expected report shows.
       t.WriteI32("BIG.BLB", 512 + int64_t{first - 1} * 64 + 14, -5);
     },
     {"record 50 field 'NOTES': blob block", "states a total length of -5"}},
    {"TemporaryByteInTheIndexFile",
     [](const ToolTest& t) {
       // Byte 101 of slot 1, the one check reports as marking BYNAME temporary.
       t.WriteBytes("BIG.IDX", 14 + 120 + 101, {1});
       // Its entries are still checked: one of them is wrong.
       int64_t leaf = int64_t{t.BigIndexPages(1)[1]} * 4096 + 13;
       // Changes a byte of BYNAME's first leaf entry, so that entry no longer matches its record.
       t.WriteBytes("BIG.IDX", leaf + 1, {'?'});
     },
     {"BIG: index 'BYNAME': marked temporary in the index file\n",
      "index 'BYNAME': the entry of record"}},
};

// Each case's name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(Corruptions, ToolDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace ficha::testing

namespace ficha::testing {

// Headers whose counts cannot be used are refused at open: every command
// ends with the engine's message and status 1.
TEST_F(ToolTest, RefusedHeadersEndEveryCommandInOrder) {
  struct Case {
    const char* name;
    void (*apply)(const ToolTest& t);
  };
  const Case cases[] = {
      {"33 secondary indexes, one temporary",
       [](const ToolTest& t) {
         // Byte 13 of the index header is raised to 33 secondary indexes, and slot 1 is marked
         // temporary.
         t.WriteBytes("BIG.IDX", 13, {33});
         t.WriteBytes("BIG.IDX", 14 + 120 + 101, {1});
       }},
      {"255 secondary indexes, one temporary",
       [](const ToolTest& t) {
         t.WriteBytes("BIG.IDX", 13, {255});
         t.WriteBytes("BIG.IDX", 14 + 120 + 101, {1});
       }},
      {"next record number 0x80000000",
       [](const ToolTest& t) { t.WriteI32("BIG.DAT", 13, INT32_MIN); }},
      {"next page number 0x80000000",
       [](const ToolTest& t) { t.WriteI32("BIG.IDX", 9, INT32_MIN); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new directory holding a 60-record table, so no damage from the case
    // before is carried over.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    CreateBig("BIG", 60);
    c.apply(*this);
    for (const char* command : {"info", "dump", "check"}) {
      TToolRun run = Run({command, Dir(), "BIG"});
      EXPECT_EQ(run.status, 1) << command;
      // All three commands are refused when the files are opened, with the same engine error and
      // status 1.
      EXPECT_THAT(run.err, HasSubstr("Ficha Engine Error # 8961")) << command;
    }
  }
}

// Random bytes of all three files overwritten, half of them in headers and
// in page and block headers: every command ends with a status, never with a
// crash or a hang.
TEST_F(ToolTest, RandomDamageNeverCrashes) {
  // A fixed seed makes every round the same from run to run, so a failing round can be repeated.
  std::mt19937 random(20261210);
  const char* files[] = {"BIG.DAT", "BIG.IDX", "BIG.BLB"};
  // The round count can be raised with FICHA_DAMAGE_ROUNDS; a value atoi cannot read gives 0
  // rounds.
  const int rounds = getenv("FICHA_DAMAGE_ROUNDS") ? atoi(getenv("FICHA_DAMAGE_ROUNDS")) : 30;
  auto pick = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  for (int round = 0; round < rounds; ++round) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    CreateBig();
    // The rounds go through the three files in turn.
    const int which = round % 3;
    const std::string file = files[which];
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(Path(file)));
    for (int k = 0; k < 4; ++k) {
      int64_t at = pick(0, size - 1);
      if (random() % 2 == 0) {
        // The data file's header and its three field definitions end before byte 127 + 768 * 3.
        if (which == 0) at = pick(0, 127 + 768 * 3 - 1);  // header, definitions
        // Picks one of the first 16 bytes of some page.
        if (which == 1) at = pick(0, size / 4096 - 1) * 4096 + pick(0, 15);
        if (which == 2)
          at = std::min(size - 1, 512 + pick(0, (size - 512) / 64) * 64 + pick(0, 17));
      }
      WriteBytes(file, at, {static_cast<uint8_t>(random())});
    }
    // The trace is set after the damage, so it appears only on failures of the commands that
    // follow.
    SCOPED_TRACE("round " + std::to_string(round) + " " + file);
    for (const char* command : {"check", "info", "dump"}) {
      TToolRun run = Run({command, Dir(), "BIG"});
      EXPECT_TRUE(run.status == 0 || run.status == 1) << command;
    }
  }
}

}  // namespace ficha::testing

namespace ficha::testing {

// Stored dates before 0001-01-01 and times of day outside 0 .. 86,399,999 ms
// are shown as damaged, not turned into a plausible value.
TEST(FieldTextTest, DamagedDatesAndTimesAreShownAsSuch) {
  struct Case {
    uint8_t type;
    int32_t value;
    const char* text;
  } cases[] = {{kFldTime, 0, "00:00:00"},
               {kFldTime, 45296789, "12:34:56.789"},
               {kFldTime, 86399999, "23:59:59.999"},
               {kFldTime, 86400000, "#invalid-time:86400000"},
               {kFldTime, -1, "#invalid-time:-1"},
               {kFldDate, 1, "0001-01-01"},
               {kFldDate, 730120, "2000-01-01"},
               {kFldDate, 0, "#invalid-date:0"},
               {kFldDate, -5, "#invalid-date:-5"}};
  for (const Case& c : cases) {
    TFieldDef def;
    def.number = 1;
    def.type = c.type;
    def.phys_size = 4;
    // The value's byte comes first at kRecordPrefixSize and the four value bytes follow it, so the
    // record needs prefix + 5 bytes.
    def.offset = kRecordPrefixSize;
    std::vector<uint8_t> record(kRecordPrefixSize + 5, 0);
    // The byte in front of the value is set to 1 for every case.
    record[kRecordPrefixSize] = 1;
    PutI32(record.data() + kRecordPrefixSize + 1, c.value);
    // Times are milliseconds since midnight: 12 * 3,600,000 + 34 * 60,000 + 56,789 = 45,296,789
    // gives 12:34:56.789. Dates count days with day 1 as 0001-01-01.
    EXPECT_EQ(FieldValueText(record.data(), def, TListStyle::kPlain), c.text) << c.value;
  }
}

// Output that cannot be written (disk full) fails the run instead of
// passing a cut listing off as complete.
TEST_F(ToolTest, UnwritableOutputFailsTheRun) {
  struct TFullDisk : std::streambuf {
    // Every write through this buffer reports end-of-file, as a full disk would.
    int overflow(int) override { return traits_type::eof(); }
  } full;
  std::ostream out(&full);
  std::ostringstream err;
  CreateSample();
  for (const char* command : {"info", "dump", "check"}) {
    err.str("");
    EXPECT_EQ(RunFicha({command, Dir(), "SAMPLE"}, out, err), kFichaExitFailure) << command;
    EXPECT_THAT(err.str(), HasSubstr("the output could not be written")) << command;
    // The failed write left the stream in a failed state, so it is cleared before the next command
    // uses it.
    out.clear();
  }
}

}  // namespace ficha::testing
