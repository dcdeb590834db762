// The built ficha program run as a separate process, for the tests of the
// SQL shell: with pipes (standard input given, output and errors read
// apart) or on a pseudo-terminal, as a person types into it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ficha::testing {

struct TProcessResult {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs ficha with args, writes input to its standard input and closes it.
// HOME is set to home (the shell keeps its history there).
TProcessResult RunFichaProcess(const std::vector<std::string>& args, const std::string& input,
                               const std::string& home);

// ficha on a pseudo-terminal (standard input, output and errors).
class TTerminalSession {
 public:
  TTerminalSession(const std::vector<std::string>& args, const std::string& home);
  ~TTerminalSession();  // kills the program when it still runs
  TTerminalSession(const TTerminalSession&) = delete;
  TTerminalSession& operator=(const TTerminalSession&) = delete;

  void Type(const std::string& keys);
  // Reads until the screen text since the last call holds `text`; false
  // when the program ends first or nothing comes for a long while (a
  // guard against a hung test, not a measure of speed).
  bool WaitFor(const std::string& text);
  // Everything read so far.
  const std::string& Screen() const { return screen_; }
  // Reads to the end and returns the exit status (-1 when killed).
  int WaitExit();

 private:
  bool ReadSome();

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  size_t seen_ = 0;
};

}  // namespace ficha::testing
