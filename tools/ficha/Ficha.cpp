/*
 * Entry point of the ficha tool. RunFicha hands `sql` to the SQL shell. For the other commands it
 * checks the command name, parses the options with ParseOptions, and runs info, dump, check or
 * repair against a TExaminedTable. info and check run under one read lock and buffer their report,
 * writing it once the lock is released; dump takes its locks itself. repair runs RunRepair and
 * then a check on a newly opened table, and prints both reports together. Argument errors end with
 * status 2 and the command's usage text; engine, examination and other standard exceptions become
 * one message on err and status 1.
 */
#include "tools/ficha/Ficha.h"

#include <exception>
#include <iostream>
#include <optional>
#include <sstream>

#include "common/EngineError.h"
#include "engine/check/ExaminedTable.h"
#include "engine/check/TableCheck.h"
#include "engine/data/TableFileSet.h"
#include "engine/session/DataSession.h"
#include "engine/session/JournalRecovery.h"
#include "engine/session/RollbackJournal.h"
#include "lib/file/OsPath.h"
#include "lib/lang/Cp1252.h"
#include "tools/ficha/Commands.h"
#include "tools/ficha/SqlShell.h"

namespace ficha {

namespace {

// Printed for help and after an unknown or missing command.
constexpr const char* kUsage =
    "Usage: ficha COMMAND DIR TABLE [OPTIONS]\n"
    "       ficha sql DIR [OPTIONS]\n"
    "Inspects, checks and repairs the files of a table (TABLE.DAT, TABLE.IDX,\n"
    "TABLE.BLB in DIR). info, dump and check open the table shared and read-only,\n"
    "read under the engine's read lock, and never write it.\n"
    "\n"
    "Commands:\n"
    "  info    the header, the field definitions and the indexes\n"
    "  dump    the active records, one per line\n"
    "  check   verify the structure of the files (exit 0 only when sound)\n"
    "  repair  rebuild the index file from the data file (opens the table\n"
    "          exclusively and writes it; the old index file is kept as .IBK)\n"
    "  sql     run SQL statements and dot commands against the tables of DIR:\n"
    "          ficha sql DIR [-c STATEMENT]... [-f SCRIPT]... [--csv] [--quiet]\n"
    "          [--continue]; interactive on a terminal\n"
    "\n"
    "Run 'ficha COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 engine error or problems found, 2 wrong arguments.\n";

constexpr const char* kInfoUsage =
    "Usage: ficha info DIR TABLE [--password TEXT]\n"
    "Shows the table header (version, counts, record size, language, sort,\n"
    "description, user version, blob block size, last row identifier), the field\n"
    "definitions and the index slots (fields, flags, key size, compression, root\n"
    "page, depth, number of keys).\n"
    "  --password TEXT  the password of an encrypted table\n";

constexpr const char* kDumpUsage =
    "Usage: ficha dump DIR TABLE [--index NAME [--range LOW:HIGH]] [--csv]\n"
    "                  [--password TEXT]\n"
    "Lists the active records, one per line after a heading line; the first\n"
    "column is the record number. Text is printed as UTF-8 in double quotes,\n"
    "NULL marks a field without a value, binary values are hexadecimal (0x...),\n"
    "dates and timestamps are ISO text.\n"
    "  --index NAME     in the order of that index (\"\" = the primary index)\n"
    "                   instead of record-number order\n"
    "  --range LOW:HIGH only the records whose first key field lies from LOW to\n"
    "                   HIGH in the index's order (both included); an empty LOW\n"
    "                   or HIGH has no limit. Split at the first ':'.\n"
    "  --csv            comma-separated values; text and binary values quoted,\n"
    "                   a field without a value is empty\n"
    "  --password TEXT  the password of an encrypted table\n";

constexpr const char* kCheckUsage =
    "Usage: ficha check DIR TABLE [--password TEXT]\n"
    "Verifies the table read-only: headers against file sizes, field definitions,\n"
    "dates and times within their range, the deleted-record chain, every index\n"
    "tree (page types, links, key order, separators, counts), every active record\n"
    "present once in every index, the record-status index, the active-record\n"
    "count, free pages, free blob blocks and the block chain of every blob. Prints\n"
    "one line per problem and a summary; exits 0 only when the table is sound.\n"
    "A hot journal (left by a program that died while it committed) is named\n"
    "first; opening the table rolls it back, as every program does.\n"
    "  --password TEXT  the password of an encrypted table\n";

constexpr const char* kRepairUsage =
    "Usage: ficha repair DIR TABLE [--password TEXT]\n"
    "Rebuilds the index file of the table from its data file: every index whose\n"
    "definition the old index file holds in a usable form is filled again from\n"
    "the records, with the record-status index and the active-record count. The\n"
    "new file is built as TABLE.IRB and replaces the index file only once it is\n"
    "complete; a failed repair leaves every file as it was. The old index file is\n"
    "kept as TABLE.IBK (replacing an older one, unless that one defines more\n"
    "indexes). The table is opened exclusively: a table another program has open\n"
    "is refused. Ends with a check; exits 0 only when every index was rebuilt and\n"
    "the table is sound. An index left out is named with the reason.\n"
    "  --password TEXT  the password of an encrypted table\n";

// positional collects DIR and TABLE. The optional fields tell an absent option from one given
// empty: `--index ""` selects the primary index.
struct TArguments {
  std::string command;
  std::vector<std::string> positional;
  std::optional<std::string> password;
  std::optional<std::string> index;
  std::optional<std::string> range;
  bool csv = false;
  bool help = false;
};

// Unknown names fall back to the general usage, though RunFicha rejects them before parsing.
const char* CommandUsage(const std::string& command) {
  if (command == "info") return kInfoUsage;
  if (command == "dump") return kDumpUsage;
  if (command == "check") return kCheckUsage;
  if (command == "repair") return kRepairUsage;
  return kUsage;
}

// Parses the arguments after the command; returns an error text or "".
std::string ParseOptions(const std::vector<std::string>& args, TArguments* parsed) {
  // Starts at 1 because args[0] is the command.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the value even when it starts with "-", so "--password --csv"
    // sets the password to "--csv". The same option given twice is an error.
    auto value = [&](std::optional<std::string>* target) -> std::string {
      if (target->has_value()) return "option " + arg + " given twice";
      if (i + 1 >= args.size()) return "option " + arg + " needs a value";
      *target = args[++i];
      return "";
    };
    std::string error;
    if (arg == "--help" || arg == "-h") {
      parsed->help = true;
    } else if (arg == "--password") {
      error = value(&parsed->password);
    } else if (arg == "--index" && parsed->command == "dump") {
      error = value(&parsed->index);
    } else if (arg == "--range" && parsed->command == "dump") {
      error = value(&parsed->range);
    } else if (arg == "--csv" && parsed->command == "dump") {
      parsed->csv = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + arg + " for '" + parsed->command + "'";
    } else {
      parsed->positional.push_back(arg);
    }
    if (!error.empty()) return error;
  }
  // With --help the positional checks are skipped, so "ficha dump --help" works without DIR and
  // TABLE.
  if (parsed->help) return "";
  if (parsed->range.has_value() && !parsed->index.has_value()) return "--range needs --index";
  // Only the presence of a colon is checked: "a:" gives only LOW, and ":" gives no bound at all.
  if (parsed->range.has_value() && parsed->range->find(':') == std::string::npos)
    return "--range needs LOW:HIGH";
  if (parsed->positional.size() < 2) return "'" + parsed->command + "' needs DIR and TABLE";
  if (parsed->positional.size() > 2) return "unexpected argument '" + parsed->positional[2] + "'";
  if (BareTableName(parsed->positional[1]).empty()) return "the table name is empty";
  return "";
}

// A table whose indexes are unsound gets the repair command on err.
int RunCheck(TExaminedTable& table, const std::string& directory, const std::string& table_arg,
             std::ostream& out, std::ostream& err) {
  // Requires the table to be read-locked, which every caller does. Problem lines and the summary
  // go to out; the repair hint goes to err and only when the index part is unsound.
  TTableCheck check(table);
  std::vector<std::string> problems = check.Run();
  for (const std::string& line : problems) out << line << "\n";
  const std::string name = Cp1252ToUtf8(table.Name());
  if (problems.empty()) {
    out << name << ": sound (" << check.ActiveRecords() << " active records in "
        << check.RecordSlots() << " record slots)\n";
    return kFichaExitOk;
  }
  out << name << ": " << problems.size() << (problems.size() == 1 ? " problem" : " problems")
      << " found\n";
  if (check.IndexUnsound()) {
    err << "ficha: the index file can be rebuilt from the data file: ficha repair " << directory
        << " " << table_arg << "\n";
  }
  return kFichaExitFailure;
}

// A journal left by a writer that died is named; opening the table (as any
// program does) then rolls it back before anything is read.
void ReportHotJournal(const std::string& directory, const std::string& table, std::ostream& out) {
  // Checked before the table is opened, because opening rolls the journal back and it would no
  // longer be seen.
  const std::string data = ResolveOsPath(TableFileName(TDataSession::NormalizeDirectory(directory),
                                                       BareTableName(table), kDataFileExt));
  if (!JournalIsHot(data)) return;
  out << Cp1252ToUtf8(BareTableName(table)) << ": hot journal " << JournalPathFor(data)
      << " (a transaction cut short): rolled back on opening\n";
}

}  // namespace

// The `sql` command reads the process's standard input.
int RunFicha(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return RunFicha(args, std::cin, out, err);
}

int RunFicha(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err) {
  if (args.empty()) {
    err << "ficha: no command given\n" << kUsage;
    return kFichaExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    out << kUsage;
    return kFichaExitOk;
  }
  // Dispatched before any validation: the shell parses its own arguments, including args[0].
  if (args[0] == "sql") return RunSqlCommand(args, in, out, err);
  TArguments parsed;
  parsed.command = args[0];
  if (parsed.command != "info" && parsed.command != "dump" && parsed.command != "check" &&
      parsed.command != "repair") {
    err << "ficha: unknown command '" << parsed.command << "'\n" << kUsage;
    return kFichaExitUsage;
  }
  std::string error = ParseOptions(args, &parsed);
  if (!error.empty()) {
    err << "ficha: " << error << "\n" << CommandUsage(parsed.command);
    return kFichaExitUsage;
  }
  if (parsed.help) {
    out << CommandUsage(parsed.command);
    return kFichaExitOk;
  }
  // Names on the command line are UTF-8; the engine's are Windows-1252.
  const std::string directory = parsed.positional[0];
  // The directory stays UTF-8, while the table name and password are converted. Unlike the shell's
  // OpenTable, this conversion is not the exact one.
  const std::string table_name = Utf8ToCp1252(parsed.positional[1]);
  const std::string password = Utf8ToCp1252(parsed.password.value_or(""));
  try {
    if (parsed.command == "repair") {
      std::ostringstream report;
      // Buffered so the repair and check reports appear together, after the check's read lock is
      // released; messages on err appear at once.
      int status = RunRepair(directory, table_name, password, report, err);
      // A repair that left an index out still made the table sound without it.
      TExaminedTable table(directory, table_name, password);
      table.ReadLock();
      // The check can only lower the status to failure. An index left out already made RunRepair
      // return 1, and a check that finds the table sound does not undo that. positional[1] is the
      // UTF-8 argument, so the hint repeats what the user typed.
      if (RunCheck(table, directory, parsed.positional[1], report, err) != kFichaExitOk)
        status = kFichaExitFailure;
      table.ReadUnlock();
      out << report.str();
      out.flush();
      return status;
    }
    // Must run before TExaminedTable is constructed, since opening rolls the journal back.
    if (parsed.command == "check") ReportHotJournal(directory, table_name, out);
    TExaminedTable table(directory, table_name, password);
    int status = kFichaExitOk;
    if (parsed.command == "dump") {
      TDumpOptions options;
      options.by_index = parsed.index.has_value();
      options.index_name = Utf8ToCp1252(parsed.index.value_or(""));
      options.csv = parsed.csv;
      if (parsed.range.has_value()) {
        const std::string range = Utf8ToCp1252(*parsed.range);
        const size_t colon = range.find(':');
        options.by_range = true;
        // Split at the first colon, with an empty side giving no bound. For example "a:b" gives a
        // to b, ":b" only a high bound, "a:" only a low one, and "a:b:c" gives low "a" and high
        // "b:c".
        if (colon > 0) options.range_low = range.substr(0, colon);
        if (colon + 1 < range.size()) options.range_high = range.substr(colon + 1);
      }
      status = RunDump(table, options, out, err);
    } else {
      // One consistent state under one read lock; the report is written
      // after the lock is released, so a stalled reader holds up no writer.
      std::ostringstream report;
      // info and check see one state of the table, and the report is written only after the
      // unlock.
      table.ReadLock();
      status = parsed.command == "info"
                   ? RunInfo(table, report)
                   : RunCheck(table, directory, parsed.positional[1], report, err);
      table.ReadUnlock();
      out << report.str();
    }
    // A listing cut short (disk full, closed pipe) must not pass for a
    // complete one.
    out.flush();
    // The stream state catches any earlier write failure as well as the flush itself.
    if (!out) {
      err << "ficha: the output could not be written\n";
      return kFichaExitFailure;
    }
    return status;
  } catch (const EFichaEngineError& e) {
    err << "ficha: " << e.what() << "\n";
  } catch (const TExaminationError& e) {
    err << "ficha: " << e.what() << "\n";
    // Examination errors get the repair hint only for check; one raised by dump's leaf check gets
    // just its message.
    if (parsed.command == "check") {
      err << "ficha: the index file can be rebuilt from the data file: ficha repair " << directory
          << " " << parsed.positional[1] << "\n";
    }
  } catch (const std::exception& e) {
    err << "ficha: " << e.what() << "\n";
  }
  // Reached only through one of the handlers above.
  return kFichaExitFailure;
}

}  // namespace ficha
