#include "app/SafetyCopy.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/EngineError.h"
#include "components/FichaTb.h"
#include "lib/file/OsPath.h"
#include "lib/literal/DateTimeValue.h"

namespace ficha {
namespace {

namespace fs = std::filesystem;

constexpr char kManifest[] = "COPY.TXT";
constexpr char kIni[] = "KOLBAR.INI";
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

// The file at path, replaced by a copy of source without ever being half
// written: the copy goes to a temporary name first.
void ReplaceFile(const fs::path& source, const fs::path& path) {
  const fs::path temporary = path.string() + ".restoring";
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary);
    throw EDatabaseError("Cannot write '" + path.string() + "': " + ec.message());
  }
}

void CopyFile(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::none, ec);
  if (ec) {
    throw EDatabaseError("Cannot copy '" + source.string() + "' to '" + target.string() +
                         "': " + ec.message());
  }
}

TFichaTable* NewTable(TComponent* owner, const fs::path& data_dir, const std::string& table) {
  return NewInstallationTable(owner, data_dir.string(), table);
}

}  // namespace

std::string InstallationPath(const std::string& dir) {
  std::string path = ToOsPath(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

TFichaTable* NewInstallationTable(TComponent* owner, const std::string& data_dir,
                                  const std::string& table) {
  auto* t = new TFichaTable(owner);
  t->SetSessionName("");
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
  std::snprintf(name, sizeof name, "insere9-%04d%02d%02d-%02d%02d%02d", y, mo, d, h, mi, s);
  return name;
}

std::vector<std::string> InstallationTables(const std::string& program_dir) {
  std::vector<std::string> tables;
  for (const std::string& name : FindFiles((OsDir(program_dir) / "DADOS" / "*.DAT").string())) {
    tables.push_back(name.substr(0, name.size() - 4));
  }
  return tables;
}

std::string MakeSafetyCopy(const std::string& program_dir, const std::vector<std::string>& tables,
                           const std::string& copy_dir) {
  const fs::path program = OsDir(program_dir);
  const fs::path data = program / "DADOS";
  const fs::path copy = OsDir(copy_dir);
  if (fs::exists(copy))
    throw EDatabaseError("The safety copy '" + copy.string() + "' exists already");
  std::error_code ec;
  fs::create_directories(copy / "DADOS", ec);
  if (ec) throw EDatabaseError("Cannot create '" + copy.string() + "': " + ec.message());

  std::ostringstream manifest;
  const std::vector<std::string> ini = FindFiles((program / kIni).string());
  if (ini.empty()) {
    manifest << "-" << kIni << "\n";
  } else {
    CopyFile(program / ini.front(), copy / kIni);
  }
  TComponent owner(nullptr);
  for (const std::string& table : tables) {
    const std::vector<std::string> files = TableFiles(data, table);
    if (files.empty() || !OsFileExists((data / (table + ".DAT")).string())) {
      manifest << "-" << table << "\n";
      continue;
    }
    // The read lock keeps every writer out while the files are copied.
    TFichaTable* t = NewTable(&owner, data, table);
    t->Open();
    t->LockTable(TLockType::ltReadLock);
    for (const std::string& file : TableFiles(data, table))
      CopyFile(data / file, copy / "DADOS" / file);
    t->UnlockTable(TLockType::ltReadLock);
    t->Close();
    delete t;
    manifest << table << "\n";
  }
  std::ofstream(copy / kManifest, std::ios::binary) << manifest.str();
  return copy_dir;
}

void RestoreSafetyCopy(const std::string& program_dir, const std::string& copy_dir) {
  const fs::path program = OsDir(program_dir);
  const fs::path data = program / "DADOS";
  const fs::path copy = OsDir(copy_dir);
  std::ifstream in(copy / kManifest, std::ios::binary);
  if (!in)
    throw EDatabaseError("'" + copy.string() + "' is not a safety copy (no " + kManifest + ")");
  std::vector<std::string> present, absent;
  bool ini_absent = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line == std::string("-") + kIni) {
      ini_absent = true;
    } else if (line[0] == '-') {
      absent.push_back(line.substr(1));
    } else {
      present.push_back(line);
    }
  }

  // Every table that will be replaced or removed must be free: held
  // exclusively here until the check is complete, so a refusal changes
  // nothing.
  {
    TComponent owner(nullptr);
    std::vector<std::string> all = present;
    all.insert(all.end(), absent.begin(), absent.end());
    for (const std::string& table : all) {
      if (!OsFileExists((data / (table + ".DAT")).string())) continue;
      TFichaTable* t = NewTable(&owner, data, table);
      t->SetExclusive(true);
      try {
        t->Open();
      } catch (const EDatabaseError& e) {
        throw EDatabaseError("Restore refused, nothing was changed: the table " + table +
                             " is in use (" + e.Message() + ")");
      }
    }
  }

  for (const std::string& table : present) {
    const std::vector<std::string> saved = TableFiles(copy / "DADOS", table);
    // Files the run added to the table (a blob file) go.
    for (const std::string& file : TableFiles(data, table)) {
      bool kept = false;
      for (const std::string& s : saved)
        kept = kept || fs::path(s).extension() == fs::path(file).extension();
      if (!kept) fs::remove(data / file);
    }
    for (const std::string& file : saved) {
      const std::vector<std::string> existing = FindFiles((data / file).string());
      ReplaceFile(copy / "DADOS" / file, data / (existing.empty() ? file : existing.front()));
    }
  }
  for (const std::string& table : absent) {
    for (const std::string& file : TableFiles(data, table)) fs::remove(data / file);
  }
  const std::vector<std::string> ini = FindFiles((program / kIni).string());
  if (ini_absent) {
    if (!ini.empty()) fs::remove(program / ini.front());
  } else {
    ReplaceFile(copy / kIni, program / (ini.empty() ? std::string(kIni) : ini.front()));
  }
}

}  // namespace ficha
