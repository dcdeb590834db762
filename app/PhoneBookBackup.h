// The phone-book backup file DADOS\AGENDA9<area code>.CSV: one line per
// phone-book entry that received a nine-digit copy, in the order the
// entries were read, so that the removal of the eight-digit entries later
// knows which to delete. Each line is TLF_CODIGO;AGE_CODIGO;TLF_NUMERO;
// TLF_TIPO;TLF_PREF of the old entry in the fields' text forms (null as
// empty text, the number as stored), without quoting, ending in CR LF;
// no header line. Windows-1252, as the tables.
#pragma once

#include <string>
#include <vector>

namespace ficha {

// One phone-book entry as its fields read as text.
struct TPhoneBookEntry {
  std::string codigo;   // TLF_CODIGO
  std::string contato;  // AGE_CODIGO
  std::string numero;   // TLF_NUMERO, untrimmed
  std::string tipo;     // TLF_TIPO
  std::string pref;     // TLF_PREF
};

// The entry's line, without its line end.
std::string BackupLine(const TPhoneBookEntry& entry);

// DirPrograma + "DADOS\AGENDA9" + ddd + ".CSV".
std::string BackupFileName(const std::string& ddd);

// Writes the lines as the whole file, replacing any file of that name: the
// bytes go to a temporary file beside it, are flushed to the device, and
// the temporary file is then renamed over the name, so that the file is
// either the old one or complete. Raises Exception "Cannot create file
// <path>" when that fails (the old file then stays as it was).
void WriteBackupFile(const std::string& file_name, const std::vector<std::string>& lines);

// The file's lines without their ends (CR LF, LF or CR; a final line end
// starts no further line). Raises Exception "Cannot open file <path>" when
// it cannot be read.
std::vector<std::string> ReadBackupFile(const std::string& file_name);

// Raises Exception "Cannot delete file <path>" when the file stays.
void DeleteBackupFile(const std::string& file_name);

}  // namespace ficha
