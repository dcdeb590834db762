// The SQL shell of the ficha tool (`ficha sql DIR`): runs statements of the
// SQL dialect and dot commands against the tables of one directory.
//
// Input comes from -c texts and -f scripts in the order given (`-` is
// standard input), or, without either, from the terminal (line editing and
// history through libedit) or from standard input when that is no
// terminal. Statements end with `;` and may span lines (ScriptReader.h);
// a line that starts with `.` outside a statement is a dot command.
// Text is UTF-8 outside and Windows-1252 inside; a character without a
// Windows-1252 form is refused with an error naming the statement.
//
// Results go to out (ResultPrinter.h), streamed from the result cursor
// into a held buffer (HeldOutput.h) that reaches out only when the statement
// succeeds; a statement with a NUL character is refused. Messages, row counts and timings to err
// (counts and timings not at all with quiet). The first failing statement stops a non-interactive
// run with exit status 1 unless keep_going; interactively the error is shown and the shell goes on.
// Transactions span statements; one still open when the shell ends is rolled back, and the shell
// says so.
//
// One shell owns its engine session; used from one thread. Not copyable.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/ficha/HeldOutput.h"
#include "tools/ficha/ResultPrinter.h"

namespace ficha {

class TDataCursor;
class TDataDirectory;
class TDataSession;
class TQueryStatement;
class TSqlExecutor;
class TStatementSplitter;
struct TScriptStatement;

struct TSqlShellInput {
  bool is_file = false;  // -f: text is the file name ("-" standard input)
  std::string text;
};

struct TSqlShellOptions {
  std::string directory;
  std::vector<TSqlShellInput> inputs;  // none: interactive or standard input
  TOutputMode mode = TOutputMode::kAligned;
  bool quiet = false;
  bool keep_going = false;  // --continue
  bool timer = false;
  std::string password;  // UTF-8
};

class TSqlShell {
 public:
  // in: standard input (scripts "-" and a non-terminal stdin).
  TSqlShell(const TSqlShellOptions& options, std::istream& in, std::ostream& out,
            std::ostream& err);
  ~TSqlShell();
  TSqlShell(const TSqlShell&) = delete;
  TSqlShell& operator=(const TSqlShell&) = delete;

  // Opens the directory, runs the inputs and rolls back a transaction left
  // open. Returns the exit status (0, 1, or 2 for a directory that cannot be
  // opened).
  int Run();

 private:
  // Whole texts (-c, -f, piped stdin); false after an error that stops.
  bool RunText(const std::string& text, const std::string& source);
  bool RunInteractive();
  // One statement; false when it failed (the error is reported).
  bool RunStatement(const TScriptStatement& statement, const std::string& source);
  // A dot command line (DotCommands.cpp); false when it failed. Sets
  // quit_ for .quit.
  bool RunDotCommand(const std::string& line, const std::string& source, int line_number);
  void ReportError(const std::string& source, int line, const std::string& message);
  void EndTransaction();

  // Dot commands (DotCommands.cpp).
  std::vector<std::string> TableNames() const;
  // An open read-only cursor on a table named in UTF-8 (errors raise).
  std::unique_ptr<TDataCursor> OpenTable(const std::string& utf8_name);
  void WriteSchema(TDataCursor& cursor);
  bool DumpTable(TDataCursor& cursor);

  TSqlShellOptions options_;
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* database_ = nullptr;
  std::unique_ptr<TSqlExecutor> executor_;
  std::unique_ptr<TQueryStatement> statement_;
  // A statement's result until it has run to its end; one pair serves every
  // statement, as a stream is costly to build.
  THeldOutput held_;
  std::ostream held_stream_{&held_};
  bool interactive_ = false;
  bool quit_ = false;
};

// `ficha sql` with the arguments after "sql": parses them, writes usage
// errors to err (status 2) and runs the shell.
int RunSqlCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                  std::ostream& err);

// The text of `ficha sql --help`.
const char* SqlUsage();

}  // namespace ficha
