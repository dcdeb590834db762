// The SQL shell `ficha sql`: its statement splitting, result printing and
// schema text in process, and the built program driven through -c, -f,
// standard input and a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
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
      {"slash and star outside a comment",
       "SELECT 4/2 FROM t /* a * b; */ WHERE x=1;",
       {{"SELECT 4/2 FROM t /* a * b; */ WHERE x=1", 1}}},
      {"empty statements", " ; ;\n;", {}},
      {"CRLF", "SELECT 1\r\nFROM t;\r\n", {{"SELECT 1\nFROM t", 1}}},
  };
  for (const SplitCase& c : cases) {
    TStatementSplitter splitter;
    splitter.AddText(c.text);
    std::vector<std::pair<std::string, int>> got;
    TScriptStatement statement;
    while (splitter.Finish(&statement)) got.emplace_back(statement.text, statement.line);
    // The case name labels a failing comparison, since all cases share one test.
    EXPECT_EQ(got, c.statements) << c.name;
  }
}

// Feeds lines one at a time, as the terminal does. Next returns only statements closed by a
// semicolon, Pending tells whether unfinished text is held, and InQuote tells whether a string is
// still open.
TEST(StatementSplitterTest, PendingUntilTheSemicolonAndDiscardedOnInterrupt) {
  TStatementSplitter splitter;
  EXPECT_FALSE(splitter.Pending());
  splitter.AddLine("SELECT 'a");
  EXPECT_TRUE(splitter.Pending());
  EXPECT_TRUE(splitter.InQuote());
  splitter.AddLine("b' FROM t");
  TScriptStatement statement;
  // The string closed on the second line but no semicolon came, so Next still has nothing to
  // return.
  EXPECT_FALSE(splitter.Next(&statement));
  splitter.Discard();  // Ctrl-C
  EXPECT_FALSE(splitter.Pending());
  splitter.AddLine("SELECT 1 FROM t;");
  ASSERT_TRUE(splitter.Next(&statement));
  EXPECT_EQ(statement.text, "SELECT 1 FROM t");
  // Line numbers keep counting across Discard: the statement began on the third line added,
  // although the first two were dropped.
  EXPECT_EQ(statement.line, 3);
  EXPECT_FALSE(splitter.Pending());
}

// ---- The program ----

class SqlShellTest : public ToolTest {
 protected:
  // Prepends "sql" and the fixture's directory, and points HOME at that same directory, so the
  // history the shell keeps stays inside the test's directory.
  TProcessResult Sql(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {"sql", Dir()});
    return RunFichaProcess(args, input, Dir());
  }
  std::string WriteScript(const std::string& name, const std::string& text) const {
    // Binary mode keeps CR and NUL bytes as given. The temporary stream is flushed and closed at
    // the end of this statement, before the path is returned.
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name).string();
  }
  // A cursor on a table of the directory, through a session of the test.
  std::unique_ptr<TDataCursor> Cursor(const std::string& table) {
    // The directory is opened once per test and shared by every later cursor; TearDown closes it.
    if (database_ == nullptr) database_ = session_.OpenDirectory("", Dir());
    auto cursor = std::make_unique<TDataCursor>(database_);
    cursor->SetTableName(table);
    cursor->SetReadOnly(true);
    cursor->Open();
    return cursor;
  }
  // Closes the directory opened by Cursor, if any, before the fixture's own teardown runs.
  void TearDown() override {
    if (database_ != nullptr) session_.CloseDirectory(database_);
    database_ = nullptr;
    ToolTest::TearDown();
  }

  TDataSession session_;
  TDataDirectory* database_ = nullptr;
};

TEST_F(SqlShellTest, ArgumentsAndHelp) {
  // Help needs no directory argument: it succeeds with status 0 without DIR.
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
  // Every misuse must end with status 2, print nothing on standard output and give the message on
  // standard errors. A missing directory counts as an argument error.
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
  // Several -c options run in order in one process, their outputs following one another. The
  // lower-case name in ".indexes sample" still finds SAMPLE.
  TProcessResult r = Sql({"-c", ".tables", "-c", ".indexes sample"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "BIG\nSAMPLE\n"
            "PRIMARY KEY (\"ID\")\n"
            "\"BYNAME\" (\"NAME\")\n"
            "TEXT INDEX (\"NAME\", \"NOTES\")\n");

  TProcessResult schema = Sql({"-c", ".schema SAMPLE"});
  EXPECT_EQ(schema.status, 0) << schema.err;
  // Each fragment is searched for on its own, so the columns between NAME and S may print
  // anything.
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
  // A missing table fails with status 1, while misused arguments give 2.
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
                       "'12:00:00.000', TRUE, -5, 65535, -9000000000, 1.5, 12.35, CAST(#1 || #2 || "
                       "'\xc3\xbf' AS BYTES(3)), 'Ol\xc3\xa1' || #10 || 'mundo', "
                       "CAST('\xc3\x9e\xc2\xad' AS BLOB), 1) NOAUTOINC;\n"),
            std::string::npos)
      << r.out;
  // Row 2: everything but the key NULL (an empty text is NULL).
  EXPECT_NE(r.out.find("VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                       "NULL, NULL, NULL, 2) NOAUTOINC;\n"),
            std::string::npos)
      << r.out;
  // The dump's order: the table's definition, then its rows inside one transaction, and only after
  // COMMIT the secondary index.
  const size_t create = r.out.find("CREATE TABLE");
  const size_t start = r.out.find("START TRANSACTION;\nINSERT");
  const size_t commit = r.out.find("COMMIT;\nCREATE NOCASE INDEX");
  EXPECT_TRUE(create < start && start < commit) << r.out;
}

TEST_F(SqlShellTest, ResultsAlignedAndCsvFromACursor) {
  CreateSample();
  // Runs in process: the printer reads the table through a read-only cursor, with no shell
  // involved.
  std::unique_ptr<TDataCursor> cursor = Cursor("SAMPLE");
  std::ostringstream aligned;
  TResultPrinter printer(aligned, TOutputMode::kAligned);
  // Print returns the number of rows written, three for the sample table.
  EXPECT_EQ(printer.Print(*cursor), 3);
  std::istringstream lines(aligned.str());
  std::string heading, dashes, row1;
  std::getline(lines, heading);
  std::getline(lines, dashes);
  std::getline(lines, row1);
  // ID is right-aligned in 11 columns, NAME takes 12 and the date 10, with two spaces between
  // columns, as the runs of 11, 12 and 10 dashes show.
  EXPECT_EQ(heading.substr(0, 32), "         ID  NAME          BORN ");
  EXPECT_EQ(dashes.substr(0, 37), "-----------  ------------  ----------");
  EXPECT_EQ(row1.substr(0, 76),
            "          1  Ana           2000-01-01  2000-01-01 10:30:00.500  12:00:00.000");
  // Aligned mode writes the memo's line break as a backslash and n, so each row stays on one line.
  EXPECT_NE(row1.find("Ol\xc3\xa1\\nmundo"), std::string::npos) << row1;

  std::ostringstream csv;
  TResultPrinter csv_printer(csv, TOutputMode::kCsv);
  // Printing the same cursor a second time gives all three rows again.
  EXPECT_EQ(csv_printer.Print(*cursor), 3);
  std::istringstream csv_lines(csv.str());
  std::string csv_heading, csv_row1, csv_row2;
  std::getline(csv_lines, csv_heading);
  std::getline(csv_lines, csv_row1);
  // A memo with a line break spans two physical lines inside its quotes.
  std::string continued;
  std::getline(csv_lines, continued);
  csv_row1 += "\n" + continued;
  std::getline(csv_lines, csv_row2);
  // CSV records end in CR LF; getline strips only the LF, so each expected line keeps its trailing
  // CR.
  EXPECT_EQ(csv_heading, "ID,NAME,BORN,SEEN,AT,OK,S,W,BIG,PRICE,AMOUNT,RAW,NOTES,PIC,SEQ\r");
  EXPECT_EQ(csv_row1,
            "1,Ana,2000-01-01,2000-01-01 10:30:00.500,12:00:00.000,true,-5,65535,-9000000000,1.5,"
            "12.35,0x0102ff,\"Ol\xc3\xa1\nmundo\",0xdead,1\r");
  // NULL values print as empty fields; in row 2 only the key and SEQ have values.
  EXPECT_EQ(csv_row2, "2,,,,,,,,,,,,,,2\r");
  // Row 4: quotes doubled, a tab kept as it is inside the quotes.
  std::string csv_row4;
  std::getline(csv_lines, csv_row4);
  // Only the first 11 characters are compared: the key and the quoted NAME with its doubled quote.
  EXPECT_EQ(csv_row4.substr(0, 11), "4,\"B\"\"o\tb\",");
  // A field holding a comma or a quote is enclosed in quotes, and each quote inside it is doubled.
  EXPECT_EQ(TResultPrinter::CsvField("a,\"b\""), "\"a,\"\"b\"\"\"");
}

TEST_F(SqlShellTest, SelectResultsAlignedAndCsvLiveAndCopied) {
  CreateBig("BIG", 30);
  // A live result (the table's cursor) and a copied one with a computed
  // column (rows streamed through the printer), one after the other.
  TProcessResult r = Sql({"-c", "SELECT * FROM BIG WHERE ID < 3;", "-c",
                          "SELECT ID, ID * 2 AS TWICE FROM BIG WHERE ID BETWEEN 11 AND 12"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each result prints its own heading and dashes; TWICE, a computed integer, takes the same 11
  // columns as ID.
  EXPECT_EQ(r.out,
            "         ID  NAME        NOTES\n"
            "-----------  ----------  --------------------\n"
            "          1  N1          NULL\n"
            "          2  N2          NULL\n"
            "         ID        TWICE\n"
            "-----------  -----------\n"
            "         11           22\n"
            "         12           24\n");
  // Row counts go to standard errors, leaving standard output to the results alone.
  EXPECT_EQ(r.err, "2 rows\n2 rows\n");

  TProcessResult csv = Sql({"--csv", "--quiet", "-c", "SELECT ID, NAME FROM BIG WHERE ID < 3", "-c",
                            "SELECT NAME, COUNT(*) AS N FROM BIG WHERE ID < 3 GROUP BY NAME"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  // --quiet drops the row counts and --csv the alignment; the two results follow each other, each
  // with its own heading.
  EXPECT_EQ(csv.out, "ID,NAME\r\n1,N1\r\n2,N2\r\nNAME,N\r\nN1,1\r\nN2,1\r\n");
  EXPECT_EQ(csv.err, "");

  // A sorted (copied) result with a memo column: each memo's text comes
  // with its row.
  TProcessResult memo =
      Sql({"--csv", "--quiet", "-c",
           "INSERT INTO BIG (ID, NAME, NOTES) VALUES (40, 'M', 'linha' || #10 || 'dois');"
           "SELECT ID, NOTES FROM BIG WHERE ID >= 29 ORDER BY ID DESC"});
  // The INSERT and SELECT share one -c text, split at the semicolon. The memo's line break stays a
  // bare LF inside its quotes while each record ends in CR LF, and row 40 comes first by ORDER BY
  // ID DESC.
  EXPECT_EQ(memo.status, 0) << memo.err;
  EXPECT_EQ(memo.out, "ID,NOTES\r\n40,\"linha\ndois\"\r\n30,\r\n29,\r\n");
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

  // --continue runs the rest of the script but still ends with status 1, because a statement
  // failed.
  TProcessResult go_on = Sql({"--continue", "-f", script});
  EXPECT_EQ(go_on.status, 1);
  EXPECT_EQ(go_on.out, "BIG\nBIG\n");

  // Standard input as a script ("-"), and piped without -f.
  TProcessResult piped = Sql({"-f", "-"}, "\n.tables\n.bogus\n");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "BIG\n");
  EXPECT_NE(piped.err.find("standard input, line 3: unknown command '.bogus'"), std::string::npos)
      << piped.err;
  // With neither -f nor -c, piped standard input is read as a script.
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
  // Column 10 is the byte right after 'a.
  EXPECT_NE(broken.err.find("column 10 of line 1"), std::string::npos) << broken.err;
}

// Statements that cannot run, or fail while running, leave nothing behind:
// no rows changed, no files made, nothing on standard output.
TEST_F(SqlShellTest, RefusedAndFailingStatementsLeaveNothingBehind) {
  CreateBig("BIG", 5);
  // A NUL would end the statement text early, dropping the rest of the
  // condition.
  const std::string nul =
      WriteScript("nul.sql", std::string("SELECT ID FROM BIG;\nDELETE FROM BIG WHERE ID > 1") +
                                 '\0' + " AND ID > 100;\n");
  TProcessResult cut = Sql({"-f", nul});
  EXPECT_EQ(cut.status, 1);
  // The NUL sits at column 29, just past the 28 characters of "DELETE FROM BIG WHERE ID > 1".
  EXPECT_NE(cut.err.find(nul + ", line 2: the NUL character in column 29 of line 2 is not allowed"),
            std::string::npos)
      << cut.err;
  // All five rows remain: the statement was refused whole rather than run as DELETE ... WHERE ID >
  // 1, which would have removed four.
  EXPECT_EQ(Cursor("BIG")->RecordCount(), 5);

  // A failure on a row: no heading, no earlier rows.
  for (const char* mode : {"--quiet", "--csv"}) {
    // CAST of NAME to INTEGER fails on a row; in both modes no heading or earlier row may reach
    // standard output.
    TProcessResult failed = Sql({mode, "-c", "SELECT ID, CAST(NAME AS INTEGER) FROM BIG"});
    EXPECT_EQ(failed.status, 1) << mode;
    EXPECT_EQ(failed.out, "") << mode;
    EXPECT_NE(failed.err.find("-c, line 1: "), std::string::npos) << failed.err;
    // Nor does it reach the output of the next statement.
    const std::string next = "SELECT ID FROM BIG WHERE ID = 1";
    TProcessResult then =
        Sql({mode, "--continue", "-c", "SELECT ID, CAST(NAME AS INTEGER) FROM BIG;\n" + next});
    EXPECT_EQ(then.status, 1) << mode;
    // Matching a lone run of next shows the failed statement added nothing to the output that
    // follows it.
    EXPECT_EQ(then.out, Sql({mode, "-c", next}).out) << mode;
  }

  // Blank names of tables, indexes and columns.
  const std::vector<std::string> blank = {
      "CREATE TABLE \"\" (ID INTEGER)",   "CREATE TABLE \"  \" (ID INTEGER)",
      "CREATE TABLE T (\"\" INTEGER)",    "CREATE TABLE T (ID INTEGER, \" \" INTEGER)",
      "CREATE INDEX \"\" ON BIG (NAME)",  "CREATE INDEX \" \" ON BIG (NAME)",
      "ALTER TABLE BIG ADD \"\" INTEGER", "ALTER TABLE BIG ADD \" \" INTEGER",
  };
  for (const std::string& statement : blank) {
    TProcessResult r = Sql({"-c", statement});
    EXPECT_EQ(r.status, 1) << statement;
    EXPECT_NE(r.err.find("-c, line 1: "), std::string::npos) << statement << ": " << r.err;
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Dir()))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  // Only BIG's three files and the script are in the directory: no refused CREATE TABLE left a
  // file behind.
  EXPECT_EQ(files, (std::vector<std::string>{"BIG.BLB", "BIG.DAT", "BIG.IDX", "nul.sql"}));
  TProcessResult indexes = Sql({"-c", ".indexes BIG"});
  // No index with an empty quoted name was added to BIG.
  EXPECT_EQ(indexes.out.find("\"\""), std::string::npos) << indexes.out;
}

TEST_F(SqlShellTest, AccentedTextGoesInAsWindows1252AndComesOutAsUtf8) {
  CreateBig("BIG", 3);
  TProcessResult insert =
      Sql({"-c",
           "INSERT INTO BIG (ID, NAME, NOTES) VALUES (100, 'Concei\xc3\xa7\xc3\xa3o', "
           "'\xc3\x81 \xe2\x82\xac \xc3\xb1');"});
  EXPECT_EQ(insert.status, 0) << insert.err;
  // The INSERT reports its row count on standard errors.
  EXPECT_EQ(insert.err, "1 row affected\n");
  std::unique_ptr<TDataCursor> cursor = Cursor("BIG");
  std::vector<uint8_t> record(cursor->RecordBuffer().size());
  // With no index the cursor walks records in stored order, and the last one is the row just
  // inserted.
  cursor->SetIndexByNumber(TDataCursor::kNoIndex);
  cursor->SetToEnd();
  ASSERT_EQ(cursor->GetPrior(record.data()), 0);
  // Zero-filled so the comparison below finds a terminator after the field's bytes.
  std::vector<uint8_t> name(cursor->Fields()[1].phys_size, 0);
  ASSERT_FALSE(cursor->GetField(2, record.data(), name.data()));
  // In the record each accented letter is stored as a single byte.
  EXPECT_STREQ(reinterpret_cast<const char*>(name.data()), "Concei\xe7\xe3o");
  // Closes the cursor before the shell runs on the same directory again.
  cursor.reset();

  TProcessResult dump = Sql({"--quiet", "-c", ".dump BIG"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  // The dump writes the text back as the same UTF-8 that was inserted.
  EXPECT_NE(
      dump.out.find("VALUES (100, 'Concei\xc3\xa7\xc3\xa3o', '\xc3\x81 \xe2\x82\xac \xc3\xb1');"),
      std::string::npos)
      << dump.out;
}

// Every kind of column, index option and value a dump must carry.
constexpr const char* kFullScript = R"(CREATE TABLE "CLIENTE" (
  ID INTEGER NOT NULL,
  NOME VARCHAR(20) DESCRIPTION 'Nome do cliente' NOT NULL CHARCASE UPPER,
  NASC DATE,
  VISTO TIMESTAMP,
  HORA TIME DEFAULT '08:00',
  ATIVO BOOLEAN DEFAULT TRUE,
  NIVEL SMALLINT DEFAULT 7 MIN -10 MAX 10,
  W WORD,
  GRANDE LARGEINT,
  PRECO FLOAT,
  VALOR DECIMAL(12,2),
  DINHEIRO MONEY,
  CRU BYTES(4),
  NOTAS MEMO,
  FOTO BLOB,
  PRIMARY KEY (ID) COMPRESS FULL
  TEXT INDEX (NOME, NOTAS)
  DESCRIPTION 'Clientes d''aqui'
  BLOB BLOCK SIZE 128
  USER MAJOR VERSION 3 USER MINOR VERSION 4
);
CREATE UNIQUE NOCASE INDEX KNOME ON CLIENTE (NOME, ID);
CREATE DESC INDEX KNASC ON CLIENTE (NASC) COMPRESS DUPBYTE;
INSERT INTO CLIENTE VALUES (1, 'Conceição d''Ávila', '1975-03-09', '2013-08-01 10:30:00.250',
  '23:59:59.999', TRUE, -10, 65535, -9000000000123, 0.1, 1234567.89, 19.99,
  CAST(#1 || 'ÿ' AS BYTES(4)), 'Linha 1' || #13 || #10 || 'Linha "2";' || #9 || '€',
  CAST('Þ­' AS BLOB));
INSERT INTO CLIENTE (ID, NOME) VALUES (2, 'José');
INSERT INTO CLIENTE (ID, NOME, PRECO, VALOR, ATIVO) VALUES (3, '  espaços', -1.5e-7, -0.05, FALSE);
CREATE TABLE SEQ (N AUTOINC, T VARCHAR(5), PRIMARY KEY (N));
INSERT INTO SEQ (T) VALUES ('a');
INSERT INTO SEQ (N, T) VALUES (7, 'b') NOAUTOINC;
INSERT INTO SEQ (T) VALUES ('c');
CREATE TABLE PLAIN (K VARCHAR(3));
INSERT INTO PLAIN VALUES ('x');
INSERT INTO PLAIN VALUES ('y');
)";

TEST_F(SqlShellTest, DumpReloadsIntoAnIdenticalDatabase) {
  const std::string script = WriteScript("full.sql", kFullScript);
  // Builds every table of kFullScript; --quiet keeps row counts off standard errors.
  TProcessResult made = Sql({"--quiet", "-f", script});
  ASSERT_EQ(made.status, 0) << made.err;
  TProcessResult dump = Sql({"-c", ".dump"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // Nothing on standard errors: the dump gave no warning for any of these tables.
  EXPECT_EQ(dump.err, "");

  const std::filesystem::path copy = Path("copy");
  std::filesystem::create_directory(copy);
  const std::string reload = WriteScript("dump.sql", dump.out);
  // A separate run of the shell loads the dump into an empty directory.
  TProcessResult loaded =
      RunFichaProcess({"sql", copy.string(), "--quiet", "-f", reload}, "", Dir());
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  // The same definitions (the dump of the copy says the same), rows and
  // header values, and sound files.
  TProcessResult again = RunFichaProcess({"sql", copy.string(), "-c", ".dump"}, "", Dir());
  // The copy dumps to exactly the same text, so definitions, options and rows all came through the
  // round trip.
  EXPECT_EQ(again.out, dump.out);
  const std::string select = "SELECT * FROM CLIENTE; SELECT * FROM SEQ; SELECT * FROM PLAIN";
  TProcessResult rows = Sql({"--csv", "--quiet", "-c", select});
  EXPECT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(
      RunFichaProcess({"sql", copy.string(), "--csv", "--quiet", "-c", select}, "", Dir()).out,
      rows.out);
  // CHARCASE UPPER turns NOME to capitals, the BYTES(4) value is padded with zeros after its two
  // given bytes, and the memo's CR LF, quotes and tab stay inside the CSV quotes.
  EXPECT_NE(rows.out.find("1,CONCEIÇÃO D'ÁVILA,1975-03-09,2013-08-01 10:30:00.250,23:59:59.999,"
                          "true,-10,65535,-9000000000123,0.1,1234567.89,19.99,0x01ff0000,"
                          "\"Linha 1\r\nLinha \"\"2\"\";\t€\",0xdead\r\n"),
            std::string::npos)
      << rows.out;
  for (const char* table : {"CLIENTE", "SEQ", "PLAIN"}) {
    // check must find every table of the copy sound.
    TProcessResult check = RunFichaProcess({"check", copy.string(), table}, "", Dir());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    for (const char* info : {"Last row identifier: ", "User version: ", "Blob block size: "}) {
      // Cuts from the label to the end of its line in the info output, so header values such as
      // the last row identifier are compared between the two directories.
      auto line = [&](const std::string& dir) {
        const std::string text = RunFichaProcess({"info", dir, table}, "", Dir()).out;
        return text.substr(text.find(info), text.find('\n', text.find(info)) - text.find(info));
      };
      EXPECT_EQ(line(copy.string()), line(Dir())) << table;
    }
  }
}

// Every value .dump writes loads again, whatever its length or content: a
// megabyte memo, thousands of line breaks (once a chain of || too high for
// the parser), every control character and quotes.
TEST_F(SqlShellTest, DumpReloadsLargeAndOddTexts) {
  std::string lines;
  // 3000 numbered lines, each ending in a line break, so the dump must carry thousands of line
  // breaks in one value.
  for (int i = 0; i < 3000; ++i) lines += "line " + std::to_string(i) + "\n";
  std::string script =
      "CREATE TABLE M (ID INTEGER, NOTES MEMO, NAME VARCHAR(250), PRIMARY KEY (ID));\n"
      "INSERT INTO M VALUES (1, '" +
      std::string(1 << 20, 'x') + "', 'it''s');\nINSERT INTO M VALUES (2, '" + lines +
      "', NULL);\nINSERT INTO M VALUES (3, #13 || #10 || '''', #1 || 'a' || #31 || #9);\n"
      "INSERT INTO M VALUES (4, #10, #10);\n";
  // Row 3's NOTES doubles ten times, from 3 characters to 3 × 1024 = 3072. Row 4's NAME doubles
  // seven times, from 1 line break to 128, which fits in VARCHAR(250).
  for (int i = 0; i < 10; ++i) {
    script += "UPDATE M SET NOTES = NOTES || NOTES WHERE ID = 3;\n";
    if (i < 7) script += "UPDATE M SET NAME = NAME || NAME WHERE ID = 4;\n";
  }
  TProcessResult made = Sql({"--quiet", "-f", WriteScript("made.sql", script)});
  ASSERT_EQ(made.status, 0) << made.err;
  TProcessResult dump = Sql({"-c", ".dump"});
  ASSERT_EQ(dump.status, 0) << dump.err;

  const std::filesystem::path copy = Path("copy");
  std::filesystem::create_directory(copy);
  TProcessResult loaded = RunFichaProcess(
      {"sql", copy.string(), "--quiet", "-f", WriteScript("dump.sql", dump.out)}, "", Dir());
  ASSERT_EQ(loaded.status, 0) << loaded.err.substr(0, 500);
  const std::string select = "SELECT ID, NOTES, NAME FROM M ORDER BY ID";
  TProcessResult rows = Sql({"--csv", "--quiet", "-c", select});
  // Row 1's memo alone is 1 << 20 characters, so the CSV must exceed a megabyte.
  EXPECT_GT(rows.out.size(), size_t{1} << 20);
  EXPECT_NE(rows.out.find("line 2999\n"), std::string::npos);
  // Row 3's repeated CR LF and quote reach the output unchanged.
  EXPECT_NE(rows.out.find("\r\n'\r\n'\r\n'"), std::string::npos);
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both outputs, each over a
  // megabyte.
  EXPECT_TRUE(
      RunFichaProcess({"sql", copy.string(), "--csv", "--quiet", "-c", select}, "", Dir()).out ==
      rows.out);
}

// Date and time arithmetic whose result its column cannot hold is refused,
// naming the column: the stored value would read back as another.
TEST_F(SqlShellTest, DatesAndTimesOutsideTheirRangeAreRefused) {
  // Row 1 holds the largest and row 2 the smallest date, time and timestamp, so adding or
  // subtracting 1 steps just outside the range.
  const std::string made =
      "CREATE TABLE D (ID INTEGER, DT DATE, TM TIME, TS TIMESTAMP, PRIMARY KEY (ID));\n"
      "INSERT INTO D VALUES (1, '9999-12-31', '23:59:59.999', '9999-12-31 23:59:59.999');\n"
      "INSERT INTO D VALUES (2, '0001-01-01', '00:00:00', '0001-01-01 00:00:00');\n";
  ASSERT_EQ(Sql({"--quiet", "-c", made}).status, 0);
  const std::string before = Sql({"--csv", "--quiet", "-c", "SELECT * FROM D"}).out;
  struct Case {
    const char* statement;
    const char* column;
  };
  const std::vector<Case> cases = {
      {"UPDATE D SET DT = DT + 1 WHERE ID = 1", "DT"},
      {"UPDATE D SET TM = TM + 1 WHERE ID = 1", "TM"},
      {"UPDATE D SET TS = TS + 1 WHERE ID = 1", "TS"},
      {"UPDATE D SET DT = DT - 1 WHERE ID = 2", "DT"},
      {"UPDATE D SET TM = TM - 1 WHERE ID = 2", "TM"},
      {"UPDATE D SET TS = TS - 1 WHERE ID = 2", "TS"},
      {"INSERT INTO D (ID, DT) VALUES (3, CAST('9999-12-31' AS DATE) + 1)", "DT"},
  };
  for (const Case& c : cases) {
    TProcessResult r = Sql({"-c", c.statement});
    EXPECT_EQ(r.status, 1) << c.statement;
    // Each refusal must name the column whose result is out of range.
    EXPECT_NE(r.err.find(std::string(" is outside the range of column ") + c.column),
              std::string::npos)
        << c.statement << ": " << r.err;
  }
  // No refused statement changed a row, and the table still checks sound.
  EXPECT_EQ(Sql({"--csv", "--quiet", "-c", "SELECT * FROM D"}).out, before);
  EXPECT_EQ(RunFichaProcess({"check", Dir(), "D"}, "", Dir()).status, 0);
}

// The demo installation, built by the shell from its script, dumped and
// loaded again: a real database of many tables.
TEST_F(SqlShellTest, DemoInstallationLoadsAndItsDumpReloadsIdentically) {
  // FICHA_DEMO_SCRIPT names the demo's script file; the shell builds every table from it.
  TProcessResult made = Sql({"--quiet", "-f", FICHA_DEMO_SCRIPT});
  ASSERT_EQ(made.status, 0) << made.err;
  TProcessResult tables = Sql({"-c", ".tables"});
  for (const char* table : {"PREFIXO", "PREFGEN", "TELEFONE"}) {
    EXPECT_NE(tables.out.find(std::string(table) + "\n"), std::string::npos) << tables.out;
  }
  TProcessResult dump = Sql({"-c", ".dump"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  const std::filesystem::path copy = Path("copy");
  std::filesystem::create_directory(copy);
  const std::string reload = WriteScript("dump.sql", dump.out);
  TProcessResult loaded =
      RunFichaProcess({"sql", copy.string(), "--quiet", "-f", reload}, "", Dir());
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  // The copy's dump is compared with == inside EXPECT_TRUE, so a failure does not print the whole
  // database twice.
  EXPECT_TRUE(RunFichaProcess({"sql", copy.string(), "-c", ".dump"}, "", Dir()).out == dump.out);
  std::istringstream names(tables.out);
  // Every table listed by .tables is checked in the copy.
  for (std::string table; std::getline(names, table);) {
    TProcessResult check = RunFichaProcess({"check", copy.string(), table}, "", Dir());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

TEST_F(SqlShellTest, TransactionsSpanStatementsAndAnOpenOneIsRolledBack) {
  CreateBig("BIG", 3);
  // The three -c texts run in one process, so the transaction begun in the first covers the INSERT
  // of the second, and the SELECT sees both rows.
  TProcessResult r = Sql({"-c", "START TRANSACTION; INSERT INTO BIG (ID, NAME) VALUES (50, 'T1')",
                          "-c", "INSERT INTO BIG (ID, NAME) VALUES (51, 'T2')", "-c",
                          "SELECT ID FROM BIG WHERE ID >= 50"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "         ID\n-----------\n         50\n         51\n");
  // At the end the shell rolls back the transaction still open and says so on standard errors.
  EXPECT_EQ(r.err,
            "1 row affected\n1 row affected\n2 rows\n"
            "ficha sql: the open transaction was rolled back\n");
  TProcessResult after = Sql({"--csv", "-c", "SELECT ID FROM BIG WHERE ID >= 50"});
  // Only the heading is left: neither row survived the rollback.
  EXPECT_EQ(after.out, "ID\r\n");
  // A failing script leaves its transaction open: it is rolled back too.
  TProcessResult failed = Sql({"-c",
                               "START TRANSACTION; INSERT INTO BIG (ID, NAME) VALUES (52, 'x');"
                               "INSERT INTO BIG (ID, NAME) VALUES (52, 'dup')"});
  // The second INSERT repeats key 52 and fails, which stops the script with its transaction open.
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("the open transaction was rolled back"), std::string::npos);
  EXPECT_EQ(Sql({"--csv", "-c", "SELECT ID FROM BIG WHERE ID >= 50"}).out, "ID\r\n");
  // A committed one stays.
  EXPECT_EQ(Sql({"--quiet", "-c",
                 "START TRANSACTION; INSERT INTO BIG (ID, NAME) VALUES (53, 'c');"
                 "COMMIT"})
                .err,
            "");
  // After COMMIT row 53 stays, and --quiet leaves standard errors empty.
  EXPECT_EQ(Sql({"--csv", "-c", "SELECT ID FROM BIG WHERE ID >= 50"}).out, "ID\r\n53\r\n");
}

TEST_F(SqlShellTest, TerminalSessionTypesOverLinesCancelsAndLeaves) {
  CreateBig("BIG", 5);
  // The shell runs on a pseudo-terminal with HOME in the test directory, so its history file goes
  // there.
  TTerminalSession terminal({"sql", Dir()}, Dir());
  // What is typed, then what the screen must show, in order.
  struct Step {
    std::string typed;
    std::vector<std::string> shown;
  };
  // WaitFor only finds text after its previous match, so each expected prompt must be a new one.
  // Rows show \r\n because the terminal turns each line feed into CR LF. "\x03" is Ctrl-C and
  // "\x04" is Ctrl-D.
  const Step steps[] = {
      {"", {"ficha> "}},
      {".tables\n", {"BIG", "ficha> "}},
      // A statement over two lines: the continuation prompt, then the error
      // of the whole statement.
      {"SELEC ID\n", {"   ...> "}},
      {"FROM BIG;\n", {"keyword expected, instead found 'SELEC'", "ficha> "}},
      // A statement over two lines that returns rows.
      {"SELECT ID, NAME\n", {"   ...> "}},
      {"  FROM BIG WHERE ID <= 2;\n",
       {"         ID  NAME\r\n-----------  ----------\r\n"
        "          1  N1\r\n          2  N2\r\n",
        "ficha> "}},
      // Ctrl-C drops the statement being typed; the next starts afresh.
      {"SELECT 'never\n", {"   ...> "}},
      {"\x03", {"ficha> "}},
      {".timer maybe\n", {"usage: .timer on|off"}},
      // Ctrl-D below leaves with status 0, rolling back the transaction
      // left open.
      {"START TRANSACTION;\nINSERT INTO BIG (ID, NAME) VALUES (99, 'gone');\n",
       {"1 row affected", "ficha> "}},
  };
  for (const Step& step : steps) {
    // A step with nothing typed only waits, as for the first prompt.
    if (!step.typed.empty()) terminal.Type(step.typed);
    for (const std::string& shown : step.shown)
      ASSERT_TRUE(terminal.WaitFor(shown)) << step.typed << terminal.Screen();
  }
  // Ctrl-D at an empty prompt ends the shell.
  terminal.Type("\x04");
  // WaitExit reads to the end, so the rollback message is in Screen afterwards.
  EXPECT_EQ(terminal.WaitExit(), 0) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("the open transaction was rolled back"), std::string::npos)
      << terminal.Screen();
  // Row 99 is gone: its INSERT was in the rolled-back transaction.
  EXPECT_EQ(Sql({"--csv", "-c", "SELECT ID FROM BIG WHERE ID = 99"}).out, "ID\r\n");
  // The session left its history file in HOME.
  EXPECT_TRUE(std::filesystem::exists(Path(".ficha_history")));
}

}  // namespace
}  // namespace ficha::testing
