// TLineEditor: reads the lines that a person types into the SQL shell,
// with libedit's line editing and a history kept in ~/.ficha_history.
//
// Ctrl-C while typing gives up the line (ReadLine reports it as
// interrupted); Ctrl-D on an empty line is the end of input. While the
// editor exists, SIGINT only raises the flag of Interrupted(), so that a
// running statement or listing can stop. One per process; not copyable.
#pragma once

#include <csignal>
#include <string>

namespace ficha {

class TLineEditor {
 public:
  TLineEditor();
  ~TLineEditor();  // saves the history, restores the SIGINT handling
  TLineEditor(const TLineEditor&) = delete;
  TLineEditor& operator=(const TLineEditor&) = delete;

  enum class TRead { kLine, kInterrupted, kEnd };
  TRead ReadLine(const char* prompt, std::string* line);
  // Adds a statement or command to the history.
  void Remember(const std::string& entry);

  // Set by SIGINT; cleared by ReadLine and ClearInterrupt.
  static const volatile std::sig_atomic_t* Interrupted();
  static void ClearInterrupt();

 private:
  std::string history_file_;
  struct sigaction old_action_ {};
};

}  // namespace ficha
