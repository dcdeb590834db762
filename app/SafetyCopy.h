// Safety copies of an installation: the table files a run is about to
// change, and KOLBAR.INI, copied into BACKUP/insere9-yyyymmdd-hhmmss/ of the
// program directory before the first change, and put back on request.
//
// Layout of a copy directory:
//   KOLBAR.INI          the INI file as it was (absent when there was none)
//   DADOS/NAME.DAT ...  the data, index and blob files of each table copied
//   COPY.TXT            one line per table: "NAME" for a table whose files
//                       are in DADOS/, "-NAME" for a table that did not
//                       exist (restoring deletes what the run created), and
//                       "-KOLBAR.INI" when there was no INI file. Lines end
//                       in LF; names are as the tables' files spell them.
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

// "insere9-yyyymmdd-hhmmss" of the local time now.
std::string SafetyCopyName();

// Copies KOLBAR.INI of program_dir (ending in "\" or "/") and the files of
// tables (names without extension; those without a data file are recorded
// as absent) from program_dir + "DADOS" into copy_dir, which must not exist
// yet and is created. Returns copy_dir.
std::string MakeSafetyCopy(const std::string& program_dir, const std::vector<std::string>& tables,
                           const std::string& copy_dir);

// The tables of the data directory program_dir + "DADOS": the names of
// its .DAT files without the extension, in listing order.
std::vector<std::string> InstallationTables(const std::string& program_dir);

// Puts the copy in copy_dir back into program_dir. Refused (EDatabaseError,
// nothing changed) when copy_dir holds no COPY.TXT or a table of it is open
// in another program.
void RestoreSafetyCopy(const std::string& program_dir, const std::string& copy_dir);

}  // namespace ficha
