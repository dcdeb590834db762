// Safety copies of an installation: the table files a run is about to
// change, the phone-book backup files and KOLBAR.INI, copied into
// BACKUP/insere9-yyyymmdd-hhmmss/ of the program directory before the first
// change, and put back on request. Also the private copy of a whole
// installation that a dry run works on.
//
// Layout of a copy directory:
//   KOLBAR.INI          the INI file as it was (absent when there was none)
//   DADOS/NAME.DAT ...  the data, index and blob files of each table copied,
//                       and the other DADOS files saved
//   COPY.TXT            written last, so a copy without it is incomplete.
//                       One line per entry, ending in LF:
//                         "NAME"   a table whose files are in DADOS/
//                         "-NAME"  a table that did not exist (restoring
//                                  deletes what the run created)
//                         "=FILE"  another file of DADOS, saved in DADOS/
//                         "*PAT"   the copy holds every file of DADOS that
//                                  matched the pattern PAT ("=" lines);
//                                  restoring deletes the others
//                         "-KOLBAR.INI"  there was no INI file
//                       Names are as the files spell them.
// Every file of a copy is flushed to the device before COPY.TXT is written.
//
// A table is copied while this process holds its read lock, opened shared
// through the default session as any program of the system opens it: no
// program writes it during the copy, so the copy is one consistent state. A
// restore first opens every table of the copy exclusively; if another
// program has one open, nothing is changed and the restore fails naming the
// table. Each file is put back under a temporary name and renamed over the
// original, so a file is never left half written.
//
// Errors are EDatabaseError (engine errors as EFichaEngineError) with the
// table or file named; paths in messages are the platform's.
#pragma once

#include <string>
#include <vector>

namespace ficha {

class TComponent;
class TFichaTable;

// A directory given in the program's "\" form as the file system's path,
// without a trailing separator.
std::string InstallationPath(const std::string& dir);

// A table component (owned by owner) on table of the data directory
// data_dir, in the default session; closed.
TFichaTable* NewInstallationTable(TComponent* owner, const std::string& data_dir,
                                  const std::string& table);

// The phone-book backup files of DADOS, which a safety copy holds with the
// tables (the removal deletes them).
inline constexpr char kPhoneBookBackupFiles[] = "AGENDA9*.CSV";

// A new private directory (prefix + "-" + six random characters) in the
// system's temporary directory. Raises EDatabaseError when none can be made.
std::string NewTemporaryDirectory(const char* prefix);

// "insere9-yyyymmdd-hhmmss" of the local time now.
std::string SafetyCopyName();

// The directory of the safety copies: program_dir + "BACKUP" (the system's
// form of the path, no trailing separator).
std::string SafetyCopiesDir(const std::string& program_dir);

// A directory for a new safety copy: program_dir + "BACKUP/" + SafetyCopyName(),
// with "-2", "-3"... appended when that exists already. Not created.
std::string NewSafetyCopyDir(const std::string& program_dir);

// Copies KOLBAR.INI of program_dir (ending in "\" or "/"), the files of
// tables (names without extension; those without a data file are recorded
// as absent) and the files of DADOS matching each of file_patterns from
// program_dir + "DADOS" into copy_dir, which must not exist yet and is
// created. Returns copy_dir.
std::string MakeSafetyCopy(const std::string& program_dir, const std::vector<std::string>& tables,
                           const std::string& copy_dir,
                           const std::vector<std::string>& file_patterns = {kPhoneBookBackupFiles});

// The tables of the data directory program_dir + "DADOS": the names of
// its .DAT files without the extension, in listing order, leaving out the
// files of the system's other programs.
std::vector<std::string> InstallationTables(const std::string& program_dir);

// What a safety copy holds (see COPY.TXT above).
struct TSafetyCopyContents {
  std::vector<std::string> tables;
  std::vector<std::string> absent_tables;
  std::vector<std::string> files;
  std::vector<std::string> file_patterns;
  bool ini_absent = false;
};

// Whether copy_dir holds a complete safety copy (its COPY.TXT).
bool IsSafetyCopy(const std::string& copy_dir);
// The contents of the safety copy in copy_dir. Raises EDatabaseError when it
// is none.
TSafetyCopyContents ReadSafetyCopy(const std::string& copy_dir);

// Copies the whole installation in program_dir into target_dir (an empty
// directory): KOLBAR.INI, every file of DADOS and the SQL scripts of the
// program directory. Tables are copied under their read lock, as for a
// safety copy; a table that another program holds exclusively raises.
void CopyInstallation(const std::string& program_dir, const std::string& target_dir);

// Puts the copy in copy_dir back into program_dir. Refused (EDatabaseError,
// nothing changed) when copy_dir holds no COPY.TXT or a table of it is open
// in another program.
void RestoreSafetyCopy(const std::string& program_dir, const std::string& copy_dir);

}  // namespace ficha
