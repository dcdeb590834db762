// TStatementSplitter: cuts the text that the SQL shell reads (typed lines,
// a script, a -c argument) into statements ended by `;`.
//
// A `;` ends a statement only outside quoted strings ('...', "..."), names
// in brackets ([...]) and comments (/* ... */), which may all span lines, as
// the statement lexer reads them. The `;` is not part of the statement text
// handed out. Each statement knows the line on which its first non-blank
// character stood, so that errors can name it.
//
// Not thread-safe; copying is harmless.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace ficha {

struct TScriptStatement {
  std::string text;  // without the ending `;`, never only blanks
  int line = 0;      // 1-based line of the first non-blank character
};

class TStatementSplitter {
 public:
  // Adds one line (without its line break; one is added to the text).
  // Complete statements become available through Next.
  void AddLine(std::string_view line);
  // Adds text that may hold several lines.
  void AddText(std::string_view text);
  // Takes the next complete statement; false when there is none.
  bool Next(TScriptStatement* statement);
  // Hands out the unfinished text as a last statement (a script whose last
  // statement has no `;`); false when it is only blanks or comments.
  bool Finish(TScriptStatement* statement);

  // Unfinished text holds more than blanks (the continuation prompt shows).
  bool Pending() const { return started_; }
  // Inside a string, bracketed name or comment that is still open.
  bool InQuote() const { return state_ != State::kPlain; }
  // Drops the unfinished statement (Ctrl-C); the line count goes on.
  void Discard();
  int LinesRead() const { return line_; }

 private:
  enum class State { kPlain, kSingle, kDouble, kBracket, kComment };
  void Feed(char c, char next);
  // End of the run from i on that Feed would only append (i when none);
  // in plain text only once the statement holds code, so that blanks
  // before it stay out.
  size_t RunEnd(std::string_view line, size_t i) const;

  std::string current_;
  State state_ = State::kPlain;
  bool started_ = false;
  bool has_code_ = false;  // something but blanks and comments
  bool skip_next_ = false;
  int start_line_ = 0;
  int line_ = 0;
  std::deque<TScriptStatement> ready_;
};

}  // namespace ficha
