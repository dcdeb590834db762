/*
 * Runs the `ficha sql` command: RunSqlCommand parses the arguments into options and builds a
 * TSqlShell. Its Run opens the directory through an engine session, then passes each input to
 * RunText, reads the terminal in RunInteractive, or reads all of standard input. Both paths split
 * text with TStatementSplitter, send a line starting with `.` outside a statement to
 * RunDotCommand, and send each statement to RunStatement. RunStatement converts the statement to
 * Windows-1252, prepares and executes it on the one shared query statement, and prints its result
 * through the held buffer. A transaction left open is rolled back before Run returns the exit
 * status.
 */
#include "tools/ficha/SqlShell.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "common/EngineError.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "lib/lang/Cp1252.h"
#include "sql/QueryStatement.h"
#include "sql/SelectExecution.h"
#include "sql/SqlExecutor.h"
#include "tools/ficha/HeldOutput.h"
#include "tools/ficha/LineEditor.h"
#include "tools/ficha/ScriptReader.h"

namespace ficha {

namespace {

// Whole stream in one string; far quicker than a character iterator for
// scripts of many megabytes.
std::string ReadAll(std::istream& in) {
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

constexpr const char* kSqlUsage =
    "Usage: ficha sql DIR [-c STATEMENT]... [-f SCRIPT]... [--csv] [--quiet]\n"
    "                 [--continue] [--password TEXT]\n"
    "Opens the tables of DIR as a database and runs SQL statements against them.\n"
    "Without -c or -f it reads statements from the terminal (line editing,\n"
    "history in ~/.ficha_history, Ctrl-C drops the statement being typed, Ctrl-D\n"
    "leaves) or from standard input. Statements end with ';' and may span lines.\n"
    "Transactions (START TRANSACTION ... COMMIT) span statements; one left open\n"
    "at the end is rolled back.\n"
    "  -c STATEMENT     run the statement(s); may be given several times\n"
    "  -f SCRIPT        run the statements of a file ('-' is standard input)\n"
    "  --csv            results as CSV (RFC 4180): a heading line, then the rows\n"
    "  --quiet          no row counts or timings on standard error\n"
    "  --continue       go on after a failing statement (the exit status is\n"
    "                   still 1)\n"
    "  --password TEXT  a password of encrypted tables\n"
    "Text is read and written as UTF-8; the tables hold Windows-1252, and a\n"
    "character without a Windows-1252 form is an error. Results go to standard\n"
    "output; messages, row counts and timings to standard error.\n"
    "Dot commands (on a line of their own, outside a statement):\n"
    "  .tables          the tables of DIR\n"
    "  .schema [TABLE]  CREATE TABLE and CREATE INDEX statements of the tables\n"
    "  .indexes TABLE   the indexes of a table\n"
    "  .dump [TABLE]    a script that rebuilds the tables with their rows\n"
    "  .timer on|off    show the time of each statement\n"
    "  .help            this list\n"
    "  .quit            leave\n"
    "Exit status: 0 success, 1 a statement or command failed, 2 wrong arguments\n"
    "or a directory that cannot be opened.\n";

// Milliseconds since start, as a fraction, which the timer prints with three decimals.
double Elapsed(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The singular is used only for exactly one: Plural(1, "row", "rows") gives "1 row" and Plural(0,
// ...) gives "0 rows".
std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

const char* SqlUsage() { return kSqlUsage; }

TSqlShell::TSqlShell(const TSqlShellOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err)
    : options_(options), in_(in), out_(out), err_(err) {
  // A failed write to the held buffer sets badbit and so throws, and RunStatement catches that
  // like any other statement error instead of printing a cut result.
  held_stream_.exceptions(std::ios::badbit);
}

TSqlShell::~TSqlShell() {
  // The statement's cursors go before the database that holds them.
  statement_.reset();
  // The directory is closed only when Run got as far as opening it.
  if (session_ != nullptr && database_ != nullptr) session_->CloseDirectory(database_);
}

int TSqlShell::Run() {
  std::error_code ec;
  // A missing directory gives status 2 before any session is made; ec keeps the check from
  // throwing.
  if (!std::filesystem::is_directory(options_.directory, ec)) {
    err_ << "ficha sql: '" << options_.directory << "' is not a directory\n";
    return 2;
  }
  try {
    session_ = std::make_unique<TDataSession>();
    // The password is converted to Windows-1252, like every statement text, before the tables are
    // opened.
    if (!options_.password.empty()) session_->AddPassword(Utf8ToCp1252(options_.password));
    database_ = session_->OpenDirectory("", options_.directory);
    executor_ = std::make_unique<TSqlExecutor>();
    statement_ = std::make_unique<TQueryStatement>(database_);
  } catch (const std::exception& e) {
    err_ << "ficha sql: " << MessageToUtf8(e) << "\n";
    return 2;
  }
  bool ok = true;
  if (options_.inputs.empty()) {
    // Only a terminal read through std::cin is interactive; any other stream is read whole as a
    // script.
    if (isatty(STDIN_FILENO) != 0 && &in_ == &std::cin) {
      interactive_ = true;
      ok = RunInteractive();
    } else {
      const std::string text = ReadAll(in_);
      ok = RunText(text, "standard input");
    }
  }
  bool failed = !ok;
  for (const TSqlShellInput& input : options_.inputs) {
    // Inputs run in the order given; .quit stops the rest, and so does the first failure unless
    // keep_going is set.
    if (quit_ || (failed && !options_.keep_going)) break;
    std::string text;
    std::string source = "-c";
    if (input.is_file) {
      source = input.text == "-" ? "standard input" : input.text;
      if (input.text == "-") {
        text = ReadAll(in_);
      } else {
        std::ifstream file(input.text, std::ios::binary);
        if (!file) {
          err_ << "ficha sql: cannot read the script '" << input.text << "'\n";
          failed = true;
          // An unreadable script counts as a failure; the next loop turn decides whether to go on.
          continue;
        }
        text = ReadAll(file);
      }
    } else {
      text = input.text;
    }
    if (!RunText(text, source)) failed = true;
  }
  // This runs after every input, also after .quit or after a failure that stopped the run.
  EndTransaction();
  out_.flush();
  // A stream that failed at any point during the run turns an otherwise good status into 1.
  if (!out_) {
    err_ << "ficha sql: the output could not be written\n";
    return 1;
  }
  return failed ? 1 : 0;
}

void TSqlShell::EndTransaction() {
  if (database_ == nullptr || !database_->InTransaction()) return;
  // The statement's cursors are released before the rollback, just as the destructor drops them
  // before the database.
  statement_->Unprepare();
  try {
    database_->Rollback();
    err_ << "ficha sql: the open transaction was rolled back\n";
  } catch (const std::exception& e) {
    err_ << "ficha sql: the open transaction could not be rolled back: " << MessageToUtf8(e)
         << "\n";
  }
}

void TSqlShell::ReportError(const std::string& source, int line, const std::string& message) {
  err_ << "ficha sql: ";
  // A person at the terminal sees the statement just typed.
  if (!interactive_) err_ << source << ", line " << line << ": ";
  err_ << message << "\n";
}

bool TSqlShell::RunText(const std::string& text, const std::string& source) {
  TStatementSplitter splitter;
  bool ok = true;
  std::string_view rest = text;
  TScriptStatement statement;
  auto run_ready = [&]() {
    while (!quit_ && splitter.Next(&statement)) {
      if (!RunStatement(statement, source)) {
        ok = false;
        if (!options_.keep_going) return false;
      }
    }
    return !quit_;
  };
  while (!rest.empty() && !quit_) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A text that ends in a line break yields no empty last line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    // A `.` starts a dot command only as the first non-blank character of a line outside an
    // unfinished statement; inside a statement it stays statement text.
    if (!splitter.Pending() && first != std::string_view::npos && line[first] == '.') {
      splitter.AddLine("");  // the command's line counts
      // LinesRead now equals the command's own line, so its errors name that line; the empty line
      // adds nothing to any statement, as none is pending.
      if (!RunDotCommand(std::string(line.substr(first)), source, splitter.LinesRead())) {
        ok = false;
        if (!options_.keep_going) return false;
      }
      continue;
    }
    splitter.AddLine(line);
    // run_ready returns false after .quit or after a failure that stops; ok tells which of the two
    // it was.
    if (!run_ready()) return ok;
  }
  // A last statement may go without its `;`.
  if (!quit_ && splitter.Finish(&statement) && !RunStatement(statement, source)) ok = false;
  return ok;
}

namespace {

// "column C of line L" of the byte at offset in a statement that starts on
// first_line; columns count UTF-8 characters.
std::string PlaceOf(const std::string& text, size_t offset, int first_line) {
  int line = first_line;
  size_t column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "column " + std::to_string(column) + " of line " + std::to_string(line);
}

}  // namespace

bool TSqlShell::RunStatement(const TScriptStatement& statement, const std::string& source) {
  // The statement language ends a text at a zero byte: what follows would
  // silently not be run.
  if (const size_t nul = statement.text.find('\0'); nul != std::string::npos) {
    ReportError(source, statement.line,
                "the NUL character in " + PlaceOf(statement.text, nul, statement.line) +
                    " is not allowed in a statement; the statement was not run");
    return false;
  }
  std::string text;
  size_t bad = 0;
  // bad is a byte offset in the UTF-8 text, so PlaceOf is given the original text, not the
  // converted one.
  if (!Utf8ToCp1252Exact(statement.text, &text, &bad)) {
    ReportError(source, statement.line,
                "the character in " + PlaceOf(statement.text, bad, statement.line) +
                    " has no Windows-1252 form (or is no valid UTF-8); the statement was not "
                    "run");
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  // A Ctrl-C pressed before this statement must not stop it.
  TLineEditor::ClearInterrupt();
  const volatile std::sig_atomic_t* stop = interactive_ ? TLineEditor::Interrupted() : nullptr;
  try {
    statement_->SetRequestLive(true);
    // Only a person at the terminal can interrupt; without a callback a
    // scan may read its table in record-number order.
    if (stop != nullptr) {
      statement_->SetProgressCallback([stop](int, bool* abort) {
        if (*stop != 0) *abort = true;
      });
    } else {
      statement_->SetProgressCallback({});
    }
    statement_->Prepare(text, executor_.get());
    // The result reaches standard output only once the statement has run to
    // its end: one that fails on a later row shows no part of it.
    // What a failed statement left is dropped.
    held_.Clear();
    // This resets a badbit left by a failed write in an earlier statement; with exceptions on
    // badbit, that bit would make every later write throw.
    held_stream_.clear();
    std::ostream& result = held_stream_;
    // The count stays -1 when no result is printed; a printed result, even an empty one, gives 0
    // or more.
    int64_t rows = -1;
    if (statement_->Kind() == TStatementKind::kSelect && !statement_->LiveResult()) {
      // A copied result comes row by row through the printer instead of
      // being collected in a result table first.
      TResultPrinter printer(result, options_.mode, stop);
      ExecuteSelect(*statement_, statement_->Master(), &printer);
      rows = printer.Rows();
    } else if (TDataCursor* cursor = statement_->Execute({}, *executor_); cursor != nullptr) {
      TResultPrinter printer(result, options_.mode, stop);
      rows = printer.Print(*cursor);
    }
    if (rows >= 0) {
      // The held result reaches out_ only here, after every row has been printed without an
      // exception.
      held_.CopyTo(out_);
      out_.flush();
      if (!options_.quiet) err_ << Plural(rows, "row", "rows") << "\n";
    } else {
      // Without a result, only INSERT, UPDATE and DELETE report a count; other statements print
      // nothing here.
      const TStatementKind kind = statement_->Kind();
      if (!options_.quiet && (kind == TStatementKind::kInsert || kind == TStatementKind::kUpdate ||
                              kind == TStatementKind::kDelete)) {
        err_ << Plural(statement_->RowsAffected(), "row", "rows") << " affected\n";
      }
    }
    if (options_.timer && !options_.quiet) {
      char line[64];
      std::snprintf(line, sizeof line, "Run time: %.3f ms\n", Elapsed(start));
      err_ << line;
    }
    // The statement is unprepared on both paths, so the next statement starts from a fresh
    // Prepare.
    statement_->Unprepare();
    // An interrupted statement still counts as having succeeded; the message comes after its
    // result.
    if (stop != nullptr && *stop != 0) err_ << "ficha sql: interrupted\n";
    return true;
  } catch (const std::exception& e) {
    // Whatever the held buffer got stays there until the next statement clears it.
    statement_->Unprepare();
    ReportError(source, statement.line, MessageToUtf8(e));
    return false;
  }
}

bool TSqlShell::RunInteractive() {
  TLineEditor editor;
  TStatementSplitter splitter;
  std::string typed;  // the statement as typed, for the history
  std::string line;
  while (!quit_) {
    // The continuation prompt shows while an unfinished statement holds more than blanks.
    const char* prompt = splitter.Pending() ? "   ...> " : "ficha> ";
    const TLineEditor::TRead read = editor.ReadLine(prompt, &line);
    if (read == TLineEditor::TRead::kEnd) {
      // This ends the prompt's line so that the terminal continues on a new one.
      out_ << "\n";
      if (splitter.Pending()) err_ << "ficha sql: the unfinished statement was not run\n";
      break;
    }
    if (read == TLineEditor::TRead::kInterrupted) {
      // Ctrl-C drops the partial statement and its history text, while the line count goes on.
      splitter.Discard();
      typed.clear();
      continue;
    }
    const size_t first = line.find_first_not_of(" \t");
    if (!splitter.Pending() && first != std::string::npos && line[first] == '.') {
      splitter.AddLine("");
      // A dot command goes into the history as its own entry, and its failure is only reported.
      editor.Remember(line);
      RunDotCommand(line.substr(first), "", splitter.LinesRead());
      out_.flush();
      continue;
    }
    splitter.AddLine(line);
    // The lines of one statement are joined so that the history recalls it whole; it is remembered
    // once no unfinished statement is left.
    typed += (typed.empty() ? "" : "\n") + line;
    if (!splitter.Pending()) {
      editor.Remember(typed);
      typed.clear();
    }
    TScriptStatement statement;
    while (!quit_ && splitter.Next(&statement)) RunStatement(statement, "");
    out_.flush();
  }
  // Errors made at the terminal never change the exit status.
  return true;
}

int RunSqlCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                  std::ostream& err) {
  TSqlShellOptions options;
  std::vector<std::string> positional;
  // args[0] is skipped, and options may come before or after DIR.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the argument after the option as its value and moves i past it; a missing value is a
    // usage error.
    auto value = [&](std::string* target) {
      if (i + 1 >= args.size()) {
        err << "ficha: option " << arg << " needs a value\n" << kSqlUsage;
        return false;
      }
      *target = args[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      out << kSqlUsage;
      return 0;
    } else if (arg == "-c" || arg == "-f") {
      TSqlShellInput input;
      input.is_file = arg == "-f";
      if (!value(&input.text)) return 2;
      options.inputs.push_back(input);
    } else if (arg == "--csv") {
      options.mode = TOutputMode::kCsv;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--continue") {
      options.keep_going = true;
    } else if (arg == "--password") {
      if (!value(&options.password)) return 2;
    } else if (arg.size() > 1 && arg[0] == '-') {
      err << "ficha: unknown option " << arg << " for 'sql'\n" << kSqlUsage;
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  // Exactly one DIR is allowed, and when there are more the error names the second positional
  // argument.
  if (positional.size() != 1) {
    err << (positional.empty() ? std::string("ficha: 'sql' needs DIR\n")
                               : "ficha: unexpected argument '" + positional[1] + "'\n")
        << kSqlUsage;
    return 2;
  }
  options.directory = positional[0];
  TSqlShell shell(options, in, out, err);
  return shell.Run();
}

}  // namespace ficha
