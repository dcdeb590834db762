/*
 * Runs the insere9 driver end to end through RunInsere9, which returns the exit status and the
 * text written to the output and error streams. The tests check the global state a run leaves
 * behind: the local area code, the program directory, the format settings and the Application
 * streams. Further tests cover command-line usage errors, the error box text and how its texts are
 * converted, and FormatDate.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/IniFile.h"
#include "app/Program.h"
#include "app/Unit1.h"
#include "common/EngineError.h"
#include "components/FichaTb.h"
#include "components/dataset/FormatSettings.h"
#include "tests/app/Installation.h"
#include "tests/app/Schedule.h"
#include "tests/app/TempDir.h"

namespace ficha {
namespace {

TEST(Driver, WithoutKolbarIniRunsWithDefaults) {
  Installation inst(nullptr);
  std::ostream* out_before = Application().Out;
  RunResult r = RunInsere9(
      {"--dir", inst.dir().path(), "--no-pause", "--no-backup", "--today", "2012-01-01"});
  EXPECT_EQ(Application().Out, out_before) << "keeps no stream of the finished run";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kConnectedLog + ExpectedReport() + kDoneLog);
  EXPECT_EQ(r.err, "");
  // With no KOLBAR.INI the area code falls back to 048, and DirPrograma gains a trailing
  // backslash.
  EXPECT_EQ(DDDLocal, "048");
  EXPECT_EQ(DirPrograma, inst.dir().path() + "\\");
  EXPECT_FALSE(inst.dir().Exists("KOLBAR.INI")) << "nothing to write without Inst";
  EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(FormatSettings().ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(Sessions().FindSession("KXFICHA"), nullptr) << "the window's components are freed";
}

// Inst = 0 says that the first-run steps (carrier configuration, structure
// check, scripts) have run; a run that stops in one of them must leave a
// true Inst for the run that will complete them.
TEST(Driver, FirstRunFlagStaysWhenAFirstRunStepFails) {
  // The DDD value ' 48 ' is expected back trimmed. The directory holds no tables, so the carrier
  // step fails on its query of cidade. Because Inst must stay 1, the file must read the same byte
  // for byte.
  TempDir dir;
  const std::string ini =
      "[Localidade]\r\nDDD= 48 \r\nCidade=FLORIANOPOLIS\r\n\r\n[Controle]\r\nInst=1\r\n";
  dir.Write("KOLBAR.INI", ini);
  // The trailing '/' of the --dir= form does not survive: DirPrograma still ends in a single
  // backslash.
  RunResult r = RunInsere9({"--dir=" + dir.path() + "/", "--no-pause", "--no-backup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kConnectedLog + "Verificando tarifas...\n");
  EXPECT_NE(r.err.find("cidade"), std::string::npos) << r.err;
  EXPECT_EQ(DDDLocal, "48");
  EXPECT_EQ(DirPrograma, dir.path() + "\\");
  EXPECT_EQ(dir.Read("KOLBAR.INI"), ini);
}

// Without the tables nothing can run: the database directory is there, so
// the connection succeeds and the first query fails.
TEST(Driver, NoDatabaseDirectory) {
  TempDir dir;
  RunResult r = RunInsere9({"--dir", dir.path(), "--no-pause", "--no-backup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kConnectedLog);
  EXPECT_NE(r.err.find("Ficha Engine Error # "), std::string::npos) << r.err;
}

TEST(Driver, AnErrorEndsTheRunWithTheTitledMessage) {
  // The window's session name is taken: the window cannot be created.
  TFichaSession blocker(nullptr);
  // Another session holding the name makes creating the window's session fail. The message is
  // shown prefixed with the title.
  blocker.SetSessionName("KXFICHA");
  TempDir dir;
  RunResult r = RunInsere9({"--dir", dir.path(), "--no-pause", "--no-backup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Insere 9 em prefixos celulares: Session name KXFICHA already exists.\n");
}

// Usage errors exit with status 2. Only the start of the error text is compared, since some
// messages go on after it. 2013-02-30 is well formed but rejected, as are a two-digit year and a
// one-digit month. --help exits with 0 and prints a usage text that mentions --no-pause.
TEST(Driver, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"--bogus"}, 2, "insere9: unknown argument '--bogus'\n"},
      {{"--dir"}, 2, "insere9: option '--dir' needs a directory\n"},
      {{"--dir="}, 2, "insere9: option '--dir' needs a directory\n"},
      {{"--dir", "/nonexistent/kolbar"}, 2, "insere9: '/nonexistent/kolbar' is not a directory\n"},
      {{"--today"}, 2, "insere9: option '--today' needs a date YYYY-MM-DD\n"},
      {{"--today", "2013-02-30"}, 2, "insere9: '2013-02-30' is not a date YYYY-MM-DD"},
      {{"--today=13-09-02"}, 2, "insere9: '13-09-02' is not a date YYYY-MM-DD"},
      {{"--today", "2013-9-02"}, 2, "insere9: '2013-9-02' is not a date YYYY-MM-DD"},
      {{"--restore"}, 2, "insere9: option '--restore' needs a safety copy\n"},
      {{"--restore", "c", "--dry-run"},
       2,
       "insere9: option '--restore' cannot be combined with '--dry-run'\n"},
      {{"--summary"}, 2, "insere9: option '--summary' needs a file\n"},
      {{"--dry-run", "--no-backup"}, 2, "insere9: option '--no-backup' is not needed"},
      {{"--help"}, 0, ""},
  };
  for (const Case& c : cases) {
    RunResult r = RunInsere9(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << c.args[0];
    if (c.status == 0) {
      EXPECT_NE(r.out.find("--no-pause"), std::string::npos);
    }
  }
}

// In these cases a dot is added only where the message ends in a letter. Messages ending in a dot,
// quote, blank or comma, and the empty message, get none.
TEST(Driver, MessageBoxTextGetsAFinalDot) {
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Ficha Engine Error # 11010 Table 'PREFIXO' does not exist",
       "T: Ficha Engine Error # 11010 Table 'PREFIXO' does not exist."},
      {"Database name is missing.", "T: Database name is missing."},
      {"ends in a quote 'X'", "T: ends in a quote 'X'"},
      {"ends in a blank ", "T: ends in a blank "},
      {"ends in a comma,", "T: ends in a comma,"},
      {"", "T: "},
  };
  for (const Case& c : cases) EXPECT_EQ(ExceptionBoxText("T", c.message), c.shown) << c.message;
}

// The error box text on the terminal: "São José" in a path (UTF-8 on disk)
// is shown as it is, in a table name (1252) converted.
TEST(Driver, ErrorMessagesConvertTableTextsButNotPaths) {
  // The same name as UTF-8 bytes: a path keeps them unchanged, and the 1252 bytes of the third
  // case are converted to them.
  const std::string utf8 = "S\xC3\xA3o Jos\xC3\xA9";
  TempDir dir;
  const std::string ini = dir.path() + "/" + utf8 + "/KOLBAR.INI";  // no such directory
  std::ostringstream err;
  TApplication& app = Application();
  // ShowException writes to Err with the Title, so both are set here and the whole object is put
  // back at the end.
  TApplication saved = app;
  app.Title = kApplicationTitle;
  app.Err = &err;
  // Returns what ShowException wrote for the exception that raise throws. ADD_FAILURE marks a
  // raise that throws nothing.
  auto show = [&](auto raise) {
    err.str("");
    try {
      raise();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      app.ShowException(e);
    }
    return err.str();
  };
  EXPECT_EQ(show([&] { TIniFile(ini).WriteBool("Controle", "Inst", false); }),
            "Insere 9 em prefixos celulares: Unable to write to " + ini + ".\n");
  EXPECT_EQ(show([&] { RaiseEngineError(11010, dir.path() + "/" + utf8 + "/PREFIXO.DAT"); }),
            "Insere 9 em prefixos celulares: Ficha Engine Error # 11010 Table '" + dir.path() +
                "/" + utf8 + "/PREFIXO.DAT' does not exist.\n");
  // The index name is passed in 1252 and expected in UTF-8. The message ends in a quote, so it
  // gets no final dot.
  EXPECT_EQ(show([] { RaiseEngineError(9729, "CIDADES", "", "S\xE3o Jos\xE9"); }),
            "Insere 9 em prefixos celulares: Ficha Engine Error # 9729 Duplicate key found in the "
            "index '" +
                utf8 + "' of the table 'CIDADES'\n");
  app = saved;
}

TEST(Driver, FormatDate) {
  EXPECT_EQ(FormatDate("dd/mm/yyyy", 2013, 9, 2), "02/09/2013");
  EXPECT_EQ(FormatDate("yyyy-mm-dd", 2012, 7, 29), "2012-07-29");
}

}  // namespace
}  // namespace ficha
