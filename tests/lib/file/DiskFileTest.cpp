#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ErrorCodes.h"
#include "lib/file/FileHandler.h"
#include "lib/file/FileList.h"
#include "lib/file/OsError.h"
#include "lib/file/PhysicalFile.h"
#include "tests/lib/file/AgedFile.h"
#include "tests/lib/file/FileTestSupport.h"

namespace ficha {
namespace {

class DiskFileTest : public ScratchDir {
 protected:
  // A handler on name in the scratch directory, with the given requests.
  void Prepare(TFileHandler* h, const std::string& name, bool exclusive = false,
               bool temporary = false) {
    h->SetName(Path(name));
    h->SetExclusive(exclusive);
    h->SetTemporary(temporary);
  }
  void WriteOsFile(const std::string& name, const std::string& content) {
    std::ofstream(OsPath(name), std::ios::binary) << content;
  }
  std::string ReadOsFile(const std::string& name) {
    std::ifstream in(OsPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool OsExists(const std::string& name) {
    struct stat st;
    return stat(OsPath(name).c_str(), &st) == 0;
  }
};

TEST_F(DiskFileTest, OpeningAMissingFileRaises11010NamingIt) {
  TFileHandler h;
  Prepare(&h, "NADA.DAT");
  try {
    h.OpenFile();
    FAIL() << "opened a missing file";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_OSENOENT);
    // Named as the platform writes the path, not with the engine's "\".
    EXPECT_EQ(e.ErrorTableName(), OsPath("NADA.DAT"));
    EXPECT_NE(e.Message().find("does not exist"), std::string::npos);
    EXPECT_EQ(e.Message().find('\\'), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(h.IsOpen());
  EXPECT_EQ(h.HandleId(), 0);
}

TEST_F(DiskFileTest, CreateWriteReadSeekAndSize) {
  TFileHandler h;
  Prepare(&h, "T.DAT");
  h.CreateNewFile();
  ASSERT_TRUE(h.IsOpen());
  EXPECT_GT(h.HandleId(), 0);
  h.WriteData("abcdefgh", 8);
  EXPECT_EQ(h.GetFileSize(), 8);
  EXPECT_EQ(h.SeekTo(1, 0), 8);  // the size did not move the position
  EXPECT_EQ(h.SeekTo(0, 2), 2);
  char buf[8] = {};
  EXPECT_EQ(h.ReadData(buf, 3, false), 3);
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_EQ(h.SeekTo(1, 1), 6);
  EXPECT_EQ(h.ReadData(buf, 2, false), 2);
  EXPECT_EQ(std::string(buf, 2), "gh");
  EXPECT_EQ(h.SeekTo(2, 0), 8);
  h.FlushData();
  // A write past the end leaves zeros in the gap; a write of 0 bytes truncates.
  h.SeekTo(0, 12);
  h.WriteData("Z", 1);
  EXPECT_EQ(h.GetFileSize(), 13);
  h.SeekTo(0, 4);
  h.WriteData(nullptr, 0);
  h.CloseFile();
  EXPECT_EQ(ReadOsFile("T.DAT"), "abcd");
}

TEST_F(DiskFileTest, ShortReadsRaiseUnlessAllowed) {
  WriteOsFile("R.DAT", "12345");
  TFileHandler h;
  Prepare(&h, "R.DAT");
  h.OpenFile();
  char buf[16];
  h.SeekTo(0, 3);
  EXPECT_EQ(CodeOf([&] { h.ReadData(buf, 10, false); }), FICHA_READERR);
  h.SeekTo(0, 3);
  EXPECT_EQ(h.ReadData(buf, 10, true), 2);
  EXPECT_EQ(h.ReadData(buf, 10, true), 0);  // at the end
  h.SeekTo(0, 100);
  EXPECT_EQ(h.ReadData(buf, 1, true), 0);  // past the end
  EXPECT_EQ(CodeOf([&] { h.SeekTo(0, -1); }), FICHA_READERR);
}

TEST_F(DiskFileTest, ClosedHandlerRefusesTransfersAndLocks) {
  TFileHandler h;
  Prepare(&h, "C.DAT");
  char buf[4] = {};
  EXPECT_EQ(CodeOf([&] { h.ReadData(buf, 1, true); }), FICHA_READERR);
  EXPECT_EQ(CodeOf([&] { h.WriteData(buf, 1); }), FICHA_WRITEERR);
  EXPECT_FALSE(h.LockRegion(0, 1));
  EXPECT_FALSE(h.UnlockRegion(0, 1));
  EXPECT_EQ(h.SeekTo(0, 5), 0);
  EXPECT_EQ(h.GetFileSize(), 0);
  h.FlushData();  // nothing to flush
  h.CloseFile();  // never raises
  h.CreateNewFile();
  h.CloseFile();
  EXPECT_FALSE(h.LockRegion(0, 1));
}

TEST_F(DiskFileTest, HandlersShareOneOpenFile) {
  size_t before = FileList().Count();
  TFileHandler a, b;
  Prepare(&a, "S.DAT");
  a.CreateNewFile();
  a.WriteData("hello", 5);
  a.CloseFile();
  Prepare(&b, "S.DAT");
  a.OpenFile();
  b.OpenFile();
  ASSERT_EQ(a.File(), b.File());
  EXPECT_NE(a.HandleId(), b.HandleId());
  EXPECT_EQ(a.File()->OpenCount(), 2);
  int fd = static_cast<TPhysicalFile*>(a.File())->Descriptor();
  EXPECT_GT(fd, 0);
  EXPECT_EQ(FileList().Count(), before + 1);
  // One file position for all handles, as on the operating system.
  a.SeekTo(0, 1);
  char c;
  b.ReadData(&c, 1, false);
  EXPECT_EQ(c, 'e');
  a.CloseFile();
  char rest[3];
  b.ReadData(rest, 3, false);
  EXPECT_EQ(std::string(rest, 3), "llo");
  b.CloseFile();
  EXPECT_EQ(FileList().Count(), before);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the descriptor is closed
}

TEST_F(DiskFileTest, ExclusiveUseWithinTheProcess) {
  WriteOsFile("X.DAT", "x");
  TFileHandler shared, other;
  Prepare(&shared, "X.DAT");
  Prepare(&other, "X.DAT", /*exclusive=*/true);
  shared.OpenFile();
  EXPECT_EQ(CodeOf([&] { other.OpenFile(); }), FICHA_OSEACCES);
  EXPECT_FALSE(other.IsOpen());
  // Create, rename and delete of an open file are refused too.
  TFileHandler third;
  Prepare(&third, "X.DAT");
  EXPECT_EQ(CodeOf([&] { third.CreateNewFile(); }), FICHA_OSEACCES);
  EXPECT_EQ(CodeOf([&] { third.RenameFile(Path("Y.DAT")); }), FICHA_OSEACCES);
  EXPECT_EQ(third.Name(), Path("X.DAT"));  // old name kept
  EXPECT_EQ(CodeOf([&] { third.RemoveFile(); }), FICHA_OSEACCES);
  shared.CloseFile();

  other.OpenFile();
  EXPECT_TRUE(other.File()->Exclusive());
  EXPECT_EQ(CodeOf([&] { shared.OpenFile(); }), FICHA_OSEACCES);
  other.CloseFile();
  shared.OpenFile();
  EXPECT_TRUE(shared.IsOpen());
}

TEST_F(DiskFileTest, NamesDifferingInCaseSeparatorsOrBlanksAreOneFile) {
  mkdir(OsPath("Dados").c_str(), 0777);
  TFileHandler a, b, c;
  a.SetName(Path("Dados/Tabela.DAT"));
  a.CreateNewFile();
  a.WriteData("abc", 3);
  a.CloseFile();  // a created file is in exclusive use until closed
  a.OpenFile();
  b.SetName("  " + OsPath("DADOS/TABELA.dat") + " ");
  b.OpenFile();
  EXPECT_EQ(a.File(), b.File());
  a.CloseFile();
  b.CloseFile();
  // Resolved on disk after the list has forgotten the file.
  c.SetName(Path("dados\\tabela.dat"));
  EXPECT_TRUE(c.FileExists());
  c.OpenFile();
  char buf[3];
  c.ReadData(buf, 3, false);
  EXPECT_EQ(std::string(buf, 3), "abc");
  c.CloseFile();
  // Creating under another case reuses the entry rather than adding one.
  c.SetName(Path("DADOS\\TABELA.DAT"));
  c.CreateNewFile();
  c.CloseFile();
  EXPECT_TRUE(OsExists("Dados/Tabela.DAT"));
  EXPECT_FALSE(OsExists("Dados/TABELA.DAT"));
  EXPECT_EQ(ReadOsFile("Dados/Tabela.DAT"), "");
}

TEST_F(DiskFileTest, ReadOnlyAttributeOpensReadOnly) {
  WriteOsFile("RO.DAT", "data");
  chmod(OsPath("RO.DAT").c_str(), 0444);
  TFileHandler h;
  Prepare(&h, "RO.DAT");
  h.OpenFile();
  EXPECT_TRUE(h.ReadOnly());
  EXPECT_TRUE(h.ReadOnlyAttribute());
  EXPECT_EQ(CodeOf([&] { h.WriteData("x", 1); }), FICHA_WRITEERR);
  char buf[4];
  EXPECT_EQ(h.ReadData(buf, 4, false), 4);
  // Locks still work on a read-only file.
  EXPECT_TRUE(h.LockRegion(4000000000LL, 1));
  EXPECT_TRUE(h.UnlockRegion(4000000000LL, 1));
  h.CloseFile();

  WriteOsFile("RW.DAT", "data");
  Prepare(&h, "RW.DAT");
  h.OpenFile();
  EXPECT_FALSE(h.ReadOnly());
  EXPECT_FALSE(h.ReadOnlyAttribute());
}

// Sets or clears the immutable flag of path; false where the file system or
// the process cannot.
bool SetImmutable(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// A file that refuses writing although its mode allows it (as on read-only
// media): the open falls back to reading and reports only the read-only flag.
TEST_F(DiskFileTest, FileThatCannotBeWrittenOpensReadOnlyWithoutTheAttribute) {
  WriteOsFile("MEDIA.DAT", "data");
  if (!SetImmutable(OsPath("MEDIA.DAT"), true)) GTEST_SKIP() << "no immutable files here";
  TFileHandler h;
  Prepare(&h, "MEDIA.DAT");
  int code = CodeOf([&] { h.OpenFile(); });
  bool read_only = h.ReadOnly(), attribute = h.ReadOnlyAttribute();
  char buf[4] = {};
  int64_t n = code == 0 ? h.ReadData(buf, 4, true) : -1;
  int write_code = CodeOf([&] { h.WriteData("x", 1); });
  // The locking protocol still works on such a file.
  bool locked = h.LockRegion(4000000000LL, 1);
  bool unlocked = h.UnlockRegion(4000000000LL, 1);
  h.CloseFile();
  SetImmutable(OsPath("MEDIA.DAT"), false);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(read_only);
  EXPECT_FALSE(attribute);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(write_code, FICHA_WRITEERR);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(unlocked);
}

// A close naming a handle the file never gave out must not take the file from
// its real users.
TEST_F(DiskFileTest, ClosingAnUnknownHandleLeavesTheFileOpen) {
  WriteOsFile("K.DAT", "keep");
  TFileHandler a, b;
  Prepare(&a, "K.DAT");
  Prepare(&b, "K.DAT");
  a.OpenFile();
  b.OpenFile();
  TAbstractFile* file = a.File();
  EXPECT_EQ(FileList().Close(file, false, 9999), 0);
  EXPECT_EQ(file->OpenCount(), 2);
  a.CloseFile();
  ASSERT_EQ(file->OpenCount(), 1);
  char buf[4];
  EXPECT_EQ(b.ReadData(buf, 4, false), 4);
  EXPECT_EQ(std::string(buf, 4), "keep");
}

TEST_F(DiskFileTest, TemporaryFiles) {
  // Created as temporary: left for its owner to delete.
  TFileHandler created;
  Prepare(&created, "TMPC.DAT", false, /*temporary=*/true);
  created.CreateNewFile();
  created.CloseFile();
  EXPECT_TRUE(OsExists("TMPC.DAT"));
  created.RemoveFile();
  EXPECT_FALSE(OsExists("TMPC.DAT"));

  // Opened as temporary: gone at its last close.
  WriteOsFile("TMPO.DAT", "x");
  TFileHandler a, b;
  Prepare(&a, "TMPO.DAT", false, true);
  Prepare(&b, "TMPO.DAT");
  a.OpenFile();
  b.OpenFile();
  a.CloseFile();
  EXPECT_TRUE(OsExists("TMPO.DAT"));
  b.CloseFile();
  EXPECT_FALSE(OsExists("TMPO.DAT"));
}

TEST_F(DiskFileTest, RenameAndDelete) {
  WriteOsFile("A.DAT", "aaa");
  WriteOsFile("B.DAT", "bbb");
  TFileHandler h;
  Prepare(&h, "A.DAT");
  // Never replaces an existing file.
  try {
    h.RenameFile(Path("b.dat"));
    FAIL() << "renamed onto an existing file";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_OSUNKNOWN);
    EXPECT_EQ(e.OSErrorCode(), EEXIST);
  }
  EXPECT_EQ(ReadOsFile("B.DAT"), "bbb");
  EXPECT_EQ(h.Name(), Path("A.DAT"));
  // Onto a file open in this process.
  TFileHandler open_b;
  Prepare(&open_b, "B.DAT");
  open_b.OpenFile();
  EXPECT_EQ(CodeOf([&] { h.RenameFile(Path("B.DAT")); }), FICHA_OSEACCES);
  open_b.CloseFile();
  h.RenameFile(Path("C.DAT"));
  EXPECT_EQ(h.Name(), Path("C.DAT"));
  EXPECT_EQ(ReadOsFile("C.DAT"), "aaa");
  EXPECT_FALSE(OsExists("A.DAT"));
  // A change of case only.
  h.RenameFile(Path("c.dat"));
  EXPECT_TRUE(OsExists("c.dat"));
  EXPECT_FALSE(OsExists("C.DAT"));
  h.RemoveFile();
  EXPECT_FALSE(h.FileExists());
  EXPECT_EQ(CodeOf([&] { h.RemoveFile(); }), FICHA_OSENOENT);
  EXPECT_EQ(CodeOf([&] { h.RenameFile(Path("D.DAT")); }), FICHA_OSENOENT);
  // A directory is not a file.
  mkdir(OsPath("DIR.DAT").c_str(), 0777);
  Prepare(&h, "DIR.DAT");
  EXPECT_FALSE(h.FileExists());
  EXPECT_NE(CodeOf([&] { h.RemoveFile(); }), 0);
  EXPECT_NE(CodeOf([&] { h.OpenFile(); }), 0);
  TPhysicalFile dir(Path("DIR.DAT"), false, false);
  EXPECT_EQ(dir.Open(), -FICHA_OSEACCES);
  EXPECT_EQ(dir.Descriptor(), 0);
}

// The identity is the file as it is when asked: the look the open took
// answers only the first question, and a write of this process or another
// program's change shows in the next one.
TEST_F(DiskFileTest, IdentityFollowsTheFileAfterTheOpen) {
  WriteOsFile("ID.DAT", "abc");
  TFileHandler h;
  Prepare(&h, "ID.DAT");
  h.OpenFile();
  TFileIdentity identity;
  ASSERT_TRUE(h.FileIdentity(&identity));
  EXPECT_EQ(identity.size, 3);
  { std::ofstream(OsPath("ID.DAT"), std::ios::binary | std::ios::app) << "d"; }
  ASSERT_TRUE(h.FileIdentity(&identity));
  EXPECT_EQ(identity.size, 4);
  h.CloseFile();
  h.OpenFile();
  h.SeekTo(0, 4);
  h.WriteData("ef", 2);
  ASSERT_TRUE(h.FileIdentity(&identity));
  EXPECT_EQ(identity.size, 6);
}

size_t OpenDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// A close noting the identity keeps the descriptor idle without its sharing
// lock: another program may open the file exclusively meanwhile, and the
// next open looks at the name again, taking the descriptor up only for the
// very same file with the same attribute.
TEST_F(DiskFileTest, IdleDescriptorGivesWayAndServesOnlyTheSameFile) {
  WriteOsFile("IDLE.DAT", "old");
  const size_t files = FileList().Count();
  const size_t descriptors = OpenDescriptorCount();
  TFileHandler h;
  Prepare(&h, "IDLE.DAT");
  auto open_then_idle = [&] {
    h.OpenFile();
    ASSERT_TRUE(h.CloseNotingIdentity());
    EXPECT_FALSE(h.IsOpen());
    EXPECT_EQ(FileList().Count(), files) << "an idle descriptor is no open file";
  };
  auto content = [&] {
    char buf[8] = {};
    h.SeekTo(0, 0);
    return std::string(buf, static_cast<size_t>(h.ReadData(buf, sizeof buf, true)));
  };

  open_then_idle();
  const int other = open(OsPath("IDLE.DAT").c_str(), O_RDWR);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the idle descriptor stood in the way";
  try {
    h.ReopenSameFile();
    FAIL() << "opened a file another program holds exclusively";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_OSEACCES);
  }
  close(other);

  open_then_idle();
  EXPECT_TRUE(h.ReopenSameFile()) << "nothing changed";
  EXPECT_EQ(content(), "old");
  h.CloseFile();

  open_then_idle();
  ASSERT_EQ(unlink(OsPath("IDLE.DAT").c_str()), 0);
  WriteOsFile("IDLE.DAT", "new!");
  EXPECT_FALSE(h.ReopenSameFile()) << "another file under the name";
  EXPECT_EQ(content(), "new!");
  h.CloseFile();

  open_then_idle();
  ASSERT_EQ(chmod(OsPath("IDLE.DAT").c_str(), 0444), 0);
  h.ReopenSameFile();
  EXPECT_TRUE(h.ReadOnlyAttribute());
  h.CloseFile();
  ASSERT_EQ(chmod(OsPath("IDLE.DAT").c_str(), 0644), 0);

  // A delete by this process takes the idle descriptor with the name.
  open_then_idle();
  EXPECT_EQ(FileList().Delete(Path("IDLE.DAT"), false), 0);
  EXPECT_FALSE(OsExists("IDLE.DAT"));
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  // And a handler that lets go closes it.
  WriteOsFile("IDLE.DAT", "again");
  open_then_idle();
  EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);
  h.CloseFile();
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// Writes "old" to os_path and waits until the clock has passed its change
// time.
void WriteAgedFile(const std::string& os_path) {
  std::ofstream(os_path, std::ios::binary) << "old";
  WaitPastChangeTime(os_path);
}

// Once the file's change time lies before the clock tick of the look that
// found its name, taking up the idle descriptor needs no path lookup: every
// way of putting another file under the name, or of changing the attribute,
// sets the change time of the file the descriptor holds.
TEST_F(DiskFileTest, IdleDescriptorKnowsItsNameByTheChangeTime) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool same;  // ReopenSameFile's answer
    std::string content;
    bool read_only;
    bool linked = false;  // the name is a symbolic link to AGED.REAL
  };
  const std::string dat = OsPath("AGED.DAT");
  const Case cases[] = {
      {"nothing changed", [] {}, true, "old", false},
      {"renamed away, another file made under the name",
       [&] {
         ASSERT_EQ(rename(dat.c_str(), OsPath("AGED.BAK").c_str()), 0);
         WriteOsFile("AGED.DAT", "new!");
       },
       false, "new!", false},
      {"another file renamed over it",
       [&] {
         WriteOsFile("AGED.TMP", "new!");
         ASSERT_EQ(rename(OsPath("AGED.TMP").c_str(), dat.c_str()), 0);
       },
       false, "new!", false},
      {"a second name given, the first removed, another file made",
       [&] {
         ASSERT_EQ(link(dat.c_str(), OsPath("AGED.LNK").c_str()), 0);
         ASSERT_EQ(unlink(dat.c_str()), 0);
         WriteOsFile("AGED.DAT", "new!");
       },
       false, "new!", false},
      {"made read-only", [&] { ASSERT_EQ(chmod(dat.c_str(), 0444), 0); }, false, "old", true},
      {"a symbolic link pointed at another file",
       [&] {
         WriteOsFile("AGED.NEW", "new!");
         ASSERT_EQ(symlink("AGED.NEW", OsPath("AGED.TMP").c_str()), 0);
         ASSERT_EQ(rename(OsPath("AGED.TMP").c_str(), dat.c_str()), 0);
       },
       false, "new!", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    if (c.linked) {
      WriteAgedFile(OsPath("AGED.REAL"));
      ASSERT_EQ(symlink("AGED.REAL", dat.c_str()), 0);
    } else {
      WriteAgedFile(dat);
    }
    TFileHandler h;
    Prepare(&h, "AGED.DAT");
    h.OpenFile();
    ASSERT_TRUE(h.CloseNotingIdentity());
    c.change();
    EXPECT_EQ(h.ReopenSameFile(), c.same);
    char buf[8] = {};
    h.SeekTo(0, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(h.ReadData(buf, sizeof buf, true))), c.content);
    EXPECT_EQ(h.ReadOnlyAttribute(), c.read_only);
    h.CloseFile();
  }
}

// A take-up by the change time tells a handler that what it checked of the
// file since the last look still holds: nobody wrote the file. Any write,
// or an open that took no idle descriptor up, takes that word away.
TEST_F(DiskFileTest, ReopenTellsWhenNobodyWroteSinceTheLastCheck) {
  struct Case {
    const char* what;
    std::function<void(TFileHandler& other)> between;
    bool untouched;  // ReopenedUntouched's answer
  };
  const std::string dat = OsPath("AGED.DAT");
  const Case cases[] = {
      {"nothing happened", [](TFileHandler&) {}, true},
      {"another program wrote a byte",
       [&](TFileHandler&) {
         const int fd = open(dat.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "O", 1, 0), 1);
         close(fd);
       },
       false},
      {"another handler of this process wrote a byte",
       [&](TFileHandler& other) {
         other.OpenFile();
         other.SeekTo(0, 0);
         other.WriteData("O", 1);
         other.CloseFile();
       },
       false},
      {"another handler of this process holds it open",
       [&](TFileHandler& other) { other.OpenFile(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    WriteAgedFile(dat);
    TFileHandler h, other;
    Prepare(&h, "AGED.DAT");
    Prepare(&other, "AGED.DAT");
    h.OpenFile();
    ASSERT_TRUE(h.CloseNotingIdentity());
    ASSERT_TRUE(h.ReopenSameFile());
    EXPECT_FALSE(h.ReopenedUntouched()) << "nothing was checked yet";
    h.NoteContentChecked();
    ASSERT_TRUE(h.CloseNotingIdentity());
    c.between(other);
    h.ReopenSameFile();
    EXPECT_EQ(h.ReopenedUntouched(), c.untouched);
    h.CloseFile();
    other.CloseFile();
  }
}

// The one change the change time does not tell: the directory moved away
// with the file. Where the change time answers for the name, the idle
// descriptor is taken up without a look at the path (which no longer
// exists); elsewhere the path is looked up and the open fails.
TEST_F(DiskFileTest, IdleDescriptorOnALocalFileSystemIsTakenUpWithoutItsPath) {
  const std::string moved = dir_ + ".moved";
  WriteAgedFile(OsPath("AGED.DAT"));
  TFileHandler h;
  Prepare(&h, "AGED.DAT");
  h.OpenFile();
  ASSERT_TRUE(h.CloseNotingIdentity());
  struct statfs fs;
  ASSERT_EQ(statfs(dir_.c_str(), &fs), 0);
  const int64_t type = static_cast<int64_t>(fs.f_type);
  const bool by_change_time =
      type == 0xEF53 || type == 0x58465342 || type == 0x9123683E || type == 0x01021994;
  ASSERT_EQ(rename(dir_.c_str(), moved.c_str()), 0);
  bool taken_up = false;
  try {
    taken_up = h.ReopenSameFile();
  } catch (const EFichaEngineError&) {
  }
  ASSERT_EQ(rename(moved.c_str(), dir_.c_str()), 0);
  EXPECT_EQ(taken_up, by_change_time);
  h.CloseFile();
}

// The identity a close notes tells whether anyone changed the file before
// the next open. A reader that wrote nothing notes what its open saw, so
// that a write by another program while it had the file open shows at the
// next open; this process's own writes do not count as a change.
TEST_F(DiskFileTest, ReopenSeesEveryChangeSinceTheNotedIdentity) {
  WriteOsFile("NOTED.DAT", "start");
  TFileHandler h;
  Prepare(&h, "NOTED.DAT");
  struct Case {
    const char* what;
    bool write_here;   // this handler writes while open
    bool write_other;  // another program writes while it is open
    bool same;         // ReopenSameFile's answer
  };
  const Case cases[] = {
      {"nothing written", false, false, true},
      {"written by this process", true, false, true},
      {"written by another program meanwhile", false, true, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.OpenFile();
    h.SeekTo(0, 0);
    char buf[16];
    h.ReadData(buf, sizeof buf, true);
    const std::string text = "round " + std::to_string(++round) + " and more";
    if (c.write_other) {
      // Size and change time both move.
      const int other = open(OsPath("NOTED.DAT").c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(other, 0);
      ASSERT_EQ(write(other, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(other);
    }
    if (c.write_here) {
      h.SeekTo(0, 0);
      h.WriteData(text.data(), static_cast<int64_t>(text.size()));
    }
    ASSERT_TRUE(h.CloseNotingIdentity());
    EXPECT_EQ(h.ReopenSameFile(), c.same);
    h.CloseFile();
  }
}

TEST_F(DiskFileTest, IdleDescriptorsAreFewAtMost) {
  const size_t descriptors = OpenDescriptorCount();
  constexpr size_t kFiles = TFileList::kMaxIdle + 6;
  std::vector<std::unique_ptr<TFileHandler>> handlers;
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string name = "F" + std::to_string(i) + ".DAT";
    WriteOsFile(name, "x");
    handlers.push_back(std::make_unique<TFileHandler>());
    Prepare(handlers.back().get(), name);
    handlers.back()->OpenFile();
    ASSERT_TRUE(handlers.back()->CloseNotingIdentity());
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors + TFileList::kMaxIdle);
  // The first ones went: they open afresh, still the same files.
  EXPECT_TRUE(handlers.front()->ReopenSameFile());
  EXPECT_EQ(OpenDescriptorCount(), descriptors + TFileList::kMaxIdle + 1);
  handlers.clear();
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(DiskFileTest, LocksWithinTheProcess) {
  TFileHandler a, b;
  Prepare(&a, "L.DAT");
  Prepare(&b, "L.DAT");
  a.CreateNewFile();
  a.CloseFile();
  a.OpenFile();
  b.OpenFile();
  const int64_t base = 4000000000LL;
  EXPECT_TRUE(a.LockRegion(base, 10));
  EXPECT_FALSE(a.LockRegion(base, 10));     // the same handle
  EXPECT_FALSE(b.LockRegion(base + 9, 5));  // the other handle, overlapping the end
  EXPECT_FALSE(b.LockRegion(base - 5, 6));  // overlapping the start
  EXPECT_TRUE(b.LockRegion(base + 10, 5));  // adjacent
  EXPECT_FALSE(a.UnlockRegion(base, 5));    // not the exact range
  EXPECT_TRUE(a.UnlockRegion(base, 10));
  EXPECT_FALSE(a.UnlockRegion(base, 10));  // already released
  EXPECT_TRUE(b.LockRegion(base, 10));
  EXPECT_FALSE(a.LockRegion(base, 0));  // empty ranges lock nothing
  EXPECT_FALSE(a.LockRegion(-1, 1));
}

TEST_F(DiskFileTest, AccessBracketsAreReentrant) {
  TFileHandler h;
  Prepare(&h, "BA.DAT");
  h.CreateNewFile();
  h.BeginAccess();
  h.BeginAccess();
  h.SeekTo(0, 0);
  h.WriteData("x", 1);
  h.EndAccess();
  h.EndAccess();
  EXPECT_EQ(h.GetFileSize(), 1);
}

TEST(OsErrorTest, ErrnoValuesMapToEngineCodes) {
  struct Case {
    int os, code;
  };
  const Case cases[] = {{ENOENT, 11010}, {EACCES, 11013}, {EPERM, 11013},  {EWOULDBLOCK, 11013},
                        {EMFILE, 11012}, {EBADF, 11014},  {ENOMEM, 11016}, {EXDEV, 11025},
                        {EEXIST, 11047}, {EIO, 11047},    {ENOSPC, 11047}};
  for (const Case& c : cases) EXPECT_EQ(MapOsError(c.os), c.code) << c.os;
}

}  // namespace
}  // namespace ficha
