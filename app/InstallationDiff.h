// What a run changed in an installation: two states of one installation
// (its program directory before and after) compared table by table, file by
// file and key by key. A dry run prints it as the preview of a real run.
//
// Rows are matched by their row identifier (the engine's number of a record,
// never reused in its table): a row of the same identifier whose values
// differ is changed, one only after is added, one only before is removed.
// Area codes are read from PREFIXO.PRE_PREFIX and TELEFONE.TLF_NUMERO ("0"
// and two digits; a phone number without a leading "0" is a local number,
// of the area code [Localidade] DDD of the INI before).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ficha {

struct TTableChanges {
  std::string table;
  int64_t added = 0;
  int64_t changed = 0;
  int64_t removed = 0;
};

struct TAreaChanges {
  std::string area;  // two digits
  int64_t prefixes_added = 0;
  int64_t prefixes_removed = 0;
  int64_t phones_added = 0;
  int64_t phones_removed = 0;
};

struct TInstallationDiff {
  std::vector<TTableChanges> tables;       // tables with a change, by name
  std::vector<TAreaChanges> areas;         // area codes with a change, in order
  std::vector<std::string> files_written;  // DADOS files other than tables
  std::vector<std::string> files_removed;
  std::vector<std::string> ini_changes;  // "[Section] Key: old -> new"
  bool Empty() const;
};

// Compares the installations in before_dir and after_dir (program
// directories). Tables are opened shared through the default session. When
// before_dir is a safety copy, only the tables and files it holds are
// compared (with KOLBAR.INI).
TInstallationDiff CompareInstallations(const std::string& before_dir, const std::string& after_dir);

// The comparison as log lines (Windows-1252), one per table, area code,
// file and INI key.
std::vector<std::string> DiffLines(const TInstallationDiff& diff);

}  // namespace ficha
