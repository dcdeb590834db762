/*
 * Draws one progress line on a terminal. Start resets the step and its clock, Update redraws label
 * and count in place once the delay has passed and then at most every 100 ms, and Clear blanks
 * whatever width was last drawn.
 */
#include "app/ProgressLine.h"

#include "lib/lang/Cp1252.h"

namespace ficha {

TProgressLine::TProgressLine(std::ostream* err, bool terminal,
                             std::function<Clock::time_point()> now, Clock::duration delay)
    : err_(err), terminal_(terminal && err != nullptr), now_(std::move(now)), delay_(delay) {}

void TProgressLine::Start(const std::string& label, int64_t total) {
  Clear();
  label_ = label;
  total_ = total;
  started_ = now_();
  shown_ = Clock::time_point();
}

void TProgressLine::Update(int64_t done) {
  if (!terminal_ || label_.empty()) return;
  const Clock::time_point now = now_();
  if (now - started_ < delay_) return;
  // width_ > 0 means a line is already on screen, so the first draw of a step is never throttled.
  if (width_ > 0 && now - shown_ < std::chrono::milliseconds(100)) return;
  shown_ = now;
  const std::string line =
      Cp1252ToUtf8(label_) + " " + std::to_string(done) + "/" + std::to_string(total_);
  *err_ << '\r' << line;
  // A shorter line must not leave the end of the longer one behind.
  if (line.size() < width_) *err_ << std::string(width_ - line.size(), ' ') << '\r' << line;
  err_->flush();
  width_ = line.size();
}

void TProgressLine::Clear() {
  if (width_ == 0) return;
  *err_ << '\r' << std::string(width_, ' ') << '\r';
  err_->flush();
  width_ = 0;
}

}  // namespace ficha
