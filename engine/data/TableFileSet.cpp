// Names and whole-set operations of a table's files.
#include "engine/data/TableFileSet.h"

#include "common/AsciiCase.h"
#include "common/EngineError.h"
#include "lib/file/FileList.h"
#include "lib/file/OsError.h"

namespace ficha {
namespace {

// Bytes are compared unsigned, so a byte above 127 is not treated as blank; spaces and every
// control character are.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// Raises a file-layer result for the named file, with the OS error it kept.
void Check(int result, const std::string& file_name) {
  // Non-negative results are success; only a negative file-layer result is raised.
  if (result >= 0) return;
  RestoreOsError();
  RaiseEngineError(result, file_name);
}

// This order is the order RenameTableFileSet renames in: data, then index, then blob.
constexpr std::string_view kSetExtensions[] = {kDataFileExt, kIndexFileExt, kBlobFileExt};

}  // namespace

std::string WithTableExtension(std::string_view name, std::string_view ext) {
  std::string_view trimmed = Trim(name);
  // The size check keeps substr in range for names shorter than the extension: "T.dat" becomes
  // "T", then "T.IDX"; "T.OLD" is kept whole.
  if (trimmed.size() >= kDataFileExt.size() &&
      EqualIgnoringAsciiCase(trimmed.substr(trimmed.size() - kDataFileExt.size()), kDataFileExt)) {
    trimmed.remove_suffix(kDataFileExt.size());
  }
  std::string out(trimmed);
  out.append(ext);
  return out;
}

std::string TableFileName(std::string_view directory, std::string_view table_name,
                          std::string_view ext) {
  std::string out(directory);
  out += WithTableExtension(table_name, ext);
  return out;
}

// An extension with no backup counterpart, such as ".IRB", comes back unchanged.
std::string_view BackupExtension(std::string_view ext) {
  if (EqualIgnoringAsciiCase(ext, kDataFileExt)) return kDataBackupExt;
  if (EqualIgnoringAsciiCase(ext, kIndexFileExt)) return kIndexBackupExt;
  if (EqualIgnoringAsciiCase(ext, kBlobFileExt)) return kBlobBackupExt;
  return ext;
}

// A new name that already says where it goes (a drive or a path; "/" counts
// as a separator as on this platform) is used as given.
std::string RenamedTableFileName(std::string_view directory, std::string_view new_name,
                                 bool in_memory, std::string_view ext, bool to_backup) {
  // For example "C:\X" or "sub/X" is used as is, while "X" becomes directory + "X"; an in-memory
  // table never gets the directory.
  bool as_given =
      new_name.empty() || in_memory || new_name.find_first_of(":\\/") != std::string_view::npos;
  std::string base =
      as_given ? std::string(new_name) : std::string(directory) + std::string(new_name);
  return WithTableExtension(base, to_backup ? BackupExtension(ext) : ext);
}

void DeleteTableFileSet(std::string_view directory, std::string_view table_name, bool in_memory) {
  TFileList& list = FileList();
  std::string data = TableFileName(directory, table_name, kDataFileExt);
  // The data file is deleted without an existence check, so a missing data file raises its error
  // before the other files are touched.
  Check(list.Delete(data, in_memory), data);
  for (std::string_view ext : {kIndexFileExt, kBlobFileExt}) {
    std::string name = TableFileName(directory, table_name, ext);
    if (list.Exists(name, in_memory)) Check(list.Delete(name, in_memory), name);
  }
}

void RenameTableFileSet(std::string_view directory, std::string_view table_name,
                        std::string_view new_name, bool in_memory, bool to_backup) {
  TFileList& list = FileList();
  for (std::string_view ext : kSetExtensions) {
    std::string source = TableFileName(directory, table_name, ext);
    std::string target = RenamedTableFileName(directory, new_name, in_memory, ext, to_backup);
    // Deleting an old backup first lets the rename succeed when a backup from an earlier run is
    // still there.
    if (to_backup && list.Exists(target, in_memory)) Check(list.Delete(target, in_memory), target);
    // A missing index or blob file is skipped.
    if (list.Exists(source, in_memory)) Check(list.Rename(source, in_memory, target), source);
  }
}

}  // namespace ficha
