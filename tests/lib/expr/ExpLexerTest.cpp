/*
 * Checks the expression lexer by reading each text back as a token stream, then tests keyword
 * matching, token offsets, the previous-token fields and saving and restoring lexer state. The
 * Tokens helper calls Load once and then Next until it sees the end token or an error. Each row of
 * the case table therefore states the whole token stream for one text.
 */
#include "lib/expr/ExpLexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ficha {
namespace {

// Each token as "kind:text", the error (if any) as "!n".
std::vector<std::string> Tokens(const std::string& text) {
  TExpLexer lexer;
  lexer.Load(text);
  std::vector<std::string> out;
  for (;;) {
    // Next reports failure through its return value, not through Kind. On an error, Text holds
    // what was read so far, so "'abc" yields "!2:abc".
    TExpLexError error = lexer.Next();
    if (error != TExpLexError::kNone) {
      out.push_back("!" + std::to_string(static_cast<int>(error)) + ":" +
                    std::string(lexer.Text()));
      return out;
    }
    // The end token is not recorded, so a text that is empty or only blanks yields an empty
    // vector.
    if (lexer.Kind() == kTokenEnd) return out;
    // Kinds print as numbers. A symbol uses its own character code, so '+' is 43, while names,
    // bracketed names, the two kinds of string, '#' constants, integers and floats use the codes 1
    // to 7.
    out.push_back(std::to_string(lexer.Kind()) + ":" + std::string(lexer.Text()));
  }
}

TEST(ExpLexerTest, TokenKindsAndTexts) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // A doubled quote inside a string unfolds to one quote, and line breaks are kept. '#' takes only
  // digits, so '#1a' splits into '#1' and 'a'. A number runs on through extra dots or exponents,
  // as in '1.2.3', with no check here. Bytes below the space are skipped like blanks, while 127 is
  // a symbol. '--' is two minus signs, not a comment. Error codes 1 to 4 mean an open comment,
  // single quote, double quote and bracket.
  const Case cases[] = {
      {"abc _x1 A!$@ \xE9t\xE9", {"1:abc", "1:_x1", "1:A!$@", "1:\xE9t\xE9"}},
      {"\xFF", {"255:\xFF"}},  // 255 starts no identifier
      {"[Order Date] [a'b\"c]", {"2:Order Date", "2:a'b\"c"}},
      {"'it''s' \"a\"\"b\" 'x\"y' \"x'y\"", {"3:it's", "4:a\"b", "3:x\"y", "4:x'y"}},
      {"'' \"\"", {"3:", "4:"}},
      {"'a\r\nb'", {"3:a\r\nb"}},
      {"#65 # #1a", {"5:#65", "5:#", "5:#1", "1:a"}},
      {"12 1.5 .5 1e5 1E+5 1e-5 1.2.3 12E3E4",
       {"6:12", "7:1.5", "7:.5", "7:1e5", "7:1E+5", "7:1e-5", "7:1.2.3", "7:12E3E4"}},
      {"1+2 1-e 12abc", {"6:1", "43:+", "6:2", "6:1", "45:-", "1:e", "6:12", "1:abc"}},
      {". .a", {"46:.", "46:.", "1:a"}},
      {"<>=!|,;()?*",
       {"60:<", "62:>", "61:=", "33:!", "124:|", "44:,", "59:;", "40:(", "41:)", "63:?", "42:*"}},
      {"/**/a/* x */ /* y *//b", {"1:a", "47:/", "1:b"}},
      {"\x01\x1F a \x7F", {"1:a", "127:\x7F"}},
      {"a -- not a comment", {"1:a", "45:-", "45:-", "1:not", "1:a", "1:comment"}},
      {"'abc", {"!2:abc"}},
      {"\"a\"\"b", {"!3:a\"b"}},
      {"[abc", {"!4:abc"}},
      {"a /* x", {"1:a", "!1:/* x"}},
  };
  for (const Case& c : cases) {
    // One loop runs every case, so the trace names the text that failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Tokens(c.text), c.tokens);
  }
}

TEST(ExpLexerTest, KeywordsPositionsAndPreviousToken) {
  TExpLexer lexer;
  // The string token runs from offset 8 to 13. 'select' takes 6 bytes and CR LF takes 2. The
  // quoted token is 5 bytes, counting both quotes and its embedded newline.
  lexer.Load("select\r\n'x\ny' FROM");
  lexer.Next();
  EXPECT_TRUE(lexer.IsKeyword("SELECT"));
  EXPECT_TRUE(lexer.IsKeyword("Select"));
  EXPECT_FALSE(lexer.IsKeyword("SELEC"));
  lexer.Next();
  EXPECT_FALSE(lexer.IsKeyword("x\ny"));  // a string is no keyword
  EXPECT_EQ(lexer.TokenStart(), 8u);
  EXPECT_EQ(lexer.TokenEnd(), 13u);
  lexer.Next();
  EXPECT_EQ(lexer.PreviousText(), "'xy'");
  // PreviousStart equals the TokenStart read for the string one step earlier.
  EXPECT_EQ(lexer.PreviousStart(), 8u);

  // The saved state holds both the current token and the previous-token fields. After the end
  // token has been read, Restore brings back FROM as current and the string as previous.
  TExpLexer::State state = lexer.Save();
  lexer.Next();
  EXPECT_EQ(lexer.Kind(), kTokenEnd);
  lexer.Restore(state);
  EXPECT_TRUE(lexer.IsKeyword("FROM"));
  EXPECT_EQ(lexer.PreviousText(), "'xy'");
}

}  // namespace
}  // namespace ficha
