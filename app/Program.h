// The utility's program start: command line, application object, window and
// message loop. main() only calls Insere9Main.
#pragma once

#include <ostream>

namespace ficha {

// Runs the utility. Options (none are needed; without any the utility runs
// as installed):
//   --dir DIR    take DIR as the program directory instead of the
//                executable's (KOLBAR.INI and DADOS are looked for there)
//   --today D    take D (YYYY-MM-DD) as today's date instead of the local
//                date
//   --no-pause   close at once instead of five seconds after the last line
//   --dry-run    run on a private copy of the installation (in the
//                temporary directory, removed afterwards) and end the log
//                with what the run changed there
//   --no-backup  make no safety copy before the first change
//   --restore COPY  put a safety copy back instead of running
//   --summary FILE  write the outcome as JSON (see app/RunSummary.h)
//   --help       print the usage and exit
// On a terminal, long steps show a progress line on `err` once they have
// lasted a second (INSERE9_PROGRESS_DELAY_MS in the environment sets
// another delay, for tests).
// Returns the exit status: 0 after a run (also when the database was not
// found), 1 when an error ended the run (its message is on `err`), 2 for a
// bad command line, 3 when the check after the run found a damaged table.
int Insere9Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace ficha
