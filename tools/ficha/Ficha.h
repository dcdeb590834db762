// The ficha command-line tool: inspects and checks table files without a
// programming environment.
//
//   ficha info  DIR TABLE            header, field definitions, index slots
//   ficha dump  DIR TABLE [--index NAME] [--csv]
//                                    the active records, one per line
//   ficha check DIR TABLE            read-only structural verification
//   ficha repair DIR TABLE           rebuilds the index file from the data
//                                    file (the only command that writes)
//   ficha sql DIR [-c ...] [-f ...]  the SQL shell (SqlShell.h); its
//                                    statements may change the tables
//
// Every subcommand also takes --password TEXT for encrypted tables. Tables
// are opened shared, read under the engine's read lock and never written,
// except by repair, which opens the table exclusively.
// Exit status: 0 success (check: the table is sound), 1 an engine error, a
// problem found or output that could not be written, 2 wrong arguments.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace ficha {

constexpr int kFichaExitOk = 0;
constexpr int kFichaExitFailure = 1;
constexpr int kFichaExitUsage = 2;

// Runs the tool with the arguments that follow the program name, writing
// results to out and messages to err. Returns the exit status.
int RunFicha(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same with the standard input that `sql` reads (scripts given as "-",
// and statements piped in).
int RunFicha(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err);

}  // namespace ficha
