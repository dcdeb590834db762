// The SQL shell `ficha sql`: its statement splitting, result printing and
// schema text in process, and the built program driven through -c, -f,
// standard input and a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "tests/tools/ShellProcess.h"
#include "tests/tools/ToolFixture.h"
#include "tools/ficha/ResultPrinter.h"
#include "tools/ficha/SchemaText.h"
#include "tools/ficha/ScriptReader.h"

namespace ficha::testing {
namespace {

// ---- Statement splitting ----

struct SplitCase {
  const char* name;
  const char* text;
  std::vector<std::pair<std::string, int>> statements;  // text, first line
};

TEST(StatementSplitterTest, CutsAtSemicolonsOutsideQuotesNamesAndComments) {
  const std::vector<SplitCase> cases = {
      {"two on one line",
       "SELECT 1 FROM t; SELECT 2 FROM t;",
       {{"SELECT 1 FROM t", 1}, {"SELECT 2 FROM t", 1}}},
      {"over lines", "\n\nSELECT a\n  FROM t\n;", {{"SELECT a\n  FROM t\n", 3}}},
      {"quoted semicolons",
       "INSERT INTO t VALUES ('a;b', \"c;\", [d;]);",
       {{"INSERT INTO t VALUES ('a;b', \"c;\", [d;])", 1}}},
      {"doubled quote", "SELECT 'it''s; here' FROM t;", {{"SELECT 'it''s; here' FROM t", 1}}},
      {"string over lines",
       "INSERT INTO t VALUES ('x;\ny');\nDELETE FROM t;",
       {{"INSERT INTO t VALUES ('x;\ny')", 1}, {"DELETE FROM t", 3}}},
      {"comment",
       "/* a; b */ SELECT 1 FROM t; /* only a comment; */;",
       {{"/* a; b */ SELECT 1 FROM t", 1}}},
      {"last without semicolon",
       "SELECT 1 FROM t;\nSELECT 2 FROM t",
       {{"SELECT 1 FROM t", 1}, {"SELECT 2 FROM t", 2}}},
      {"empty statements", " ; ;\n;", {}},
      {"CRLF", "SELECT 1\r\nFROM t;\r\n", {{"SELECT 1\nFROM t", 1}}},
  };
  for (const SplitCase& c : cases) {
    TStatementSplitter splitter;
    splitter.AddText(c.text);
    std::vector<std::pair<std::string, int>> got;
    TScriptStatement statement;
    while (splitter.Finish(&statement)) got.emplace_back(statement.text, statement.line);
    EXPECT_EQ(got, c.statements) << c.name;
  }
}

TEST(StatementSplitterTest, PendingUntilTheSemicolonAndDiscardedOnInterrupt) {
  TStatementSplitter splitter;
  EXPECT_FALSE(splitter.Pending());
  splitter.AddLine("SELECT 'a");
  EXPECT_TRUE(splitter.Pending());
  EXPECT_TRUE(splitter.InQuote());
  splitter.AddLine("b' FROM t");
  TScriptStatement statement;
  EXPECT_FALSE(splitter.Next(&statement));
  splitter.Discard();  // Ctrl-C
  EXPECT_FALSE(splitter.Pending());
  splitter.AddLine("SELECT 1 FROM t;");
  ASSERT_TRUE(splitter.Next(&statement));
  EXPECT_EQ(statement.text, "SELECT 1 FROM t");
  EXPECT_EQ(statement.line, 3);
  EXPECT_FALSE(splitter.Pending());
}

// ---- The program ----

class SqlShellTest : public ToolTest {
 protected:
  TProcessResult Sql(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {"sql", Dir()});
    return RunFichaProcess(args, input, Dir());
  }
  std::string WriteScript(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name).string();
  }
  // A cursor on a table of the directory, through a session of the test.
  std::unique_ptr<TDataCursor> Cursor(const std::string& table) {
    if (database_ == nullptr) database_ = session_.OpenDirectory("", Dir());
    auto cursor = std::make_unique<TDataCursor>(database_);
    cursor->SetTableName(table);
    cursor->SetReadOnly(true);
    cursor->Open();
    return cursor;
  }
  void TearDown() override {
    if (database_ != nullptr) session_.CloseDirectory(database_);
    database_ = nullptr;
    ToolTest::TearDown();
  }

  TDataSession session_;
  TDataDirectory* database_ = nullptr;
};

TEST_F(SqlShellTest, ArgumentsAndHelp) {
  TProcessResult help = RunFichaProcess({"sql", "--help"}, "", Dir());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: ficha sql DIR"), std::string::npos);
  EXPECT_NE(help.out.find(".dump [TABLE]"), std::string::npos);
  TProcessResult top = RunFichaProcess({"--help"}, "", Dir());
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("  sql     "), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> wrong = {
      {{"sql"}, "'sql' needs DIR"},
      {{"sql", Dir(), "extra"}, "unexpected argument 'extra'"},
      {{"sql", Dir(), "--frobnicate"}, "unknown option --frobnicate"},
      {{"sql", Dir(), "-c"}, "option -c needs a value"},
      {{"sql", Dir() + "/missing"}, "is not a directory"},
  };
  for (const Case& c : wrong) {
    TProcessResult r = RunFichaProcess(c.args, "", Dir());
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(r.out.empty()) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(SqlShellTest, DotCommandsListTablesIndexesAndSchema) {
  CreateSample();
  CreateBig("BIG", 30);
  TProcessResult r = Sql({"-c", ".tables", "-c", ".indexes sample"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "BIG\nSAMPLE\n"
            "PRIMARY KEY (\"ID\")\n"
            "\"BYNAME\" (\"NAME\")\n"
            "TEXT INDEX (\"NAME\", \"NOTES\")\n");

  TProcessResult schema = Sql({"-c", ".schema SAMPLE"});
  EXPECT_EQ(schema.status, 0) << schema.err;
  for (const char* part : {
           "CREATE TABLE \"SAMPLE\" (\n  \"ID\" INTEGER,\n  \"NAME\" VARCHAR(12) NOT NULL "
           "CHARCASE UPPER,\n",
           "  \"S\" SMALLINT DEFAULT 7 MIN -10 MAX 10,\n",
           "  \"AMOUNT\" DECIMAL(20,2),\n  \"RAW\" BYTES(3),\n  \"NOTES\" MEMO,\n  \"PIC\" BLOB,\n"
           "  \"SEQ\" AUTOINC,\n  PRIMARY KEY (\"ID\")\n  TEXT INDEX (\"NAME\", \"NOTES\")\n"
           "  DESCRIPTION 'Tabela de teste'\n  BLOB BLOCK SIZE 64\n"
           "  LANGUAGE \"ANSI Standard\" SORT \"Default Order\"\n"
           "  USER MAJOR VERSION 2 USER MINOR VERSION 7\n  LAST AUTOINC 4\n);\n"
           "CREATE INDEX \"BYNAME\" ON \"SAMPLE\" (\"NAME\");\n",
           "/* table SAMPLE: the text index is recreated with the default stop words",
       }) {
    EXPECT_NE(schema.out.find(part), std::string::npos) << part << "\n--- in ---\n" << schema.out;
  }

  TProcessResult missing = Sql({"-c", ".schema NOPE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("there is no table 'NOPE'"), std::string::npos) << missing.err;
}

TEST_F(SqlShellTest, DumpWritesLiteralsTheParserReadsBack) {
  CreateSample();
  TProcessResult r = Sql({"-c", ".dump SAMPLE"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Row 1: every kind of value; the memo's line break as a character
  // constant, the accent as UTF-8.
  EXPECT_NE(r.out.find("VALUES (1, 'Ana', '2000-01-01', '2000-01-01 10:30:00.500', "
                       "'12:00:00.000', TRUE, -5, 65535, -9000000000, 1.5, 12.35, #1 || #2 || "
                       "'\xc3\xbf', 'Ol\xc3\xa1' || #10 || 'mundo', '\xc3\x9e\xc2\xad', 1) "
                       "NOAUTOINC;\n"),
            std::string::npos)
      << r.out;
  // Row 2: everything but the key NULL (an empty text is NULL).
  EXPECT_NE(r.out.find("VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                       "NULL, NULL, NULL, 2) NOAUTOINC;\n"),
            std::string::npos)
      << r.out;
  const size_t create = r.out.find("CREATE TABLE");
  const size_t start = r.out.find("START TRANSACTION;\nINSERT");
  const size_t commit = r.out.find("COMMIT;\nCREATE NOCASE INDEX");
  EXPECT_TRUE(create < start && start < commit) << r.out;
}

TEST_F(SqlShellTest, ResultsAlignedAndCsvFromACursor) {
  CreateSample();
  std::unique_ptr<TDataCursor> cursor = Cursor("SAMPLE");
  std::ostringstream aligned;
  TResultPrinter printer(aligned, TOutputMode::kAligned);
  EXPECT_EQ(printer.Print(*cursor, nullptr), 3);
  std::istringstream lines(aligned.str());
  std::string heading, dashes, row1;
  std::getline(lines, heading);
  std::getline(lines, dashes);
  std::getline(lines, row1);
  EXPECT_EQ(heading.substr(0, 32), "         ID  NAME          BORN ");
  EXPECT_EQ(dashes.substr(0, 37), "-----------  ------------  ----------");
  EXPECT_EQ(row1.substr(0, 76),
            "          1  Ana           2000-01-01  2000-01-01 10:30:00.500  12:00:00.000");
  EXPECT_NE(row1.find("Ol\xc3\xa1\\nmundo"), std::string::npos) << row1;

  std::ostringstream csv;
  TResultPrinter csv_printer(csv, TOutputMode::kCsv);
  EXPECT_EQ(csv_printer.Print(*cursor, nullptr), 3);
  std::istringstream csv_lines(csv.str());
  std::string csv_heading, csv_row1, csv_row2;
  std::getline(csv_lines, csv_heading);
  std::getline(csv_lines, csv_row1);
  // A memo with a line break spans two physical lines inside its quotes.
  std::string continued;
  std::getline(csv_lines, continued);
  csv_row1 += "\n" + continued;
  std::getline(csv_lines, csv_row2);
  EXPECT_EQ(csv_heading, "ID,NAME,BORN,SEEN,AT,OK,S,W,BIG,PRICE,AMOUNT,RAW,NOTES,PIC,SEQ\r");
  EXPECT_EQ(csv_row1,
            "1,Ana,2000-01-01,2000-01-01 10:30:00.500,12:00:00.000,true,-5,65535,-9000000000,1.5,"
            "12.35,0x0102ff,\"Ol\xc3\xa1\nmundo\",0xdead,1\r");
  EXPECT_EQ(csv_row2, "2,,,,,,,,,,,,,,2\r");
  // Row 4: quotes doubled, a tab kept as it is inside the quotes.
  std::string csv_row4;
  std::getline(csv_lines, csv_row4);
  EXPECT_EQ(csv_row4.substr(0, 11), "4,\"B\"\"o\tb\",");
  EXPECT_EQ(TResultPrinter::CsvField("a,\"b\""), "\"a,\"\"b\"\"\"");
}

TEST_F(SqlShellTest, ScriptStopsAtTheFirstErrorNamingItsLine) {
  CreateBig("BIG", 5);
  const std::string script = WriteScript("s.sql",
                                         ".tables\n"
                                         "\n"
                                         "SELEC 1\n"
                                         "  FROM BIG;\n"
                                         ".tables\n");
  TProcessResult stop = Sql({"-f", script});
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.out, "BIG\n");
  EXPECT_NE(stop.err.find("ficha sql: " + script + ", line 3: "), std::string::npos) << stop.err;
  EXPECT_NE(stop.err.find("SELEC"), std::string::npos) << stop.err;

  TProcessResult go_on = Sql({"--continue", "-f", script});
  EXPECT_EQ(go_on.status, 1);
  EXPECT_EQ(go_on.out, "BIG\nBIG\n");

  // Standard input as a script ("-"), and piped without -f.
  TProcessResult piped = Sql({"-f", "-"}, "\n.tables\n.bogus\n");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "BIG\n");
  EXPECT_NE(piped.err.find("standard input, line 3: unknown command '.bogus'"), std::string::npos)
      << piped.err;
  EXPECT_EQ(Sql({}, ".tables\n").out, "BIG\n");
}

TEST_F(SqlShellTest, CharacterWithoutWindows1252FormIsRefused) {
  CreateBig("BIG", 5);
  // U+2713 CHECK MARK has no Windows-1252 form; "é" and "€" have.
  TProcessResult r = Sql({"--continue", "-c",
                          "SELECT ID FROM BIG;\nSELECT ID FROM BIG WHERE NAME = 'caf\xc3\xa9 "
                          "\xe2\x82\xac \xe2\x9c\x93'"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-c, line 2: the character in column 41 of line 2 has no Windows-1252 "
                       "form"),
            std::string::npos)
      << r.err;
  // Broken UTF-8 alike.
  TProcessResult broken = Sql({"-c", "SELECT 'a\xff' FROM BIG"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("column 10 of line 1"), std::string::npos) << broken.err;
}

TEST_F(SqlShellTest, AccentedTextGoesInAsWindows1252AndComesOutAsUtf8) {
  CreateBig("BIG", 3);
  TProcessResult insert = Sql({"-c",
                               "INSERT INTO BIG (ID, NAME, NOTES) VALUES (100, 'Concei\xc3\xa7\xc3\xa3o', "
                               "'\xc3\x81 \xe2\x82\xac \xc3\xb1');"});
  EXPECT_EQ(insert.status, 0) << insert.err;
  EXPECT_EQ(insert.err, "1 row affected\n");
  std::unique_ptr<TDataCursor> cursor = Cursor("BIG");
  std::vector<uint8_t> record(cursor->RecordBuffer().size());
  cursor->SetIndexByNumber(TDataCursor::kNoIndex);
  cursor->SetToEnd();
  ASSERT_EQ(cursor->GetPrior(record.data()), 0);
  std::vector<uint8_t> name(cursor->Fields()[1].phys_size, 0);
  ASSERT_FALSE(cursor->GetField(2, record.data(), name.data()));
  EXPECT_STREQ(reinterpret_cast<const char*>(name.data()), "Concei\xe7\xe3o");
  cursor.reset();

  TProcessResult dump = Sql({"--quiet", "-c", ".dump BIG"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("VALUES (100, 'Concei\xc3\xa7\xc3\xa3o', '\xc3\x81 \xe2\x82\xac \xc3\xb1');"),
            std::string::npos)
      << dump.out;
}

TEST_F(SqlShellTest, TerminalSessionTypesOverLinesCancelsAndLeaves) {
  CreateBig("BIG", 5);
  TTerminalSession terminal({"sql", Dir()}, Dir());
  ASSERT_TRUE(terminal.WaitFor("ficha> ")) << terminal.Screen();
  terminal.Type(".tables\n");
  ASSERT_TRUE(terminal.WaitFor("BIG")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("ficha> ")) << terminal.Screen();
  // A statement over two lines: the continuation prompt, then the error
  // of the whole statement.
  terminal.Type("SELEC ID\n");
  ASSERT_TRUE(terminal.WaitFor("   ...> ")) << terminal.Screen();
  terminal.Type("FROM BIG;\n");
  ASSERT_TRUE(terminal.WaitFor("keyword expected, instead found 'SELEC'")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("ficha> ")) << terminal.Screen();
  // Ctrl-C drops the statement being typed; the next starts afresh.
  terminal.Type("SELECT 'never\n");
  ASSERT_TRUE(terminal.WaitFor("   ...> ")) << terminal.Screen();
  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitFor("ficha> ")) << terminal.Screen();
  terminal.Type(".timer maybe\n");
  ASSERT_TRUE(terminal.WaitFor("usage: .timer on|off")) << terminal.Screen();
  // Ctrl-D leaves with status 0.
  terminal.Type("\x04");
  EXPECT_EQ(terminal.WaitExit(), 0) << terminal.Screen();
  EXPECT_TRUE(std::filesystem::exists(Path(".ficha_history")));
}

}  // namespace
}  // namespace ficha::testing
