/*
 * Tests VerificaScripts, the form's script runner. It finds SQL scripts in the program directory,
 * runs their statements on the form's database and deletes each script after it has run. Each test
 * starts from the FormTest fixture with a table T holding an integer and a text column. It writes
 * scripts into the fixture directory and calls VerificaScripts. It then checks the rows of T,
 * whether a transaction is still open, the memo log and which files remain.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "app/Unit1.h"
#include "tests/app/FormFixture.h"

namespace ficha {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ScriptRunnerTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // T gives the valid statements a target; NAOEXISTE is the only table meant to be missing.
    Exec("CREATE TABLE \"T\" (\"A\" INTEGER, \"B\" VARCHAR(10))");
  }
};

TEST_F(ScriptRunnerTest, RunsEveryLineLeavesOutFailuresCommitsAndDeletes) {
  // The script mixes CRLF, bare LF and bare CR line ends, blank and whitespace-only lines, two
  // statements on one line and a Windows-1252 byte. The failing INSERT is left out, and the UPDATE
  // matches no row.
  dir_.Write("ATUALIZA.SQL",
             "INSERT INTO T VALUES (1, 'um')\r\n"
             "\r\n"
             "INSERT INTO NAOEXISTE VALUES (2)\r\n"
             "   \t\r\n"
             "INSERT INTO T VALUES (3, 'tr\xEAs'); INSERT INTO T VALUES (4, 'quatro')\n"
             "UPDATE T SET B='?' WHERE A = 'x'\r"
             "INSERT INTO T VALUES (5, 'cinco')");
  form_->VerificaScripts();
  // No transaction may stay open after the run, even though one statement failed.
  EXPECT_FALSE(form_->FichaDados->InTransaction());
  EXPECT_THAT(Rows("SELECT * FROM T ORDER BY A"),
              ElementsAre("1|um", "3|tr\xEAs", "4|quatro", "5|cinco"));
  EXPECT_FALSE(dir_.Exists("ATUALIZA.SQL"));
}

TEST_F(ScriptRunnerTest, FindsScriptsOfTheProgramDirectoryWhateverTheCase) {
  dir_.Write("a.sql", "INSERT INTO T VALUES (1, 'a')");
  dir_.Write("B.Sql", "INSERT INTO T VALUES (2, 'b')");
  // A further extension after .SQL keeps a file from being run or deleted, and so does a
  // subdirectory.
  dir_.Write("C.SQL.TXT", "INSERT INTO T VALUES (3, 'c')");
  dir_.Write("DADOS/D.SQL", "INSERT INTO T VALUES (4, 'd')");
  form_->VerificaScripts();
  EXPECT_THAT(Rows("SELECT A FROM T ORDER BY A"), ElementsAre("1", "2"));
  EXPECT_FALSE(dir_.Exists("a.sql"));
  EXPECT_FALSE(dir_.Exists("B.Sql"));
  EXPECT_TRUE(dir_.Exists("C.SQL.TXT"));
  EXPECT_TRUE(dir_.Exists("DADOS/D.SQL"));
}

TEST_F(ScriptRunnerTest, NoScriptsNothingHappens) {
  form_->VerificaScripts();
  EXPECT_FALSE(form_->FichaDados->InTransaction());
  // With no scripts the memo keeps only its two initial lines, so nothing was logged.
  EXPECT_EQ(form_->Memo1->Lines().size(), 2u);
}

// A script still held by the program writing it cannot be read: the run
// stops with the file named, and the script stays for the next run.
TEST_F(ScriptRunnerTest, AnUnreadableScriptStopsTheRunAndIsKept) {
  dir_.Write("ATUALIZA.SQL", "INSERT INTO T VALUES (1, 'um')");
  const int fd = open(dir_.File("ATUALIZA.SQL").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  // The lock belongs to this descriptor: the script's own open is another.
  std::string message;
  try {
    form_->VerificaScripts();
  } catch (const Exception& e) {
    message = e.what();
  }
  // The descriptor is closed only after VerificaScripts has returned or thrown, so the lock is
  // held for the whole attempt.
  close(fd);
  // The directory and file name are joined by two slashes, so any change to how the path is built
  // changes this message.
  EXPECT_EQ(message, "Cannot open file \"" + dir_.path() +
                         "//ATUALIZA.SQL\". The process cannot access the file because it is "
                         "being used by another process");
  EXPECT_FALSE(form_->FichaDados->InTransaction());
  EXPECT_TRUE(Rows("SELECT * FROM T").empty());
  EXPECT_TRUE(dir_.Exists("ATUALIZA.SQL"));
}

}  // namespace
}  // namespace ficha
