// TProgressLine: the progress of a long step on a terminal, as one line of
// standard error rewritten in place ("DDD 31: telefones 1200/5000"; labels
// are Windows-1252 and shown as UTF-8). Nothing is shown for a step that
// ends within a second (or the delay given), nothing at all
// when the stream is not a terminal, and the log on standard output never
// sees it: the line is cleared before the next log line is written.
//
// Not thread-safe; used by the run's one thread. Copying is disabled.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace ficha {

class TProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // err: where the line goes (not owned; null shows nothing); terminal:
  // whether err is a terminal. now: the clock (tests give their own); delay:
  // how long a step runs before its line shows.
  TProgressLine(std::ostream* err, bool terminal,
                std::function<Clock::time_point()> now = &Clock::now,
                Clock::duration delay = std::chrono::seconds(1));
  ~TProgressLine() { Clear(); }

  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // A new step: label and the amount of work it has to do.
  void Start(const std::string& label, int64_t total);
  // done of the step's total are done. Shown once the step has lasted the
  // delay, then at most every tenth of a second.
  void Update(int64_t done);
  // Erases the line, if one is shown (before a log line, at the end).
  void Clear();

 private:
  std::ostream* err_;
  bool terminal_;
  std::function<Clock::time_point()> now_;
  Clock::duration delay_;
  std::string label_;
  int64_t total_ = 0;
  Clock::time_point started_;
  Clock::time_point shown_;
  size_t width_ = 0;  // characters of the line on screen
};

}  // namespace ficha
