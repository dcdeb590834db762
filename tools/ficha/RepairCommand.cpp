// `ficha repair`: the index file rebuilt from the data file.
#include <ostream>
#include <string>

#include "common/EngineError.h"
#include "engine/check/ExaminedTable.h"
#include "engine/data/TableFileSet.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/TableMaintenance.h"
#include "lib/file/FileHandler.h"
#include "lib/lang/Cp1252.h"
#include "tools/ficha/Commands.h"
#include "tools/ficha/Ficha.h"

namespace ficha {

namespace {

// Opens each file of the table that exists exclusively and closes it again:
// a table another program has open is refused (11013) before anything is
// renamed or written.
void ProbeExclusive(TDataDirectory& database, const std::string& table) {
  // Only the data file is always opened; index and blob files are skipped when absent, since a
  // missing index file is a case the rebuild itself reports.
  for (std::string_view ext : {kDataFileExt, kIndexFileExt, kBlobFileExt}) {
    TFileHandler probe;
    probe.SetName(database.TableFileName(table, ext));
    probe.SetExclusive(true);
    if (ext != kDataFileExt && !probe.FileExists()) continue;
    // The file is closed straight after opening, so only the exclusive open matters here and the
    // rebuild can open the file itself.
    probe.OpenFile();
    probe.CloseFile();
  }
}

}  // namespace

// Rebuilds the index file of one table and reports what was rebuilt, kept and left out; any
// exception during the rebuild is rethrown after the message, and kFichaExitFailure is returned
// when definitions were lost or an index was left out.
int RunRepair(const std::string& directory, const std::string& table, const std::string& password,
              std::ostream& out, std::ostream& err) {
  const std::string name = BareTableName(table);
  const std::string shown = Cp1252ToUtf8(name);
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
    err << "ficha: " << shown << ": the index file could not be rebuilt; every file of the table "
        << "was left as it was\n";
    throw;
  }
  session.CloseDirectory(database);

  // With no readable header and no backup of either kind, the old index file is reported as
  // missing rather than unreadable.
  if (!report.header_readable && !report.backup_kept && !report.older_backup_kept) {
    out << shown << ": the index file was missing; a new one was built from the data file\n";
  } else if (!report.header_readable) {
    out << shown << ": the index file could not be read; a new one was built from the data file "
        << "without index definitions\n";
  } else {
    out << shown << ": index file rebuilt from the data file\n";
  }
  // The two backup cases are handled as alternatives: the second means the existing .IBK held more
  // definitions and was left untouched.
  if (report.backup_kept) {
    out << "  the old index file is kept as " << shown << ".IBK\n";
  } else if (report.older_backup_kept) {
    out << "  " << shown << ".IBK is kept as it was: it defines more indexes than the old index "
        << "file, which was dropped\n";
  }
  for (const std::string& index : report.indexes) {
    out << "  rebuilt "
        << (index.empty() ? "the primary index" : "index '" + Cp1252ToUtf8(index) + "'") << "\n";
  }
  if (report.text_index_rebuilt) out << "  rebuilt the text index\n";
  for (const TIndexLeftOut& left : report.left_out) {
    err << "ficha: " << shown << ": "
        << (left.index.empty() ? "the primary index" : "index '" + Cp1252ToUtf8(left.index) + "'")
        << " was not rebuilt: " << Cp1252ToUtf8(left.reason) << "\n";
  }
  // Said only when the header was read, since with an unreadable header an empty list tells
  // nothing about the table's indexes.
  if (report.indexes.empty() && report.left_out.empty() && report.header_readable)
    out << "  the table has no indexes\n";
  // This is a failure even when every listed index was rebuilt, because the definitions themselves
  // were lost and must be entered again.
  if (!report.header_readable && report.backup_kept) {
    err << "ficha: " << shown << ": the index definitions could not be read; define the indexes "
        << "again (the old index file is " << shown << ".IBK)\n";
    return kFichaExitFailure;
  }
  if (!report.left_out.empty()) {
    err << "ficha: " << shown << ": " << report.left_out.size()
        << (report.left_out.size() == 1 ? " index was" : " indexes were")
        << " left out; their definitions stay in " << shown << ".IBK\n";
    return kFichaExitFailure;
  }
  return kFichaExitOk;
}

}  // namespace ficha
