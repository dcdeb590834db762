/*
 * Turns the command line into a run of the utility: ParseOptions fills a TOptions, and Insere9Main
 * copies it into the shared application object, then either puts a safety copy back or builds the
 * window and drives its timer until it closes. A dry run first copies the installation into a
 * temporary directory, points the application at that copy, and has TRemovedTree delete it on the
 * way out. After the run the progress line is cleared and, with --summary, the form's record of
 * steps, copies, checks and changes is written as JSON. Once it has been set up, the application
 * object is put back as it was on every return.
 */
#include "app/Program.h"

#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/Application.h"
#include "app/ProgramDirectory.h"
#include "app/ProgressLine.h"
#include "app/RunSummary.h"
#include "app/SafetyCopy.h"
#include "app/Unit1.h"
#include "lib/lang/Cp1252.h"

namespace ficha {
namespace {

// Printed to out for --help only; the exit statuses it lists are the values Insere9Main returns.
constexpr char kUsage[] =
    "Usage: insere9 [--dir DIR] [--today YYYY-MM-DD] [--dry-run] [--no-backup]\n"
    "               [--summary FILE] [--no-pause]\n"
    "       insere9 [--dir DIR] --restore COPY\n"
    "Inserts the ninth digit into the mobile prefixes and phone book of a KOLBAR\n"
    "installation. Reads KOLBAR.INI and the tables in DADOS of the program directory.\n"
    "Before the first change the tables the run changes are copied into\n"
    "BACKUP/insere9-yyyymmdd-hhmmss of the program directory; after the run they\n"
    "are checked.\n"
    "\n"
    "  --dir DIR    program directory (default: the directory of this executable)\n"
    "  --today YYYY-MM-DD\n"
    "               take this date as today (what a run on that day would do)\n"
    "  --dry-run    run on a private copy of the installation and show what the run\n"
    "               would change; the installation is left as it is\n"
    "  --no-backup  make no safety copy before the run\n"
    "  --restore COPY\n"
    "               put a safety copy back (a directory, or its name in BACKUP);\n"
    "               refused while another program has one of its tables open\n"
    "  --summary FILE\n"
    "               write the outcome of the run to FILE as JSON\n"
    "  --no-pause   close at once after the run instead of after five seconds\n"
    "  --help       show this help\n"
    "\n"
    "Exit status: 0 after a run, 1 when an error ended it, 2 for a bad command line,\n"
    "3 when the check after the run found a damaged table.\n";

// The command-line choices before they reach the application object. today stays 0 when --today is
// absent, and 0 is also what ParseDate gives for a bad date, so 0 means "not given" wherever it is
// tested.
struct TOptions {
  std::string dir;
  // Kept apart from dir because only a given --dir is checked to be a directory; an absent one
  // stays empty and is passed to the application as it is.
  bool dir_given = false;
  bool no_pause = false;
  TDateTime today = 0;
  bool dry_run = false;
  bool no_backup = false;
  std::optional<std::string> restore;
  std::optional<std::string> summary;
};

// False when stat fails for any reason (missing path, no permission) as well as for a
// non-directory; stat follows symbolic links, so a link to a directory counts.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A date written YYYY-MM-DD, at midnight; 0 when the text is not one.
TDateTime ParseDate(const std::string& text) {
  // The shape is checked first: exactly ten characters, with hyphens at positions 4 and 7 and
  // digits everywhere else. That way the stoi calls below only ever see four or two digits and
  // cannot throw.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return 0;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return 0;
  }
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  // A year of 0000 is rejected; month and day are not range-checked here.
  if (year < 1) return 0;
  return EncodeDateTime(year, month, day);
}

// The complaint goes to err with a pointer to --help; 2 is the bad-command-line exit status.
int BadCommandLine(std::ostream& err, const std::string& message) {
  err << "insere9: " << message << "\nTry 'insere9 --help'.\n";
  err.flush();
  return 2;
}

// The message loop: the window receives its timer ticks until it closes.
// A run that leaves the timer off without closing the window (an error) ends
// the loop too: the terminal has no window to stay open.
void RunMessageLoop(TForm1& form) {
  // Each pass sleeps the timer's current Interval before firing one Tick, so an interval changed
  // by a tick takes effect on the next pass.
  while (!form.Closed() && form.TimerAtiva->Enabled()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(form.TimerAtiva->Interval()));
    form.TimerAtiva->Tick();
  }
}

// Parses the command line into *o; "" when it is good, else the complaint.
// *help is set for --help.
std::string ParseOptions(int argc, const char* const* argv, TOptions* o, bool* help) {
  // The value of an option given as "--name VALUE" or "--name=VALUE".
  auto value = [&](int& i, const std::string& arg, const std::string& name, const char* what,
                   std::string* v) -> std::optional<std::string> {
    // The bare form takes the next argument and moves i past it, so the main loop does not see
    // that argument again; a bare option at the very end is a complaint.
    if (arg == name) {
      if (i + 1 >= argc) return "option '" + name + "' needs " + what;
      *v = argv[++i];
    } else {
      *v = arg.substr(name.size() + 1);
    }
    // Both forms reject an empty value, as in "--dir=".
    if (v->empty()) return "option '" + name + "' needs " + what;
    return std::nullopt;
  };
  // Matches the bare option or one followed by "=". A longer name that only shares the prefix,
  // such as "--todayx", matches neither and falls to the unknown-argument branch.
  auto is = [](const std::string& arg, const std::string& name) {
    return arg == name || arg.rfind(name + "=", 0) == 0;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string v;
    std::optional<std::string> error;
    // --help returns at once and skips the checks after the loop. A bad argument before it has
    // already returned its complaint, and arguments after it are never looked at.
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return "";
    } else if (arg == "--no-pause") {
      o->no_pause = true;
    } else if (arg == "--dry-run") {
      o->dry_run = true;
    } else if (arg == "--no-backup") {
      o->no_backup = true;
    } else if (is(arg, "--today")) {
      if ((error = value(i, arg, "--today", "a date YYYY-MM-DD", &v))) return *error;
      o->today = ParseDate(v);
      if (o->today == 0) return "'" + v + "' is not a date YYYY-MM-DD (option '--today')";
    } else if (is(arg, "--dir")) {
      if ((error = value(i, arg, "--dir", "a directory", &v))) return *error;
      o->dir = v;
      o->dir_given = true;
    } else if (is(arg, "--restore")) {
      if ((error = value(i, arg, "--restore", "a safety copy", &v))) return *error;
      o->restore = v;
    } else if (is(arg, "--summary")) {
      if ((error = value(i, arg, "--summary", "a file", &v))) return *error;
      o->summary = v;
    } else {
      return "unknown argument '" + arg + "'";
    }
  }
  // The checks that need every option run after the loop, so for them the order of options on the
  // command line does not matter.
  if (o->dir_given && !IsDirectory(o->dir)) return "'" + o->dir + "' is not a directory";
  // --restore excludes each of the run options. The first one found set, in the order listed, is
  // the one named in the complaint.
  if (o->restore) {
    for (const auto& [set, name] :
         {std::pair{o->dry_run, "--dry-run"}, std::pair{o->no_backup, "--no-backup"},
          std::pair{o->summary.has_value(), "--summary"}, std::pair{o->today != 0, "--today"}}) {
      if (set) return std::string("option '--restore' cannot be combined with '") + name + "'";
    }
  }
  if (o->dry_run && o->no_backup) {
    return "option '--no-backup' is not needed with '--dry-run' (a dry run changes nothing)";
  }
  return "";
}

// Puts the safety copy `copy` (a directory, or the name of one in BACKUP
// of the program directory) back.
int RestoreCopy(const std::string& copy, std::ostream& out) {
  // COPY is taken as a path first. The same name under BACKUP is used only when the path is not a
  // safety copy and the BACKUP one is. When neither is, the path as given reaches
  // RestoreSafetyCopy, and ReadSafetyCopy raises the error.
  const std::string program = ProgramDirectory();
  std::string dir = copy;
  const std::string in_backup = SafetyCopiesDir(program) + "/" + copy;
  if (!IsSafetyCopy(dir) && IsSafetyCopy(in_backup)) dir = in_backup;
  RestoreSafetyCopy(program, dir);
  // Any exception before this line reaches Insere9Main's handler, which shows it and returns 1, so
  // 0 here always means the restore went through.
  out << Cp1252ToUtf8(
             "C\xF3pia de seguran\xE7"
             "a restaurada: ")
      << InstallationPath(dir) << '\n';
  out.flush();
  return 0;
}

// Removes a directory tree when it goes out of scope (nothing when empty).
struct TRemovedTree {
  std::string path;
  ~TRemovedTree() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// How long a step runs before its progress line shows: a second, unless
// INSERE9_PROGRESS_DELAY_MS says otherwise (the tests' terminal runs).
std::chrono::milliseconds ProgressDelay() {
  // The value must be a whole, non-negative decimal number of milliseconds. An empty value, a
  // negative number or trailing text such as "250ms" falls back to one second. "0" shows the line
  // from the first Update.
  const char* text = std::getenv("INSERE9_PROGRESS_DELAY_MS");
  if (text == nullptr || *text == '\0') return std::chrono::seconds(1);
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return *end == '\0' && ms >= 0 ? std::chrono::milliseconds(ms) : std::chrono::seconds(1);
}

}  // namespace

// started is taken before parsing, so the summary's duration counts from the very start of the
// call.
int Insere9Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const auto started = std::chrono::steady_clock::now();
  TOptions options;
  bool help = false;
  const std::string complaint = ParseOptions(argc, argv, &options, &help);
  if (help) {
    out << kUsage;
    out.flush();
    return 0;
  }
  if (!complaint.empty()) return BadCommandLine(err, complaint);

  // Every field set below is process-wide state that the form and the safety-copy code read
  // through Application(), which is why Restore puts back the whole object rather than single
  // fields.
  TApplication& app = Application();
  // The streams belong to the caller and may die after this returns: the
  // application object goes back to what it was.
  struct Restore {
    TApplication& app;
    TApplication saved;
    ~Restore() { app = saved; }
  } restore{app, app};
  app.Title = kApplicationTitle;
  app.ProgramDirectory = options.dir;
  app.FinalPauseMs = options.no_pause ? 0 : 5000;
  app.Today = options.today;
  app.Out = &out;
  app.Err = &err;
  // A dry run never makes a safety copy; --no-backup together with --dry-run has already been
  // refused.
  app.SafetyCopy = !options.no_backup && !options.dry_run;
  // The state before the run is kept only to count a real run's changes for the summary. A dry run
  // is instead compared with the untouched installation at the end.
  app.KeepStateBefore = options.summary.has_value() && !options.dry_run;
  // Only the process's own standard error can be a terminal.
  TProgressLine progress(&err, &err == &std::cerr && isatty(STDERR_FILENO) == 1,
                         &TProgressLine::Clock::now, ProgressDelay());
  // progress lives in this stack frame. app.Progress points at it only until Restore puts the old
  // value back on return.
  app.Progress = &progress;

  // A restore builds no window. It runs under the same application settings, and its errors are
  // shown in the same way as a run's, with status 1.
  if (options.restore) {
    try {
      return RestoreCopy(*options.restore, out);
    } catch (const std::exception& e) {
      app.ShowException(e);
      return 1;
    }
  }

  // Declared before form and the try, so the dry-run copy outlives every later use, including the
  // summary's comparison, and is removed on each return from here on.
  TRemovedTree dry_run_copy;
  std::string installation;  // the program directory the run is about
  std::unique_ptr<TForm1> form;
  int status = 0;
  std::optional<std::string> error;
  try {
    // installation is fixed before app.ProgramDirectory is redirected to the copy, and names the
    // real installation from then on.
    installation = ProgramDirectory();
    if (options.dry_run) {
      dry_run_copy.path = NewTemporaryDirectory("insere9-dry-run");
      CopyInstallation(installation, dry_run_copy.path);
      app.ProgramDirectory = dry_run_copy.path;
      app.DryRunOf = installation;
    }
    // FormShow starts the run and the loop drives it. The form is kept after the loop for its
    // results.
    form = std::make_unique<TForm1>(nullptr);
    form->FormShow();
    RunMessageLoop(*form);
    // A form still open here means the timer stopped without the form closing, which counts as an
    // error end: 1. A closed form with any verification problem gives 3.
    if (!form->Closed()) {
      status = 1;
    } else if (!form->ProblemasVerificacao.empty()) {
      status = 3;
    }
  } catch (const std::exception& e) {
    app.ShowException(e);
    error = MessageToUtf8(e);
    status = 1;
  }
  // Cleared before the summary and the return, so no half-drawn progress line stays on the
  // terminal.
  progress.Clear();

  if (options.summary) {
    TRunSummary summary;
    summary.dry_run = options.dry_run;
    summary.exit_status = status;
    summary.error = error;
    TRemovedTree state_before;
    try {
      // form is null when the exception came before or during its construction; the summary then
      // carries only the status, the error and the dry-run flag.
      if (form != nullptr) {
        // A default-constructed Fim means no end was recorded, so the current time stands in for
        // it.
        const auto end = form->Fim == std::chrono::steady_clock::time_point()
                             ? std::chrono::steady_clock::now()
                             : form->Fim;
        summary.duration_seconds = std::chrono::duration<double>(end - started).count();
        summary.steps = form->Passos;
        if (!form->CopiaSeguranca.empty()) summary.safety_copy = form->CopiaSeguranca;
        // The temporary state before the run is handed to a TRemovedTree, so it is deleted once
        // the summary is written, and also when writing it fails.
        state_before.path = form->DiretorioTemporario;
        summary.verified = form->Verificado;
        summary.verified_tables = form->TabelasVerificadas;
        summary.problems = form->ProblemasVerificacao;
        // The first available source wins: the changes the dry run already computed, a fresh
        // comparison of the installation with the dry-run copy, or the saved state before a real
        // run against the installation. With none of these, changes stays empty and comes out as
        // null.
        if (form->AlteracoesSimuladas) {
          summary.changes = form->AlteracoesSimuladas;
        } else if (options.dry_run) {
          summary.changes = CompareInstallations(installation, dry_run_copy.path);
        } else if (!form->EstadoAnterior.empty()) {
          summary.changes = CompareInstallations(form->EstadoAnterior, installation);
        }
      }
      WriteSummaryFile(*options.summary, summary);
    } catch (const std::exception& e) {
      app.ShowException(e);
      // A summary that cannot be written turns status 0 into 1, but keeps an existing non-zero
      // status such as 3.
      if (status == 0) status = 1;
    }
  }
  return status;
}

}  // namespace ficha
