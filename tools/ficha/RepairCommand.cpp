// `ficha repair`: the index file rebuilt from the data file.
#include <ostream>
#include <string>

#include "common/EngineError.h"
#include "engine/data/TableFileSet.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/TableMaintenance.h"
#include "lib/file/FileHandler.h"
#include "lib/lang/Cp1252.h"
#include "tools/ficha/Commands.h"
#include "tools/ficha/Ficha.h"
#include "tools/ficha/ToolTable.h"

namespace ficha {

namespace {

// Opens each file of the table that exists exclusively and closes it again:
// a table another program has open is refused (11013) before anything is
// renamed or written.
void ProbeExclusive(TDataDirectory& database, const std::string& table) {
  for (std::string_view ext : {kDataFileExt, kIndexFileExt, kBlobFileExt}) {
    TFileHandler probe;
    probe.SetName(database.TableFileName(table, ext));
    probe.SetExclusive(true);
    if (ext != kDataFileExt && !probe.FileExists()) continue;
    probe.OpenFile();
    probe.CloseFile();
  }
}

}  // namespace

int RunRepair(const std::string& directory, const std::string& table, const std::string& password,
              std::ostream& out, std::ostream& /*err*/) {
  const std::string name = BareTableName(table);
  TDataSession session;
  if (!password.empty()) session.AddPassword(password);
  TDataDirectory* database = session.OpenDirectory("", directory);
  TIndexRebuildReport report;
  try {
    ProbeExclusive(*database, name);
    TDataCursor cursor(database);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    report = RebuildIndexFileSet(cursor);
  } catch (...) {
    session.CloseDirectory(database);
    throw;
  }
  session.CloseDirectory(database);

  const std::string shown = Cp1252ToUtf8(name);
  if (!report.backup_kept) {
    out << shown << ": the index file was missing; a new one was built from the data file\n";
  } else if (!report.header_readable) {
    out << shown << ": the index file could not be read (kept as " << shown
        << ".IBK); a new one was built from the data file without index definitions\n";
  } else {
    out << shown << ": index file rebuilt from the data file (the old one is kept as " << shown
        << ".IBK)\n";
  }
  for (const std::string& index : report.indexes) {
    out << "  rebuilt "
        << (index.empty() ? "the primary index" : "index '" + Cp1252ToUtf8(index) + "'") << "\n";
  }
  if (report.indexes.empty()) out << "  the table has no indexes; define them again\n";
  if (report.text_index_rebuilt) out << "  rebuilt the text index\n";
  return kFichaExitOk;
}

}  // namespace ficha
