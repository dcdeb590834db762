// A run that can be previewed, undone and verified: the dry run, the safety
// copy with its restore, the check after the run, the summary and the
// progress line, on the demo installation as the utility meets it.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/InstallationDiff.h"
#include "app/SafetyCopy.h"
#include "components/FichaTb.h"
#include "lib/lang/Cp1252.h"
#include "tests/app/Installation.h"
#include "tests/app/TempDir.h"
#include "tools/ficha/Ficha.h"

namespace ficha {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Every file under dir with its bytes, BACKUP left out.
std::map<std::string, std::string> Files(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string rel = fs::relative(e.path(), dir.path()).string();
    if (e.is_regular_file() && rel.rfind("BACKUP", 0) != 0) files[rel] = dir.Read(rel);
  }
  return files;
}

// The text of `log` from the line starting with `from` (exclusive) to the
// end, as lines.
std::vector<std::string> LinesAfter(const std::string& log, const std::string& from) {
  std::vector<std::string> lines;
  const size_t at = log.find("\n" + from);
  if (at == std::string::npos) return lines;
  std::istringstream in(log.substr(log.find('\n', at + 1) + 1));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The safety copy's name from a run's log.
std::string SafetyCopyOf(const std::string& log) {
  const std::string mark = "C\u00f3pia de seguran\u00e7a: BACKUP/";
  const size_t at = log.find(mark);
  if (at == std::string::npos) return "";
  const size_t start = at + mark.size();
  return log.substr(start, log.find('\n', start) - start);
}

// The part of a summary that says what changed (tables to INI keys).
std::string ChangesOf(const std::string& json) {
  const size_t from = json.find("\"tables\"");
  const size_t to = json.find("\"verification\"");
  return from == std::string::npos || to == std::string::npos ? "" : json.substr(from, to - from);
}

// The demo installation, at a state where its first-run steps are done.
class RunSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_.File("DADOS"));
    std::ostringstream out, err;
    ASSERT_EQ(RunFicha({"sql", dir_.File("DADOS"), "--quiet", "-f", FICHA_DEMO_SCRIPT}, out, err),
              0)
        << err.str();
    dir_.Write("KOLBAR.INI", "[Localidade]\r\nDDD=048\r\n\r\n[Controle]\r\nInst=0\r\n");
  }

  RunResult Run(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--dir", dir_.path(), "--no-pause", "--today", "2013-08-01"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunInsere9(args);
  }

  TempDir dir_;
  TempDir elsewhere_;  // summaries and snapshots
};

TEST_F(RunSafetyTest, DryRunChangesNothingAndForeseesTheRealRun) {
  const std::map<std::string, std::string> before = Files(dir_);
  const RunResult dry = Run({"--dry-run", "--summary", elsewhere_.File("dry.json")});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(Files(dir_), before) << "a dry run leaves the installation byte for byte";
  EXPECT_FALSE(dir_.Exists("BACKUP"));
  const std::vector<std::string> preview =
      LinesAfter(dry.out, "Simula\u00e7\u00e3o: nada foi alterado.");
  ASSERT_FALSE(preview.empty()) << dry.out;

  CopyInstallation(dir_.path(), elsewhere_.File("snapshot"));
  const RunResult real = Run({"--summary", elsewhere_.File("real.json")});
  ASSERT_EQ(real.status, 0) << real.err;

  // The same log, but for the safety copy's line and the preview.
  const std::string copy_line =
      "C\u00f3pia de seguran\u00e7a: BACKUP/" + SafetyCopyOf(real.out) + "\n";
  std::string real_log = real.out;
  real_log.erase(real_log.find(copy_line), copy_line.size());
  EXPECT_EQ(dry.out.substr(0, dry.out.find("\nSimula\u00e7\u00e3o")), real_log);

  // The preview is what the real run changed.
  std::vector<std::string> changed;
  for (const std::string& line :
       DiffLines(CompareInstallations(elsewhere_.File("snapshot"), dir_.path())))
    changed.push_back(Cp1252ToUtf8(line));
  EXPECT_EQ(preview, changed);
  EXPECT_THAT(preview, ::testing::Contains(HasSubstr("Tabela TELEFONE: ")));
  EXPECT_THAT(preview, ::testing::Contains("Arquivo gravado: DADOS\\AGENDA912.CSV"));

  const std::string dry_json = elsewhere_.Read("dry.json");
  const std::string real_json = elsewhere_.Read("real.json");
  EXPECT_THAT(dry_json, HasSubstr("\"dry_run\": true"));
  EXPECT_THAT(dry_json, HasSubstr("\"safety_copy\": null"));
  EXPECT_THAT(real_json, HasSubstr("\"safety_copy\": \"" + dir_.path() + "/BACKUP/"));
  EXPECT_THAT(real_json, HasSubstr("\"steps\": [\"safety-copy\", \"schedule\", \"insertion 11\""));
  EXPECT_THAT(real_json, HasSubstr("\"error\": null"));
  EXPECT_THAT(real_json, HasSubstr("{\"table\": \"TELEFONE\", \"added\": "));
  EXPECT_FALSE(ChangesOf(real_json).empty());
  EXPECT_EQ(ChangesOf(dry_json), ChangesOf(real_json));
}

TEST_F(RunSafetyTest, RestoreGivesBackTheFilesOfTheCopy) {
  const std::map<std::string, std::string> before = Files(dir_);
  const RunResult run = Run({});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string copy = SafetyCopyOf(run.out);
  ASSERT_FALSE(copy.empty()) << run.out;
  EXPECT_TRUE(dir_.Exists("BACKUP/" + copy + "/DADOS/TELEFONE.DAT"));
  EXPECT_FALSE(dir_.Exists("BACKUP/" + copy + "/DADOS/AGENDA.DAT")) << "a table the run keeps";
  ASSERT_NE(Files(dir_), before);

  const RunResult restore = RunInsere9({"--dir", dir_.path(), "--restore", copy});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out,
            "C\u00f3pia de seguran\u00e7a restaurada: " + dir_.path() + "/BACKUP/" + copy + "\n");
  EXPECT_EQ(Files(dir_), before) << "tables, INI and phone-book backups as before the run";
  EXPECT_TRUE(dir_.Exists("BACKUP/" + copy + "/COPY.TXT")) << "the copy stays";

  const RunResult missing = RunInsere9({"--dir", dir_.path(), "--restore", "nonexistent"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("is not a safety copy"));
}

// Another program's open table: the restore changes nothing until it is
// closed.
TEST_F(RunSafetyTest, RestoreIsRefusedWhileAnotherProgramHasATableOpen) {
  const RunResult run = Run({});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, std::string> after_run = Files(dir_);

  int opened[2], release[2];
  ASSERT_EQ(pipe(opened), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(opened[0]);
    close(release[1]);
    int status = 1;
    try {
      TComponent owner(nullptr);
      auto* table = new TFichaTable(&owner);
      table->SetDatabaseName(dir_.File("DADOS"));
      table->SetTableName("TELEFONE");
      table->Open();
      status = 0;
      (void)!write(opened[1], "o", 1);
      char c;
      (void)!read(release[0], &c, 1);
      table->Close();
    } catch (...) {
    }
    _exit(status);
  }
  close(opened[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(opened[0], &c, 1), 1) << "the other program opened TELEFONE";

  const RunResult refused = RunInsere9({"--dir", dir_.path(), "--restore", SafetyCopyOf(run.out)});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err,
              HasSubstr("Restore refused, nothing was changed: the table TELEFONE is in use"));
  EXPECT_EQ(Files(dir_), after_run);
  // A dry run copies the open table under its read lock.
  const RunResult dry = Run({"--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(Files(dir_), after_run);

  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(opened[0]);
  const RunResult restored = RunInsere9({"--dir", dir_.path(), "--restore", SafetyCopyOf(run.out)});
  EXPECT_EQ(restored.status, 0) << restored.err;
}

// A table found damaged after the run ends the log with it and makes the
// exit status 3. The damage lies where the run does not look: a phone-book
// entry of an area code that is not due, its number changed in the data
// file behind its index's back.
TEST(RunCheck, ADamagedTableIsReportedWithExitStatusThree) {
  Installation inst;
  inst.Sql("INSERT INTO TELEFONE VALUES (1, 1, '0993331234', 'FIXO', 0);");
  std::string data = inst.dir().Read("DADOS/TELEFONE.DAT");
  const size_t at = data.find("0993331234");
  ASSERT_NE(at, std::string::npos);
  data.replace(at, 10, "0993331299");
  inst.dir().Write("DADOS/TELEFONE.DAT", data);
  ASSERT_NE(inst.Check("TELEFONE"), "") << "the damage is one the check finds";

  const RunResult r = inst.Run("2012-01-01");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Conclu\u00eddo\n\nVerifica\u00e7\u00e3o das tabelas alteradas\n"));
  EXPECT_THAT(r.out, HasSubstr("\nTELEFONE: "));
  const std::string last = "Verifica\u00e7\u00e3o conclu\u00edda: tabelas danificadas: TELEFONE\n";
  ASSERT_GE(r.out.size(), last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
}

TEST(RunSummary, AFailedRunNamesItsErrorAndLastStep) {
  Installation inst;
  inst.Sql("DROP TABLE PREFIXO;");
  TempDir elsewhere;
  const RunResult r = RunInsere9({"--dir", inst.dir().path(), "--no-pause", "--today", "2012-07-29",
                                  "--summary", elsewhere.File("s.json")});
  EXPECT_EQ(r.status, 1);
  const std::string json = elsewhere.Read("s.json");
  EXPECT_THAT(json, HasSubstr("\"exit_status\": 1"));
  EXPECT_THAT(json, HasSubstr("\"error\": \"Ficha Engine Error # 11010 "));
  EXPECT_THAT(json, HasSubstr("PREFIXO"));
  EXPECT_THAT(json, HasSubstr("\"steps\": [\"safety-copy\", \"schedule\"],"));
  EXPECT_THAT(json, HasSubstr("\"verification\": null"));
  // What the run had committed is known from its safety copy.
  EXPECT_THAT(json, HasSubstr("\"tables\": ["));
}

// Without a safety copy the summary still knows the changes, from a
// temporary copy that is gone afterwards.
TEST(RunSummary, WithoutASafetyCopyTheChangesComeFromATemporaryCopy) {
  Installation inst;
  TempDir elsewhere, temporary;
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved == nullptr ? "" : saved;
  setenv("TMPDIR", temporary.path().c_str(), 1);
  const RunResult r = RunInsere9({"--dir", inst.dir().path(), "--no-pause", "--no-backup",
                                  "--today", "2012-01-01", "--summary", elsewhere.File("s.json")});
  if (saved == nullptr) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", saved_value.c_str(), 1);
  }
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string json = elsewhere.Read("s.json");
  EXPECT_THAT(json, HasSubstr("\"safety_copy\": null"));
  EXPECT_THAT(json, HasSubstr("{\"table\": \"DIGITO9\", \"added\": 67, \"changed\": 0"));
  EXPECT_FALSE(inst.dir().Exists("BACKUP"));
  EXPECT_TRUE(fs::is_empty(temporary.path())) << "the temporary copy is removed";
}

// The progress line goes to a terminal's standard error and never into the
// log on standard output.
TEST(RunProgress, ShownOnATerminalNeverInTheLog) {
  Installation inst;
  std::string phones;
  for (int i = 0; i < 50; ++i) {
    phones += "INSERT INTO TELEFONE VALUES (1, " + std::to_string(i) + ", '0119" +
              std::to_string(1000000 + i) + "', 'CEL', 0);";
  }
  inst.Sql(phones);
  TempDir elsewhere;
  const std::string log_file = elsewhere.File("log.txt");

  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, STDOUT_FILENO);
    setenv("INSERE9_PROGRESS_DELAY_MS", "0", 1);
    execl(INSERE9_BINARY, "insere9", "--dir", inst.dir().path().c_str(), "--no-pause",
          "--no-backup", "--today", "2012-07-29", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string terminal;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    terminal.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << terminal;

  EXPECT_THAT(terminal, HasSubstr("\rDDD 11: telefones 0/50"));
  const std::string log = elsewhere.Read("log.txt");
  EXPECT_THAT(log, HasSubstr("Conclu\u00eddo\n"));
  EXPECT_THAT(log, Not(HasSubstr("DDD 11: ")));
  EXPECT_EQ(log.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace ficha
