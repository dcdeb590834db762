/*
 * Keeps each appended line and echoes it, converted and flushed, to the terminal after clearing
 * any progress line.
 */
#include "app/Memo.h"

#include "app/ProgressLine.h"
#include "lib/lang/Cp1252.h"

namespace ficha {

void TMemo::Add(const std::string& line) {
  lines_.push_back(line);
  if (progress_ != nullptr) progress_->Clear();
  if (out_ != nullptr) {
    *out_ << Cp1252ToUtf8(line) << '\n';
    out_->flush();
  }
}

}  // namespace ficha
