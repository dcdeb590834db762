/*
 * Splits SQL text into statements with a character state machine. AddText cuts text into lines and
 * AddLine walks each line. Runs that cannot change the state are copied in one piece through
 * RunEnd, and every other character goes to Feed, which moves between plain text, quotes, brackets
 * and comments and cuts a statement at a plain `;`. Finished statements wait in ready_ until Next
 * takes them, and Finish hands out what is left when the input ends.
 */
#include "tools/ficha/ScriptReader.h"

#include <algorithm>

namespace ficha {

namespace {

// Characters that may change the splitter's state in plain text.
bool MayChangeState(char c) { return c == ';' || c == '\'' || c == '"' || c == '[' || c == '/'; }

}  // namespace

size_t TStatementSplitter::RunEnd(std::string_view line, size_t i) const {
  switch (state_) {
    case State::kPlain:
      if (!has_code_) return i;
      while (i < line.size() && !MayChangeState(line[i])) ++i;
      return i;
    case State::kSingle:
      return std::min(line.find('\'', i), line.size());
    case State::kDouble:
      return std::min(line.find('"', i), line.size());
    case State::kBracket:
      return std::min(line.find(']', i), line.size());
    case State::kComment:
      return std::min(line.find('*', i), line.size());
  }
  return i;
}

void TStatementSplitter::AddLine(std::string_view line) {
  ++line_;
  size_t i = 0;
  while (i < line.size()) {
    if (skip_next_) {
      skip_next_ = false;
      ++i;
      continue;
    }
    // Characters that leave the state as it is go in as one piece.
    const size_t end = RunEnd(line, i);
    if (end > i) {
      current_.append(line.substr(i, end - i));
      i = end;
      continue;
    }
    // At the end of the line the next character is given as a line break, so a `/` or `*` at the
    // end of a line never pairs with the next line.
    Feed(line[i], i + 1 < line.size() ? line[i + 1] : '\n');
    ++i;
  }
  skip_next_ = false;
  // Blank lines before a statement add nothing; once the statement has started, each line keeps
  // its break.
  if (started_) current_ += '\n';
}

void TStatementSplitter::AddText(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    AddLine(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

void TStatementSplitter::Feed(char c, char next) {
  const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  switch (state_) {
    case State::kPlain:
      if (c == ';') {
        if (has_code_) ready_.push_back({current_, start_line_});
        current_.clear();
        started_ = has_code_ = false;
        return;
      }
      if (c == '\'') state_ = State::kSingle;
      if (c == '"') state_ = State::kDouble;
      if (c == '[') state_ = State::kBracket;
      if (c == '/' && next == '*') {
        state_ = State::kComment;
        // A comment starts the statement too, so its line is the start line even when code follows
        // on a later line.
        if (!started_) start_line_ = line_;
        started_ = true;
        current_ += "/*";
        skip_next_ = true;
        return;
      }
      if (!blank) {
        if (!started_) start_line_ = line_;
        started_ = has_code_ = true;
      }
      break;
    case State::kSingle:
      // A doubled quote stands for one and keeps the string open: the
      // second one simply opens it again.
      if (c == '\'') state_ = State::kPlain;
      break;
    case State::kDouble:
      if (c == '"') state_ = State::kPlain;
      break;
    case State::kBracket:
      if (c == ']') state_ = State::kPlain;
      break;
    case State::kComment:
      if (c == '*' && next == '/') {
        state_ = State::kPlain;
        current_ += "*/";
        skip_next_ = true;
        return;
      }
      break;
  }
  if (started_) current_ += c;
}

bool TStatementSplitter::Next(TScriptStatement* statement) {
  if (ready_.empty()) return false;
  *statement = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

bool TStatementSplitter::Finish(TScriptStatement* statement) {
  if (Next(statement)) return true;
  // The unfinished text is handed out even inside an open quote or comment; the return value is
  // only whether it held code.
  const bool code = has_code_;
  statement->text = current_;
  statement->line = start_line_;
  while (!statement->text.empty() && statement->text.back() == '\n') statement->text.pop_back();
  Discard();
  return code;
}

void TStatementSplitter::Discard() {
  current_.clear();
  state_ = State::kPlain;
  started_ = has_code_ = skip_next_ = false;
}

}  // namespace ficha
