/*
 * Copies, lists and puts back the parts of an installation that a run may change: KOLBAR.INI and
 * table files under DADOS. MakeSafetyCopy and CopyInstallation copy each table under its read lock
 * through a TCopyBatch, which flushes every copy to the device before returning. A safety copy
 * also records in COPY.TXT which tables, patterns and files it holds and which were absent.
 * ReadSafetyCopy parses that record. RestoreSafetyCopy then checks that every affected table opens
 * exclusively before it replaces, removes and puts back files through temporary names.
 */
#include "app/SafetyCopy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "app/DirectoryListing.h"
#include "common/EngineError.h"
#include "components/FichaTb.h"
#include "lib/file/OsPath.h"
#include "lib/literal/DateTimeValue.h"

namespace ficha {
namespace {

namespace fs = std::filesystem;

constexpr char kManifest[] = "COPY.TXT";
constexpr char kIni[] = "KOLBAR.INI";
// A table's files carry these three extensions; a table need not have all of them.
const char* const kTableExtensions[] = {".DAT", ".IDX", ".BLB"};

fs::path OsDir(const std::string& dir) { return fs::path(InstallationPath(dir)); }

// The files of table in dir as they are spelt on disk.
std::vector<std::string> TableFiles(const fs::path& dir, const std::string& table) {
  std::vector<std::string> files;
  for (const char* ext : kTableExtensions) {
    for (const std::string& name : FindFiles((dir / (table + ext)).string())) files.push_back(name);
  }
  return files;
}

// ec is set from errno when either the open or the fsync fails; a successful fsync leaves ec as it
// was.
void Flush(const fs::path& file, std::error_code& ec) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) ec = std::error_code(errno, std::generic_category());
  if (fd >= 0) ::close(fd);
}

// Copies of files, flushed to the device together: a safety copy must
// outlive a power failure during the run. Each copy's writeback starts as
// soon as it is written, so that the device writes one file while the next
// is copied and the waits of the final flush overlap.
class TCopyBatch {
 public:
  TCopyBatch() = default;
  TCopyBatch(const TCopyBatch&) = delete;
  TCopyBatch& operator=(const TCopyBatch&) = delete;

  // Copies source to target, which must not exist.
  void Copy(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    // copy_options::none makes an existing target an error instead of overwriting it.
    fs::copy_file(source, target, fs::copy_options::none, ec);
    if (ec) Fail(source, target, ec);
    // A target that cannot be opened here is not yet an error: Flush opens it again later and
    // fails then.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      // Only a start: Flush waits for it and reports what failed.
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      ::close(fd);
    }
    // Each copy is kept with its source, so a failure found at flush time can still name both.
    copied_.emplace_back(source, target);
  }

  // Waits until every copy is on the device.
  void Flush() {
    for (const auto& [source, target] : copied_) {
      std::error_code ec;
      ficha::Flush(target, ec);
      if (ec) Fail(source, target, ec);
    }
    // Cleared only after every copy has flushed; the first failure throws before this line.
    copied_.clear();
  }

 private:
  [[noreturn]] static void Fail(const fs::path& source, const fs::path& target,
                                const std::error_code& ec) {
    throw EDatabaseError("Cannot copy '" + source.string() + "' to '" + target.string() +
                         "': " + ec.message());
  }

  std::vector<std::pair<fs::path, fs::path>> copied_;
};

// The file at path, replaced by a copy of source without ever being half
// written: the copy goes to a temporary name first.
void ReplaceFile(const fs::path& source, const fs::path& path) {
  // The temporary sits next to the target, so the rename replaces the target in one step on the
  // same file system. A temporary left by an earlier attempt is overwritten.
  const fs::path temporary = path.string() + ".restoring";
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) Flush(temporary, ec);
  if (!ec) fs::rename(temporary, path, ec);
  // On any failure the temporary is removed, and the file at path is left unchanged.
  if (ec) {
    fs::remove(temporary);
    throw EDatabaseError("Cannot write '" + path.string() + "': " + ec.message());
  }
}

// The saved file of copy_data back into data, over the file of that name
// as it is spelt there.
void PutBack(const fs::path& copy_data, const fs::path& data, const std::string& file) {
  // When data has no file of that name, the copy's own spelling is used, which creates the file.
  const std::vector<std::string> existing = FindFiles((data / file).string());
  ReplaceFile(copy_data / file, data / (existing.empty() ? file : existing.front()));
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    // The state is read after close, so a failed final write is caught.
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) Flush(path, ec);
  if (ec) throw EDatabaseError("Cannot write '" + path.string() + "': " + ec.message());
}

void SyncDirectory(const fs::path& dir) {
  // Makes new, removed or renamed entries of the directory durable. A directory that cannot be
  // opened, or a failing fsync, is ignored.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

TFichaTable* NewTable(TComponent* owner, const fs::path& data_dir, const std::string& table) {
  return NewInstallationTable(owner, data_dir.string(), table);
}

// Copies the files of table from data to target_data while the table's read
// lock keeps every writer out, so the copy is one consistent state.
void CopyTableLocked(const fs::path& data, const std::string& table, const fs::path& target_data,
                     TCopyBatch* copies) {
  TComponent owner(nullptr);
  TFichaTable* t = NewTable(&owner, data, table);
  t->Open();
  // The lock is taken after Open. The copies are only started while it is held; the batch's later
  // Flush makes them durable after the lock is gone.
  t->LockTable(TLockType::ltReadLock);
  for (const std::string& file : TableFiles(data, table))
    copies->Copy(data / file, target_data / file);
  t->UnlockTable(TLockType::ltReadLock);
  t->Close();
}

void CreateDirectories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw EDatabaseError("Cannot create '" + dir.string() + "': " + ec.message());
}

}  // namespace

std::string InstallationPath(const std::string& dir) {
  // Trailing slashes are stripped, but a lone "/" stays "/"; a path ending in "//" loses both
  // slashes.
  std::string path = ToOsPath(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

TFichaTable* NewInstallationTable(TComponent* owner, const std::string& data_dir,
                                  const std::string& table) {
  auto* t = new TFichaTable(owner);
  t->SetSessionName("");
  // The data directory gets its trailing "/" here; callers pass it without one.
  t->SetDatabaseName(data_dir + "/");
  t->SetTableName(table);
  return t;
}

std::string SafetyCopyName() {
  const LocalDateTime now = CurrentLocalDateTime();
  int y, mo, d, h, mi, s, ms;
  DecodeDate(now.day_number, &y, &mo, &d);
  DecodeTime(now.ms_of_day, &h, &mi, &s, &ms);
  char name[40];
  // The name has seconds resolution, so two copies made within the same second get the same name.
  // NewSafetyCopyDir tells them apart with a suffix.
  std::snprintf(name, sizeof name, "insere9-%04d%02d%02d-%02d%02d%02d", y, mo, d, h, mi, s);
  return name;
}

std::string NewTemporaryDirectory(const char* prefix) {
  const fs::path temp = fs::temp_directory_path();
  std::string pattern = (temp / prefix).string() + "-XXXXXX";
  // mkdtemp replaces the six X characters in place and creates the directory with owner-only
  // access; pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw EDatabaseError("Cannot create a temporary directory in " + temp.string());
  }
  return pattern;
}

std::string SafetyCopiesDir(const std::string& program_dir) {
  return InstallationPath(program_dir) + "/BACKUP";
}

std::string NewSafetyCopyDir(const std::string& program_dir) {
  const std::string base = SafetyCopiesDir(program_dir) + "/" + SafetyCopyName();
  std::string dir = base;
  // When base is taken, base-2 is tried, then base-3 and so on, and the first free name is
  // returned. Nothing is created here, so the name is only known to be free at the moment of the
  // check.
  for (int n = 2; fs::exists(dir); ++n) dir = base + "-" + std::to_string(n);
  return dir;
}

std::vector<std::string> InstallationTables(const std::string& program_dir) {
  std::vector<std::string> tables;
  for (const std::string& name : FindFiles((OsDir(program_dir) / "DADOS" / "*.DAT").string())) {
    // Files that IsOtherProgramsDataFile picks out are skipped. The last four characters, the
    // ".DAT" extension however it is spelt, are cut to give the table name.
    if (!IsOtherProgramsDataFile(name)) tables.push_back(name.substr(0, name.size() - 4));
  }
  return tables;
}

std::string MakeSafetyCopy(const std::string& program_dir, const std::vector<std::string>& tables,
                           const std::string& copy_dir,
                           const std::vector<std::string>& file_patterns) {
  const fs::path program = OsDir(program_dir);
  const fs::path data = program / "DADOS";
  const fs::path copy = OsDir(copy_dir);
  // An existing copy is refused before anything is created, so one copy is never written over
  // another.
  if (fs::exists(copy))
    throw EDatabaseError("The safety copy '" + copy.string() + "' exists already");
  CreateDirectories(copy / "DADOS");

  TCopyBatch copies;
  std::ostringstream manifest;
  const std::vector<std::string> ini = FindFiles((program / kIni).string());
  // A missing KOLBAR.INI is recorded, so a restore removes one that the run created.
  if (ini.empty()) {
    manifest << "-" << kIni << "\n";
  } else {
    copies.Copy(program / ini.front(), copy / kIni);
  }
  for (const std::string& table : tables) {
    // A table without a .DAT file is recorded as absent, so a restore deletes any files the run
    // created for it.
    if (!OsFileExists((data / (table + ".DAT")).string())) {
      manifest << "-" << table << "\n";
      continue;
    }
    CopyTableLocked(data, table, copy / "DADOS", &copies);
    manifest << table << "\n";
  }
  for (const std::string& pattern : file_patterns) {
    manifest << "*" << pattern << "\n";
    for (const std::string& file : FindFiles((data / pattern).string())) {
      copies.Copy(data / file, copy / "DADOS" / file);
      manifest << "=" << file << "\n";
    }
  }
  // The order matters: file data is flushed first, then the DADOS entries, and only then is the
  // manifest written and synced. A COPY.TXT on disk therefore means the copied files are there
  // too, and IsSafetyCopy looks only for that file.
  copies.Flush();
  SyncDirectory(copy / "DADOS");
  WriteFile(copy / kManifest, manifest.str());
  SyncDirectory(copy);
  return copy_dir;
}

bool IsSafetyCopy(const std::string& copy_dir) {
  return fs::is_regular_file(OsDir(copy_dir) / kManifest);
}

TSafetyCopyContents ReadSafetyCopy(const std::string& copy_dir) {
  const fs::path copy = OsDir(copy_dir);
  std::ifstream in(copy / kManifest, std::ios::binary);
  if (!in)
    throw EDatabaseError("'" + copy.string() + "' is not a safety copy (no " + kManifest + ")");
  TSafetyCopyContents contents;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // The first character gives the kind of line, and for a bare table line the whole line is the
    // name. "-KOLBAR.INI" is tested before the other "-" lines, so it is not taken for an absent
    // table.
    const std::string rest = line.substr(1);
    if (line == std::string("-") + kIni) {
      contents.ini_absent = true;
    } else if (line[0] == '-') {
      contents.absent_tables.push_back(rest);
    } else if (line[0] == '=') {
      contents.files.push_back(rest);
    } else if (line[0] == '*') {
      contents.file_patterns.push_back(rest);
    } else {
      contents.tables.push_back(line);
    }
  }
  return contents;
}

// Unlike MakeSafetyCopy, it writes no manifest and also copies the .SQL scripts, every table and
// every other regular file of DADOS.
void CopyInstallation(const std::string& program_dir, const std::string& target_dir) {
  const fs::path program = OsDir(program_dir);
  const fs::path data = program / "DADOS";
  const fs::path target = OsDir(target_dir);
  CreateDirectories(target);
  TCopyBatch copies;
  for (const std::string& ini : FindFiles((program / kIni).string())) {
    // Whatever the case of KOLBAR.INI on disk, the copy is named KOLBAR.INI.
    copies.Copy(program / ini, target / kIni);
  }
  for (const std::string& script : FindFiles((program / "*.SQL").string())) {
    if (fs::is_regular_file(program / script)) copies.Copy(program / script, target / script);
  }
  // Without its data directory the copy has none either: the run finds no
  // database there, as it would find none in the installation.
  if (!fs::is_directory(data)) {
    copies.Flush();
    return;
  }
  CreateDirectories(target / "DADOS");
  const std::vector<std::string> tables = InstallationTables(program_dir);
  for (const std::string& table : tables) CopyTableLocked(data, table, target / "DADOS", &copies);
  std::error_code ec;
  // Files already copied as part of a table are skipped. With ec, a DADOS that cannot be listed
  // simply adds no further files.
  for (const auto& e : fs::directory_iterator(data, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && !fs::exists(target / "DADOS" / name)) {
      copies.Copy(e.path(), target / "DADOS" / name);
    }
  }
  copies.Flush();
}

void RestoreSafetyCopy(const std::string& program_dir, const std::string& copy_dir) {
  const fs::path program = OsDir(program_dir);
  const fs::path data = program / "DADOS";
  const fs::path copy = OsDir(copy_dir);
  const TSafetyCopyContents contents = ReadSafetyCopy(copy_dir);

  // Every table that will be replaced or removed must be free: held
  // exclusively here until the check is complete, so a refusal changes
  // nothing.
  {
    TComponent owner(nullptr);
    std::vector<std::string> all = contents.tables;
    all.insert(all.end(), contents.absent_tables.begin(), contents.absent_tables.end());
    for (const std::string& table : all) {
      if (!OsFileExists((data / (table + ".DAT")).string())) continue;
      TFichaTable* t = NewTable(&owner, data, table);
      // Exclusive is set before Open, so an Open that fails because another program holds the
      // table becomes the refusal message.
      t->SetExclusive(true);
      try {
        t->Open();
      } catch (const EDatabaseError& e) {
        throw EDatabaseError("Restore refused, nothing was changed: the table " + table +
                             " is in use (" + e.Message() + ")");
      }
    }
  }

  for (const std::string& table : contents.tables) {
    const std::vector<std::string> saved = TableFiles(copy / "DADOS", table);
    // Files the run added to the table (a blob file) go.
    for (const std::string& file : TableFiles(data, table)) {
      bool kept = false;
      for (const std::string& s : saved)
        kept = kept || fs::path(s).extension() == fs::path(file).extension();
      if (!kept) fs::remove(data / file);
    }
    // Then each saved file replaces the current one under its on-disk spelling.
    for (const std::string& file : saved) PutBack(copy / "DADOS", data, file);
  }
  for (const std::string& table : contents.absent_tables) {
    for (const std::string& file : TableFiles(data, table)) fs::remove(data / file);
  }
  // Files of a saved pattern that the run wrote go; the saved ones return.
  for (const std::string& pattern : contents.file_patterns) {
    for (const std::string& file : FindFiles((data / pattern).string())) {
      // Names are compared exactly, case included, against the files the manifest listed.
      if (std::find(contents.files.begin(), contents.files.end(), file) == contents.files.end()) {
        fs::remove(data / file);
      }
    }
  }
  for (const std::string& file : contents.files) PutBack(copy / "DADOS", data, file);
  const std::vector<std::string> ini = FindFiles((program / kIni).string());
  // A KOLBAR.INI that was absent at copy time is removed now. Otherwise the saved one replaces the
  // current file, keeping its spelling on disk.
  if (contents.ini_absent) {
    if (!ini.empty()) fs::remove(program / ini.front());
  } else {
    ReplaceFile(copy / kIni, program / (ini.empty() ? std::string(kIni) : ini.front()));
  }
  // The entries of DADOS and of the program directory are synced last, after every removal and
  // rename.
  SyncDirectory(data);
  SyncDirectory(program);
}

}  // namespace ficha
