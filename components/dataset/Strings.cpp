#include "components/dataset/Strings.h"

namespace ficha {
namespace {

// The lines of text, split at CR LF, CR or LF; a final line end opens no
// empty line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace

void TStrings::Clear() {
  lines_.clear();
  Changed();
}

void TStrings::Add(std::string_view line) {
  lines_.emplace_back(line);
  Changed();
}

void TStrings::Assign(const std::vector<std::string>& lines) {
  // The same text again is no change (a query stays prepared).
  if (lines == lines_) return;
  lines_ = lines;
  Changed();
}

std::string TStrings::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TStrings::SetText(std::string_view text) {
  lines_ = SplitLines(text);
  Changed();
}

void TStrings::Changed() {
  if (OnChange) OnChange();
}

}  // namespace ficha
