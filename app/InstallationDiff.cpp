/*
 * Builds a TInstallationDiff from two program directories and renders it as log lines.
 * CompareInstallations reads every compared table of both sides fully into TRows maps keyed by row
 * identifier and counts added, changed and removed rows. For PREFIXO and TELEFONE it also tallies
 * those additions and removals per area code through AreaOf. It then compares the DADOS files that
 * are not tables byte for byte, and the KOLBAR.INI pairs that IniValues flattens into "[Section]
 * Key" strings. A safety copy as before_dir narrows tables and files to what it lists. DiffLines
 * only formats a finished diff.
 */
#include "app/InstallationDiff.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "app/IniFile.h"
#include "app/SafetyCopy.h"
#include "common/AsciiCase.h"
#include "components/FichaTb.h"
#include "components/NameCompare.h"
#include "lib/file/OsPath.h"

namespace ficha {
namespace {

namespace fs = std::filesystem;

// A table's field names and rows (row identifier -> the values of its
// fields), read in one pass.
struct TRows {
  // Field names in table order; each row's values below are in this same order.
  std::vector<std::string> fields;
  std::map<int32_t, std::vector<std::string>> rows;
};

fs::path OsDir(const std::string& dir) { return fs::path(InstallationPath(dir)); }

// A table without its .DAT file on this side reads as no fields and no rows, so all of the other
// side's rows count as added or removed. Values are each field's text form, so a changed row is
// one whose texts differ.
TRows ReadRows(const fs::path& data_dir, const std::string& table) {
  TRows result;
  if (!OsFileExists((data_dir / (table + ".DAT")).string())) return result;
  TComponent owner(nullptr);
  TFichaTable* t = NewInstallationTable(&owner, data_dir.string(), table);
  t->Open();
  for (int i = 0; i < t->FieldCount(); ++i) result.fields.push_back(t->Fields(i)->FieldName());
  for (; !t->Eof(); t->Next()) {
    // Indexing creates the row's entry; its identifier is the only key used to match it against
    // the other side.
    std::vector<std::string>& values = result.rows[t->RowIdentifier()];
    for (int i = 0; i < t->FieldCount(); ++i) values.push_back(t->Fields(i)->AsString());
  }
  t->Close();
  return result;
}

// The position of field among the fields, names compared as the engine
// compares them (-1 when there is none).
int FieldIndex(const std::vector<std::string>& fields, const std::string& field) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (EqualIgnoringAsciiCase(fields[i], field)) return static_cast<int>(i);
  }
  return -1;
}

// Strips only spaces; tabs and other blanks stay.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// The area code of a prefix or number ("" when it has none).
std::string AreaOf(const std::string& value, const std::string& local_area) {
  const std::string t = Trim(value);
  if (t.empty()) return "";
  // A value not starting with "0" is local and takes the area of the INI before. Otherwise the two
  // characters after the "0" are the area: "04832221111" gives "48", while "0" or "04" are too
  // short and give "".
  if (t[0] != '0') return local_area;
  return t.size() >= 3 ? t.substr(1, 2) : "";
}

// The lines "[Section] Key=Value" of an INI text, sections and keys as
// written.
std::map<std::string, std::string> IniValues(const fs::path& file) {
  // Keys keep their section and key case, so a case-only change shows as one key gone and one
  // added. A later duplicate overwrites an earlier one, lines before any section fall under "[]",
  // and a missing file gives an empty map.
  std::map<std::string, std::string> values;
  std::ifstream in(file, std::ios::binary);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    // getline leaves the CR of a CR LF line end; it is stripped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      section = t.substr(1, t.size() - 2);
    } else if (const size_t eq = t.find('='); eq != std::string::npos) {
      values["[" + section + "] " + Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
    }
  }
  return values;
}

// A missing or unreadable file reads as empty text.
std::string FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// These extensions belong to tables, which are compared row by row instead of byte for byte.
bool IsTableFile(const std::string& name) {
  const std::string ext = fs::path(name).extension().string();
  return EqualIgnoringAsciiCase(ext, ".DAT") || EqualIgnoringAsciiCase(ext, ".IDX") ||
         EqualIgnoringAsciiCase(ext, ".BLB");
}

}  // namespace

bool TInstallationDiff::Empty() const {
  return tables.empty() && files_written.empty() && files_removed.empty() && ini_changes.empty();
}

TInstallationDiff CompareInstallations(const std::string& before_dir,
                                       const std::string& after_dir) {
  TInstallationDiff diff;
  const fs::path before = OsDir(before_dir), after = OsDir(after_dir);
  const fs::path before_data = before / "DADOS", after_data = after / "DADOS";
  // The local area comes from the INI before the run. A missing key falls back to a fixed default,
  // and a three-character value starting with "0" loses the "0", so "048" becomes "48", the form
  // AreaOf returns.
  std::string local = IniValues(before / "KOLBAR.INI")["[Localidade] DDD"];
  if (local.empty()) local = "048";
  const std::string local_area = local.size() == 3 && local[0] == '0' ? local.substr(1) : local;

  // A safety copy holds only what the run was to change: that is compared.
  std::optional<TSafetyCopyContents> scope;
  // With a safety copy, the tables of both its lists are compared and the directory listings are
  // not used.
  if (IsSafetyCopy(before_dir)) scope = ReadSafetyCopy(before_dir);
  // A std::set, so tables are visited, and diff.tables filled, in name order, each once even when
  // both sides have it.
  std::set<std::string> tables;
  if (scope) {
    tables.insert(scope->tables.begin(), scope->tables.end());
    tables.insert(scope->absent_tables.begin(), scope->absent_tables.end());
  } else {
    for (const std::string& t : InstallationTables(before_dir)) tables.insert(t);
    for (const std::string& t : InstallationTables(after_dir)) tables.insert(t);
  }
  std::map<std::string, TAreaChanges> areas;
  for (const std::string& table : tables) {
    const TRows old_table = ReadRows(before_data, table);
    const TRows new_table = ReadRows(after_data, table);
    const auto& old_rows = old_table.rows;
    const auto& new_rows = new_table.rows;
    TTableChanges changes{table};
    // The column whose values name an area code, in tables that have one.
    int area_field = -1;
    bool phones = false;
    if (table == "PREFIXO" || table == "TELEFONE") {
      phones = table == "TELEFONE";
      // The column is looked up on the after side, unless that table has no file there; then the
      // before side is used.
      const TRows& named = new_table.fields.empty() ? old_table : new_table;
      area_field = FieldIndex(named.fields, phones ? "TLF_NUMERO" : "PRE_PREFIX");
    }
    auto count_area = [&](const std::vector<std::string>& row, bool added) {
      // Skipped when the table lacks the column or a row is shorter than the column's position.
      if (area_field < 0 || area_field >= static_cast<int>(row.size())) return;
      const std::string area = AreaOf(row[static_cast<size_t>(area_field)], local_area);
      if (area.empty()) return;
      TAreaChanges& a = areas[area];
      a.area = area;
      (phones ? (added ? a.phones_added : a.phones_removed)
              : (added ? a.prefixes_added : a.prefixes_removed))++;
    };
    // Rows are matched by identifier alone. A row whose values differ in any field counts as
    // changed, and only added and removed rows count toward the area totals.
    for (const auto& [id, row] : new_rows) {
      const auto old = old_rows.find(id);
      if (old == old_rows.end()) {
        ++changes.added;
        count_area(row, true);
      } else if (old->second != row) {
        ++changes.changed;
      }
    }
    for (const auto& [id, row] : old_rows) {
      if (new_rows.count(id) == 0) {
        ++changes.removed;
        count_area(row, false);
      }
    }
    // Tables without any change are left out of the diff.
    if (changes.added + changes.changed + changes.removed > 0) diff.tables.push_back(changes);
  }
  // The map keeps area codes ordered as strings, so diff.areas follows that order.
  for (const auto& [area, changes] : areas) diff.areas.push_back(changes);

  std::set<std::string> files;
  for (const fs::path& dir : {before_data, after_data}) {
    if (scope) {
      for (const std::string& pattern : scope->file_patterns) {
        // Each pattern is searched in both data directories, so a file present on only one side
        // still enters the set.
        for (const std::string& name : FindFiles((dir / pattern).string())) files.insert(name);
      }
      continue;
    }
    std::error_code ec;
    // The error_code form ends the loop instead of throwing when a data directory is missing.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && !IsTableFile(name)) files.insert(name);
    }
  }
  for (const std::string& name : files) {
    const bool in_before = fs::exists(before_data / name), in_after = fs::exists(after_data / name);
    // A file absent after is removed. One present after is written when it is new or its bytes
    // differ; identical files give no entry.
    if (!in_after) {
      diff.files_removed.push_back("DADOS\\" + name);
    } else if (!in_before || FileBytes(before_data / name) != FileBytes(after_data / name)) {
      diff.files_written.push_back("DADOS\\" + name);
    }
  }

  const auto old_ini = IniValues(before / "KOLBAR.INI");
  const auto new_ini = IniValues(after / "KOLBAR.INI");
  std::set<std::string> keys;
  for (const auto& [key, value] : old_ini) keys.insert(key);
  for (const auto& [key, value] : new_ini) keys.insert(key);
  for (const std::string& key : keys) {
    const auto o = old_ini.find(key), n = new_ini.find(key);
    // A key missing on one side shows the fixed marker text as its value, so an addition or
    // removal reads as a change.
    const std::string ov = o == old_ini.end() ? "(nenhum)" : o->second;
    const std::string nv = n == new_ini.end() ? "(nenhum)" : n->second;
    if (ov != nv) diff.ini_changes.push_back(key + ": " + ov + " -> " + nv);
  }
  return diff;
}

std::vector<std::string> DiffLines(const TInstallationDiff& diff) {
  std::vector<std::string> lines;
  // An empty diff still gives one line, so the log always shows the outcome of the comparison.
  if (diff.Empty()) {
    lines.push_back("Nenhuma altera\xE7\xE3o");
    return lines;
  }
  for (const TTableChanges& t : diff.tables) {
    // The literals are split after each \xED escape because a hex escape would otherwise swallow
    // the following hex digits, such as the "da" of the next word.
    lines.push_back("Tabela " + t.table + ": " + std::to_string(t.added) +
                    " inclu\xED"
                    "das, " +
                    std::to_string(t.changed) + " alteradas, " + std::to_string(t.removed) +
                    " exclu\xED"
                    "das");
  }
  for (const TAreaChanges& a : diff.areas) {
    lines.push_back("DDD " + a.area + ": prefixos " + std::to_string(a.prefixes_added) +
                    " inclu\xED"
                    "dos, " +
                    std::to_string(a.prefixes_removed) +
                    " exclu\xED"
                    "dos; " +
                    "telefones " + std::to_string(a.phones_added) +
                    " inclu\xED"
                    "dos, " +
                    std::to_string(a.phones_removed) +
                    " exclu\xED"
                    "dos");
  }
  // Files written come before removed ones, and INI changes come last, each in the order the diff
  // holds them.
  for (const std::string& f : diff.files_written) lines.push_back("Arquivo gravado: " + f);
  for (const std::string& f : diff.files_removed)
    lines.push_back(
        "Arquivo exclu\xED"
        "do: " +
        f);
  for (const std::string& k : diff.ini_changes) lines.push_back("KOLBAR.INI " + k);
  return lines;
}

}  // namespace ficha
