// TApplication: the program-wide object of the utility: its title, where the
// log and error messages go, and the options given on the command line.
#pragma once

#include <exception>
#include <ostream>
#include <string>

#include "components/dataset/FormatSettings.h"

namespace ficha {

class TProgressLine;

class TApplication {
 public:
  // Shown in front of error messages (a message box's title).
  std::string Title;
  // Where the program's files are; empty means the directory of the
  // executable.
  std::string ProgramDirectory;
  // Pause before the window closes after a run.
  int FinalPauseMs = 5000;
  // The date the run takes as today (midnight); 0: the local date.
  TDateTime Today = 0;
  // Terminal streams of the log and of error messages.
  std::ostream* Out = nullptr;
  std::ostream* Err = nullptr;
  // A safety copy of what the run changes is made before the first change
  // (off with --no-backup).
  bool SafetyCopy = true;
  // The state before the run is kept (in a temporary copy when no safety
  // copy is made) so that the summary can tell what the run changed.
  bool KeepStateBefore = false;
  // A dry run: the installation that the program directory is a private
  // copy of. Empty for a real run.
  std::string DryRunOf;
  // The progress line of long steps (not owned; null shows none).
  TProgressLine* Progress = nullptr;

  // Lets the terminal catch up; the window has no messages to pump.
  void ProcessMessages();

  // Shows the message of an exception that ended the run: the title, then
  // the message, with "." appended when it ends in a character that sorts
  // after "." (as a message box of the original shows it). Converted to
  // UTF-8 except for the parts of the message that are UTF-8 already
  // (paths; see common/EngineError.h).
  void ShowException(const std::exception& e);

  // Today's date at midnight: Today when set, else the local date.
  TDateTime TodayDate() const;
};

// The process's application object.
TApplication& Application();

// The text ShowException prints for `message` (Windows-1252, one line).
std::string ExceptionBoxText(const std::string& title, const std::string& message);

}  // namespace ficha
