/*
 * Checks TIniFile's reading and writing of the program's INI file against files set up in a fresh
 * TempDir, then read back as raw text. Reads are checked for defaults, case and blank rules, and
 * which duplicate wins. Writes are checked for which lines they change, the line ends they keep,
 * and the file they pick when its case differs. Later tests cover the error for a path that cannot
 * be written, and keeping owner, mode, symbolic and hard links. The last test runs writes as user
 * 65534 in a child process, so that file and directory permissions really apply.
 */
#include "app/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

#include "common/EngineError.h"
#include "tests/app/TempDir.h"

namespace ficha {
namespace {

// Both bool defaults are tried, so a fixed false cannot pass. The final check shows that reads
// never create the file.
TEST(IniFile, MissingFileGivesDefaults) {
  TempDir dir;
  TIniFile ini(dir.File("KOLBAR.INI"));
  EXPECT_EQ(ini.ReadString("Localidade", "DDD", "048"), "048");
  EXPECT_FALSE(ini.ReadBool("Controle", "Inst", false));
  EXPECT_TRUE(ini.ReadBool("Controle", "Inst", true));
  EXPECT_EQ(ini.ReadInteger("Localidade", "DigitosLocais", 8), 8);
  EXPECT_FALSE(dir.Exists("KOLBAR.INI")) << "reading creates nothing";
}

// The file mixes CRLF and LF line ends and has a comment line, blanks around names, a quoted
// value, a repeated key, a hex value, a bad number and a second section of the same name.
TEST(IniFile, ReadsIgnoreCaseTrimAndTakeTheFirstMatch) {
  TempDir dir;
  dir.Write("kolbar.ini",
            "; comment=ignored\r\n"
            "[ localidade ]\r\n"
            "  ddd =  011  \r\n"
            "Cidade=\"SAO PAULO\"\r\n"
            "ddd=999\r\n"
            "[Controle]\n"
            "Inst=1\n"
            "Hex=$1F\n"
            "Bad=12abc\n"
            "[LOCALIDADE]\n"
            "UF=SP\n");
  // Written with a backslash and in another case: the file layer's rules.
  TIniFile ini(dir.path() + "\\KOLBAR.INI");
  // "  ddd =  011  " is trimmed to "011" and taken before the later "ddd=999".
  EXPECT_EQ(ini.ReadString("Localidade", "DDD", "048"), "011");
  EXPECT_EQ(ini.ReadString("LOCALIDADE", "cidade", ""), "SAO PAULO");
  EXPECT_TRUE(ini.ReadBool("controle", "INST", false));
  // "$1F" is read as hexadecimal: 1*16 + 15 = 31, while "12abc" is no number and falls back to the
  // default.
  EXPECT_EQ(ini.ReadInteger("Controle", "Hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("Controle", "Bad", -1), -1);
  EXPECT_EQ(ini.ReadString("Localidade", "UF", "SC"), "SC") << "second section of a name is unread";
  EXPECT_EQ(ini.ReadString("Localidade", "Inst", "none"), "none");
}

// A missing file is created with CRLF line ends. A second section is added after a blank line, and
// the key reads back in any case.
TEST(IniFile, WriteCreatesTheFile) {
  TempDir dir;
  TIniFile ini(dir.File("KOLBAR.INI"));
  ini.WriteBool("Controle", "Inst", false);
  EXPECT_EQ(dir.Read("KOLBAR.INI"), "[Controle]\r\nInst=0\r\n");
  ini.WriteInteger("Localidade", "DigitosLocais", 9);
  EXPECT_EQ(dir.Read("KOLBAR.INI"),
            "[Controle]\r\nInst=0\r\n\r\n[Localidade]\r\nDigitosLocais=9\r\n");
  EXPECT_EQ(ini.ReadInteger("localidade", "digitoslocais", 0), 9);
}

// Each case starts from `before`, writes one key, and must leave exactly `after`, so every byte
// outside the written line counts.
TEST(IniFile, WriteKeepsEveryOtherLine) {
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"replace in place, other lines and line ends untouched",
       "; KOLBAR\r\n[Localidade]\r\nDDD=048\r\n\r\n[controle]\r\n  inst = 1  \r\nX=y\n", "Controle",
       "Inst", "0", "; KOLBAR\r\n[Localidade]\r\nDDD=048\r\n\r\n[controle]\r\nInst=0\r\nX=y\n"},
      {"new key goes after the section's last line, before blank lines",
       "[Localidade]\nDDD=048\n\n[Controle]\nInst=1\n", "localidade", "DigitosLocais", "9",
       "[Localidade]\nDDD=048\nDigitosLocais=9\n\n[Controle]\nInst=1\n"},
      {"new section at the end of a file without final line end", "[Localidade]\r\nDDD=048",
       "Controle", "Inst", "0", "[Localidade]\r\nDDD=048\r\n\r\n[Controle]\r\nInst=0\r\n"},
      {"only the first section of a name is changed", "[A]\nk=1\n[B]\n[a]\nk=2\n", "a", "K", "3",
       "[A]\nK=3\n[B]\n[a]\nk=2\n"},
      {"key in an empty last section", "[A]\nk=1\n[B]", "B", "k", "2", "[A]\nk=1\n[B]\nk=2\n"},
  };
  // A new TempDir per case keeps one case's file out of the next.
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("KOLBAR.INI", c.before);
    // A temporary TIniFile is used for each write, so the result on disk is all that is compared.
    TIniFile(dir.File("KOLBAR.INI")).WriteString(c.section, c.key, c.value);
    EXPECT_EQ(dir.Read("KOLBAR.INI"), c.after) << c.name;
  }
}

// The existing lower-case file is found under the upper-case name and rewritten, rather than a
// second file being created beside it.
TEST(IniFile, WriteToAnExistingFileOfAnotherCaseUsesThatFile) {
  TempDir dir;
  dir.Write("kolbar.ini", "[Controle]\nInst=1\n");
  TIniFile(dir.File("KOLBAR.INI")).WriteBool("Controle", "Inst", false);
  EXPECT_FALSE(dir.Exists("KOLBAR.INI")) << "no second file";
  EXPECT_EQ(dir.Read("kolbar.ini"), "[Controle]\nInst=0\n");
}

// The missing parent directory makes the write fail with the path exactly as it was given.
TEST(IniFile, UnwritableFileIsReported) {
  TempDir dir;
  TIniFile ini(dir.File("missing_dir/KOLBAR.INI"));
  try {
    ini.WriteBool("Controle", "Inst", false);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + dir.File("missing_dir/KOLBAR.INI"));
  }
}

// Counts only the directory's direct entries, by the distance between its iterator and the end
// iterator. Used to show that no temporary file stays behind.
long EntryCount(const std::string& directory) {
  return std::distance(std::filesystem::directory_iterator(directory),
                       std::filesystem::directory_iterator());
}

// A failing stat is recorded as a non-fatal expectation and gives a zeroed struct.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Only root can hand the file to user 65534. The rewrite must keep uid, gid and permission bits,
// and masking with 07777 drops the file-type bits.
TEST(IniFile, WriteKeepsOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  dir.Write("KOLBAR.INI", "[Controle]\nInst=1\n");
  ASSERT_EQ(chown(dir.File("KOLBAR.INI").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dir.File("KOLBAR.INI").c_str(), 0640), 0);
  TIniFile(dir.File("KOLBAR.INI")).WriteBool("Controle", "Inst", false);
  EXPECT_EQ(dir.Read("KOLBAR.INI"), "[Controle]\nInst=0\n");
  struct stat st = StatOf(dir.File("KOLBAR.INI"));
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A program directory whose KOLBAR.INI is a link to the installation's
// shared file: the shared file changes and the link stays.
TEST(IniFile, WriteThroughLinksChangesTheFileTheyName) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("shared"));
  std::filesystem::create_directory(dir.File("prog"));
  dir.Write("shared/KOLBAR.INI", "[Controle]\r\nInst=1\r\n");
  // The link target is relative and resolves from prog/. COPIA.INI shares its content with
  // KOLBAR.INI, and the NOVO.INI link points at nothing yet.
  std::filesystem::create_symlink("../shared/KOLBAR.INI", dir.File("prog/KOLBAR.INI"));
  std::filesystem::create_hard_link(dir.File("shared/KOLBAR.INI"), dir.File("shared/COPIA.INI"));
  std::filesystem::create_symlink("../shared/NOVO.INI", dir.File("prog/NOVO.INI"));

  TIniFile(dir.File("prog/KOLBAR.INI")).WriteBool("Controle", "Inst", false);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("prog/KOLBAR.INI")));
  EXPECT_EQ(std::filesystem::read_symlink(dir.File("prog/KOLBAR.INI")), "../shared/KOLBAR.INI");
  EXPECT_EQ(dir.Read("shared/KOLBAR.INI"), "[Controle]\r\nInst=0\r\n");
  // COPIA.INI sees the new text, so the shared file's content was changed rather than replaced by
  // another file.
  EXPECT_EQ(dir.Read("shared/COPIA.INI"), "[Controle]\r\nInst=0\r\n") << "hard link kept";

  // A link to a file that does not exist yet creates that file.
  TIniFile(dir.File("prog/NOVO.INI")).WriteInteger("Localidade", "DigitosLocais", 9);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("prog/NOVO.INI")));
  EXPECT_EQ(dir.Read("shared/NOVO.INI"), "[Localidade]\r\nDigitosLocais=9\r\n");
  // shared/ holds exactly KOLBAR.INI, COPIA.INI and NOVO.INI.
  EXPECT_EQ(EntryCount(dir.File("shared")), 3) << "no temporary file left behind";
}

// Writes `file` as a user that is not root (in a child process as "nobody"
// when the test runs as root, to whom permissions would not apply) and
// returns the outcome: 0 written, 1 "Unable to write", 2 another error.
int WriteAsUser(const std::string& file) {
  auto body = [&file]() -> int {
    try {
      TIniFile(file).WriteBool("Controle", "Inst", false);
      return 0;
    } catch (const Exception& e) {
      return e.Message() == "Unable to write to " + file ? 1 : 2;
    }
  };
  // A non-root run already has permissions applied, so no child is needed.
  if (geteuid() != 0) return body();
  pid_t pid = fork();
  if (pid == 0) {
    // The group is dropped before the user, since after setuid the process could no longer change
    // its group. Exit code 3 marks a failed drop.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // _exit ends the child without running the parent's exit handlers or flushing its buffers.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that did not exit normally gives 4, apart from the codes 0 to 3.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST(IniFile, WritableFileInAProgramDirectoryTheUserCannotWrite) {
  TempDir dir;
  // 0755 lets user 65534 reach prog/ inside the temporary directory.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::create_directory(dir.File("prog"));
  const std::string ini = dir.File("prog/KOLBAR.INI");
  struct Case {
    const char* name;
    mode_t file_mode;
    mode_t dir_mode;
    bool root_owns_file;  // only when the test runs as root
    int result;
    const char* after;
  } cases[] = {
      {"directory read-only, file writable: rewritten in place", 0666, 0555, false, 0,
       "[Controle]\nInst=0\n"},
      {"file of another owner in a writable directory: owner kept", 0666, 0777, true, 0,
       "[Controle]\nInst=0\n"},
      {"neither writable: reported, file unchanged", 0444, 0555, false, 1, "[Controle]\nInst=1\n"},
      {"read-only file in a writable directory: reported, file unchanged", 0444, 0777, false, 1,
       "[Controle]\nInst=1\n"},
  };
  for (const Case& c : cases) {
    if (c.root_owns_file && geteuid() != 0) continue;
    // The directory is made writable first, because the previous case may have left it read-only,
    // and the file must be removed and recreated.
    ASSERT_EQ(chmod(dir.File("prog").c_str(), 0755), 0);
    std::filesystem::remove(ini);
    dir.Write("prog/KOLBAR.INI", "[Controle]\nInst=1\n");
    // As root, the file goes either to the writing user 65534 or to root, so the child writes
    // either its own file or another owner's file.
    if (geteuid() == 0) {
      uid_t owner = c.root_owns_file ? 0 : 65534;
      ASSERT_EQ(chown(ini.c_str(), owner, owner), 0);
    }
    ASSERT_EQ(chmod(ini.c_str(), c.file_mode), 0);
    // The directory mode is set last, once the file is in place.
    ASSERT_EQ(chmod(dir.File("prog").c_str(), c.dir_mode), 0);
    EXPECT_EQ(WriteAsUser(ini), c.result) << c.name;
    // Restored before the checks and before the next case's removal.
    ASSERT_EQ(chmod(dir.File("prog").c_str(), 0755), 0);
    EXPECT_EQ(dir.Read("prog/KOLBAR.INI"), c.after) << c.name;
    struct stat st = StatOf(ini);
    // The mode stays as set in every case, whether the file was rewritten or left alone.
    EXPECT_EQ(st.st_mode & 07777, c.file_mode) << c.name;
    if (geteuid() == 0) {
      EXPECT_EQ(st.st_uid, c.root_owns_file ? 0u : 65534u) << c.name;
    }
    EXPECT_EQ(EntryCount(dir.File("prog")), 1) << c.name << ": no temporary file left behind";
  }
}

}  // namespace
}  // namespace ficha
