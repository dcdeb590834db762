/*
 * Implements token reading over a private copy of the text. Load cuts the text at its first zero
 * byte and resets every position. Next records the token just finished as the previous one, skips
 * blanks and comments, then picks the token kind from the first character and sets the token
 * bounds and the text slice. Quoted tokens go through ReadQuoted, which keeps a slice of the
 * source unless doubled delimiters force it to build unquoted_. Restore reads again from a saved
 * start and then puts back the saved previous bounds.
 */
#include "lib/expr/ExpLexer.h"

#include <cstring>

#include "common/AsciiCase.h"

namespace ficha {

namespace {

// Bytes 128 to 254 count as letters, so 8-bit names lex as identifiers; byte 255 does not.
bool IsIdentifierStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// Digits and `!`, `$`, `@` may continue an identifier but never start one.
bool IsIdentifierPart(unsigned char c) {
  return IsIdentifierStart(c) || (c >= '0' && c <= '9') || c == '!' || c == '$' || c == '@';
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

void TExpLexer::Load(std::string_view text) {
  // The text ends at its first zero byte, as a C string would.
  size_t zero = text.find('\0');
  // With no zero byte, find returns npos and substr(0, npos) keeps the whole text.
  source_.assign(text.substr(0, zero));
  // Until the first Next, Kind and Text describe an empty end-of-text token.
  pos_ = start_ = prev_start_ = prev_end_ = 0;
  kind_ = kTokenEnd;
  text_begin_ = text_length_ = 0;
  text_unquoted_ = false;
}

std::string_view TExpLexer::Text() const {
  // Next clears text_unquoted_ for each token, so unquoted_ from an earlier token is never
  // returned.
  if (text_unquoted_) return unquoted_;
  return std::string_view(source_).substr(text_begin_, text_length_);
}

bool TExpLexer::IsKeyword(std::string_view keyword) const {
  // The length test comes first, so the loop never reads past the token; bracketed and quoted
  // names never match a keyword.
  if (kind_ != kTokenIdentifier || text_length_ != keyword.size()) return false;
  const char* t = source_.data() + text_begin_;
  for (size_t i = 0; i < keyword.size(); ++i) {
    if (AsciiUpper(t[i]) != AsciiUpper(keyword[i])) return false;
  }
  return true;
}

std::string TExpLexer::PreviousText() const {
  std::string out;
  out.reserve(prev_end_ - prev_start_);
  for (size_t i = prev_start_; i < prev_end_; ++i) {
    if (source_[i] != '\r' && source_[i] != '\n') out.push_back(source_[i]);
  }
  return out;
}

void TExpLexer::Restore(const State& state) {
  pos_ = state.start;
  Next();  // the token read there before, which read without error
  // Next has just overwritten the previous bounds from the token current at the call, so the saved
  // ones are put back after it.
  prev_start_ = state.prev_start;
  prev_end_ = state.prev_end;
}

TExpLexError TExpLexer::SkipBlanksAndComments() {
  const size_t n = source_.size();
  for (;;) {
    while (pos_ < n && static_cast<unsigned char>(source_[pos_]) <= 32) ++pos_;
    // Needs two characters, so a lone `/` at the end becomes a symbol token.
    if (pos_ + 1 < n && source_[pos_] == '/' && source_[pos_ + 1] == '*') {
      size_t close = source_.find("*/", pos_ + 2);
      if (close == std::string::npos) {
        start_ = pos_;
        pos_ = n;
        return TExpLexError::kUnterminatedComment;
      }
      pos_ = close + 2;
      continue;
    }
    return TExpLexError::kNone;
  }
}

TExpLexError TExpLexer::ReadQuoted(char delimiter, int kind) {
  // pos_ is just past the opening delimiter.
  const size_t n = source_.size();
  kind_ = kind;
  text_begin_ = pos_;
  size_t close = source_.find(delimiter, pos_);
  // The common case: no doubled delimiter, the text is a slice of the source.
  if (close != std::string::npos && (close + 1 >= n || source_[close + 1] != delimiter)) {
    text_length_ = close - pos_;
    pos_ = close + 1;
    return TExpLexError::kNone;
  }
  text_unquoted_ = true;
  unquoted_.clear();
  // Each doubled delimiter adds the run before it plus one delimiter; a single delimiter ends the
  // token, so `'a''b'` gives a'b.
  while (close != std::string::npos) {
    unquoted_.append(source_, pos_, close - pos_);
    if (close + 1 < n && source_[close + 1] == delimiter) {
      unquoted_.push_back(delimiter);
      pos_ = close + 2;
      close = source_.find(delimiter, pos_);
      continue;
    }
    pos_ = close + 1;
    return TExpLexError::kNone;
  }
  // With no closing delimiter the rest of the text becomes the token text and the error is
  // returned.
  unquoted_.append(source_, pos_, n - pos_);
  pos_ = n;
  return delimiter == '\'' ? TExpLexError::kMissingSingleQuote : TExpLexError::kMissingDoubleQuote;
}

TExpLexError TExpLexer::Next() {
  // start_ and pos_ still bound the token being replaced, so they must be saved before anything
  // moves them.
  prev_start_ = start_;
  prev_end_ = pos_;
  text_unquoted_ = false;
  TExpLexError error = SkipBlanksAndComments();
  if (error != TExpLexError::kNone) {
    kind_ = kTokenEnd;
    text_begin_ = start_;
    text_length_ = pos_ - start_;
    return error;
  }
  const size_t n = source_.size();
  start_ = pos_;
  text_begin_ = pos_;
  if (pos_ >= n) {
    kind_ = kTokenEnd;
    text_length_ = 0;
    return TExpLexError::kNone;
  }
  const unsigned char c = static_cast<unsigned char>(source_[pos_]);
  if (IsIdentifierStart(c)) {
    ++pos_;
    while (pos_ < n && IsIdentifierPart(static_cast<unsigned char>(source_[pos_]))) ++pos_;
    kind_ = kTokenIdentifier;
  } else if (c == '#') {
    // A `#` followed by no digits is still a character constant, with text `#`.
    ++pos_;
    while (pos_ < n && IsDigit(source_[pos_])) ++pos_;
    kind_ = kTokenCharConstant;
  } else if (c == '\'' || c == '"') {
    ++pos_;
    return ReadQuoted(static_cast<char>(c), c == '\'' ? kTokenSingleQuoted : kTokenDoubleQuoted);
  } else if (c == '[') {
    // The name is the text up to the first `]`.
    size_t close = source_.find(']', pos_ + 1);
    kind_ = kTokenBracketName;
    text_begin_ = pos_ + 1;
    if (close == std::string::npos) {
      text_length_ = n - text_begin_;
      pos_ = n;
      return TExpLexError::kMissingBracket;
    }
    text_length_ = close - text_begin_;
    pos_ = close + 1;
    return TExpLexError::kNone;
  } else if (IsDigit(c) || (c == '.' && pos_ + 1 < n && IsDigit(source_[pos_ + 1]))) {
    bool real = c == '.';
    ++pos_;
    while (pos_ < n) {
      const char d = source_[pos_];
      if (IsDigit(d)) {
        ++pos_;
      } else if (d == '.' || d == 'E' || d == 'e') {
        real = true;
        ++pos_;
      } else if ((d == '+' || d == '-') && (source_[pos_ - 1] == 'E' || source_[pos_ - 1] == 'e')) {
        ++pos_;
      } else {
        break;
      }
    }
    kind_ = real ? kTokenReal : kTokenInteger;
  } else {
    ++pos_;
    // The kind is the byte value of the character itself.
    kind_ = c;
  }
  text_length_ = pos_ - text_begin_;
  return TExpLexError::kNone;
}

}  // namespace ficha
