// TExpLexer: splits filter and SQL text into tokens.
//
// Token kinds: 0 end of text, 1 identifier, 2 bracketed name, 3 single-quoted
// string, 4 double-quoted string, 5 character constant (`#` and digits), 6
// integer number, 7 real number; any other character is a token of its own
// whose kind is its character code (33 to 255).
//
// Before each token characters 1 to 32 and `/* ... */` comments are skipped.
// The text is copied at Load and ends at its first zero byte. Token text is
// the text between the delimiters of quoted and bracketed tokens, a doubled
// delimiter standing for one; for the other kinds the characters as written.
//
// A lexer belongs to one parser and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ficha {

enum TExpTokenKind : int {
  kTokenEnd = 0,
  kTokenIdentifier = 1,
  kTokenBracketName = 2,
  kTokenSingleQuoted = 3,
  kTokenDoubleQuoted = 4,
  kTokenCharConstant = 5,
  kTokenInteger = 6,
  kTokenReal = 7,
};

// What went wrong while reading a token; the token's text is then what was
// read up to the end of the text.
enum class TExpLexError {
  kNone,
  kUnterminatedComment,
  kMissingSingleQuote,
  kMissingDoubleQuote,
  kMissingBracket,
};

class TExpLexer {
 public:
  TExpLexer() = default;
  TExpLexer(const TExpLexer&) = delete;
  TExpLexer& operator=(const TExpLexer&) = delete;

  // Replaces the text (copied) and goes back to its start; no token is read
  // yet (the current token is the end of text until Next).
  void Load(std::string_view text);

  // Reads the next token; the current one becomes the previous one.
  TExpLexError Next();

  int Kind() const { return kind_; }
  std::string_view Text() const;
  // True if the current token is an identifier equal to `keyword` without
  // regard to ASCII case (keywords are ASCII; no other 8-bit letter folds to
  // an ASCII one in the ANSI code page).
  bool IsKeyword(std::string_view keyword) const;
  // True if the current token is the one-character token `c`.
  bool IsSymbol(char c) const { return kind_ == static_cast<unsigned char>(c); }
  // Identifier, bracketed name or quoted string.
  bool IsName() const { return kind_ >= kTokenIdentifier && kind_ <= kTokenDoubleQuoted; }

  // Offsets into Source(): the current token [TokenStart, TokenEnd), the
  // previous token [PreviousStart, PreviousEnd), delimiters included.
  size_t TokenStart() const { return start_; }
  size_t TokenEnd() const { return pos_; }
  size_t PreviousStart() const { return prev_start_; }
  size_t PreviousEnd() const { return prev_end_; }
  const std::string& Source() const { return source_; }

  // The previous token as written (delimiters included), CR and LF removed.
  std::string PreviousText() const;

  // A position to come back to: Restore makes the token current again that
  // was current at Save. REQUIRES: the state comes from this text.
  struct State {
    size_t start;
    size_t prev_start;
    size_t prev_end;
  };
  State Save() const { return State{start_, prev_start_, prev_end_}; }
  void Restore(const State& state);

 private:
  TExpLexError SkipBlanksAndComments();
  TExpLexError ReadQuoted(char delimiter, int kind);

  std::string source_;
  size_t pos_ = 0;  // end of the current token
  size_t start_ = 0;
  size_t prev_start_ = 0;
  size_t prev_end_ = 0;
  int kind_ = kTokenEnd;
  // Token text is source_[text_begin_, +text_length_) unless it had doubled
  // delimiters, then it is unquoted_.
  size_t text_begin_ = 0;
  size_t text_length_ = 0;
  bool text_unquoted_ = false;
  std::string unquoted_;
};

}  // namespace ficha
