// The dot commands of the SQL shell. They read tables and definitions
// through engine cursors of the shell's database (inside its transaction,
// when one runs), not through SQL.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "common/AsciiCase.h"
#include "common/EngineError.h"
#include "engine/data/FieldTypes.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "lib/lang/Cp1252.h"
#include "sql/QueryStatement.h"
#include "tools/ficha/SchemaText.h"
#include "tools/ficha/SqlShell.h"
#include "tools/ficha/ValueText.h"

namespace ficha {

namespace {

// Printed as it stands by .help. Every command listed here is recognised by RunDotCommand, so a
// new command needs an entry in both places.
constexpr const char* kDotHelp =
    ".tables          the tables of the directory\n"
    ".schema [TABLE]  CREATE TABLE and CREATE INDEX statements of the tables\n"
    ".indexes TABLE   the indexes of a table\n"
    ".dump [TABLE]    a script of CREATE and INSERT statements that rebuilds the\n"
    "                 tables (load it with ficha sql DIR -f SCRIPT)\n"
    ".timer on|off    show the time of each statement\n"
    ".help            this list\n"
    ".quit            leave (also .exit)\n";

// Splits at whitespace by stream extraction, so runs of spaces or tabs collapse. A name that
// contains a space cannot be given as one argument, and a blank line yields no words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  std::string word;
  while (stream >> word) words.push_back(word);
  return words;
}

// A note about what a script cannot say, as a comment the parser skips.
std::string NoteComment(const std::string& cp1252) {
  std::string text = cp1252;
  for (size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/"))
    text.replace(at, 2, "* /");
  return "/* " + text + " */";
}

}  // namespace

// Collects the regular files whose name ends in ".dat" in any letter case, with the extension cut
// off. A directory that cannot be opened yields an empty list instead of an exception. Names are
// sorted by their ASCII lowercase form, so "b" comes after "A". Callers treat the names as
// Windows-1252.
std::vector<std::string> TSqlShell::TableNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(options_.directory, ec)) {
    std::error_code type_ec;
    // An entry whose type cannot be read is skipped rather than throwing.
    if (!entry.is_regular_file(type_ec)) continue;
    const std::string file = entry.path().filename().string();
    // A file named just ".dat" has no table name, so it is skipped.
    if (file.size() <= 4 ||
        !EqualIgnoringAsciiCase(std::string_view(file).substr(file.size() - 4), ".dat"))
      continue;
    names.push_back(file.substr(0, file.size() - 4));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return AsciiLowerCopy(a) < AsciiLowerCopy(b);
  });
  return names;
}

// The UTF-8 name must convert exactly to Windows-1252; a character outside that set is refused
// rather than replaced. The existence check gives a message naming the table and directory,
// instead of whatever Open would throw. The caller owns the read-only cursor.
std::unique_ptr<TDataCursor> TSqlShell::OpenTable(const std::string& utf8_name) {
  std::string name;
  if (!Utf8ToCp1252Exact(utf8_name, &name, nullptr)) {
    throw std::runtime_error("the table name '" + utf8_name + "' is no Windows-1252 text");
  }
  if (!database_->TableExists(name, false)) {
    throw std::runtime_error("there is no table '" + utf8_name + "' in " + options_.directory);
  }
  auto cursor = std::make_unique<TDataCursor>(database_);
  cursor->SetTableName(name);
  cursor->SetReadOnly(true);
  cursor->Open();
  return cursor;
}

void TSqlShell::WriteSchema(TDataCursor& cursor) {
  std::vector<std::string> notes;
  std::vector<std::string> statements = SchemaStatements(cursor, &notes);
  // Notes come first, as comments the parser skips, and then each statement ends with ";".
  for (const std::string& note : notes) out_ << Cp1252ToUtf8(NoteComment(note)) << "\n";
  for (const std::string& statement : statements) out_ << Cp1252ToUtf8(statement) << ";\n";
}

// Writes the first statement (CREATE TABLE), then every row as an INSERT inside one transaction,
// then the remaining statements after COMMIT. Returns false when any value had no literal; that
// case is reported on err and the dump goes on.
bool TSqlShell::DumpTable(TDataCursor& cursor) {
  std::vector<std::string> notes;
  // Record-number order, so that a reload keeps the order of the rows.
  cursor.SetIndexByNumber(TDataCursor::kNoIndex);
  std::vector<std::string> statements = SchemaStatements(cursor, &notes, cursor.RecordCount());
  for (const std::string& note : notes) out_ << Cp1252ToUtf8(NoteComment(note)) << "\n";
  // Relies on SchemaStatements returning at least the CREATE TABLE statement.
  out_ << Cp1252ToUtf8(statements[0]) << ";\n";
  const std::vector<TFieldDef>& fields = cursor.Fields();
  std::string head = "INSERT INTO " + QuotedName(cursor.TableName()) + " (";
  bool autoinc = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    head += (i > 0 ? ", " : "") + QuotedName(fields[i].name);
    // One auto-increment column is enough to mark every INSERT of the table NOAUTOINC.
    if (fields[i].type == kFldInteger && fields[i].subtype == kSubAutoInc) autoinc = true;
  }
  head += ") VALUES (";
  // Auto-increment columns keep the values the rows had.
  const std::string tail = autoinc ? ") NOAUTOINC;\n" : ");\n";
  cursor.SetToBegin();
  std::vector<uint8_t> record(cursor.RecordBuffer().size());
  bool complete = true;
  int64_t rows = 0;
  out_ << "START TRANSACTION;\n";
  // GetNext returns 0 while it has read a record into the buffer.
  while (cursor.GetNext(record.data()) == 0) {
    std::string line = head;
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string literal, why;
      // Field numbers passed to FieldLiteral are 1-based, so column i is field i + 1.
      if (!FieldLiteral(cursor, static_cast<int>(i + 1), record.data(), &literal, &why)) {
        err_ << "ficha sql: .dump: row " << rows + 1 << " of " << Cp1252ToUtf8(cursor.TableName())
             << ", column " << Cp1252ToUtf8(fields[i].name) << ": " << why
             << " has no literal; written as NULL\n";
        complete = false;
      }
      line += (i > 0 ? ", " : "") + literal;
    }
    out_ << Cp1252ToUtf8(line) << tail;
    ++rows;
  }
  out_ << "COMMIT;\n";
  for (size_t i = 1; i < statements.size(); ++i) out_ << Cp1252ToUtf8(statements[i]) << ";\n";
  return complete;
}

// Returns true when the command succeeded. Usage errors, unknown commands and any std::exception
// are reported with source and line_number, and the call returns false. Requires a line with at
// least one word, because words[0] is read unchecked.
bool TSqlShell::RunDotCommand(const std::string& line, const std::string& source, int line_number) {
  const std::vector<std::string> words = Words(line);
  const std::string command = AsciiLowerCopy(words[0]);
  const size_t arguments = words.size() - 1;
  auto usage = [&](const char* text) {
    ReportError(source, line_number, std::string("usage: ") + text);
    return false;
  };
  try {
    if (command == ".quit" || command == ".exit") {
      quit_ = true;
      return true;
    }
    if (command == ".help") {
      out_ << kDotHelp;
      return true;
    }
    if (command == ".timer") {
      // Only exactly one argument equal to "on" or "off" (any case) is accepted. For example
      // ".timer ON" turns the timer on, and ".timer" or ".timer on now" prints the usage.
      const bool on = arguments == 1 && EqualIgnoringAsciiCase(words[1], "on");
      if (!on && (arguments != 1 || !EqualIgnoringAsciiCase(words[1], "off")))
        return usage(".timer on|off");
      options_.timer = on;
      return true;
    }
    if (command == ".tables") {
      if (arguments != 0) return usage(".tables");
      for (const std::string& name : TableNames()) out_ << Cp1252ToUtf8(name) << "\n";
      return true;
    }
    if (command == ".indexes") {
      if (arguments != 1) return usage(".indexes TABLE");
      std::unique_ptr<TDataCursor> cursor = OpenTable(words[1]);
      for (const std::string& text : IndexLines(*cursor)) out_ << Cp1252ToUtf8(text) << "\n";
      return true;
    }
    if (command == ".schema" || command == ".dump") {
      if (arguments > 1) return usage(command == ".schema" ? ".schema [TABLE]" : ".dump [TABLE]");
      std::vector<std::string> names;
      if (arguments == 1) {
        names.push_back(words[1]);
      } else {
        // Directory names are converted to UTF-8 because OpenTable expects UTF-8 names.
        for (const std::string& name : TableNames()) names.push_back(Cp1252ToUtf8(name));
      }
      // The shell's own statement must not hold a table a dump reads.
      statement_->Unprepare();
      bool complete = true;
      // An exception while opening one table ends the command: later tables are skipped, and
      // output already written stays.
      for (const std::string& name : names) {
        std::unique_ptr<TDataCursor> cursor = OpenTable(name);
        if (command == ".schema") {
          WriteSchema(*cursor);
        } else if (!DumpTable(*cursor)) {
          complete = false;
        }
      }
      // Flushed so a dump written to a pipe or file is complete before the shell reads on.
      out_.flush();
      return complete;
    }
    ReportError(source, line_number, "unknown command '" + words[0] + "' (see .help)");
    return false;
  } catch (const std::exception& e) {
    ReportError(source, line_number, MessageToUtf8(e));
    return false;
  }
}

}  // namespace ficha
