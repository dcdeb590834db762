#include "lib/lang/Cp1252.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ficha {
namespace {

TEST(Cp1252Test, EveryByteRoundTrips) {
  for (int c = 0; c < 256; ++c) {
    unsigned char back = 0;
    ASSERT_TRUE(UnicodeToCp1252(Cp1252ToUnicode(static_cast<unsigned char>(c)), &back)) << c;
    EXPECT_EQ(back, c);
  }
}

TEST(Cp1252Test, WindowsRangeMapsToItsCharacters) {
  EXPECT_EQ(Cp1252ToUnicode(0x80), u'\u20AC');  // euro
  EXPECT_EQ(Cp1252ToUnicode(0x8A), u'\u0160');  // S caron
  EXPECT_EQ(Cp1252ToUnicode(0x93), u'\u201C');  // left double quote
  EXPECT_EQ(Cp1252ToUnicode(0x9F), u'\u0178');  // Y diaeresis
  EXPECT_EQ(Cp1252ToUnicode(0x81), u'\u0081');  // undefined: kept
  EXPECT_EQ(Cp1252ToUnicode(0xE9), u'\u00E9');
  unsigned char c;
  EXPECT_FALSE(UnicodeToCp1252(0x0130, &c));  // dotted capital I
}

// Runs of ASCII between other characters, and the offset of the first
// character that has no 1252 form.
TEST(Cp1252Test, Utf8Exact) {
  const struct {
    const char* utf8;
    const char* cp1252;  // null: refused
    size_t bad_offset;
  } cases[] = {
      {"", "", 0},
      {"INSERT INTO t VALUES ('x')", "INSERT INTO t VALUES ('x')", 0},
      {"S\xC3\xA3o Paulo \xE2\x82\xAC 9", "S\xE3o Paulo \x80 9", 0},
      {"\xC3\xA9\xC3\xA9"
       "ab\xC3\xA9",
       "\xE9\xE9"
       "ab\xE9",
       0},
      {"abc\xE4\xB8\xAD", nullptr, 3},
      {"ab\xC3", nullptr, 2},
      {"\xFFz", nullptr, 0},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    size_t bad = 99;
    const bool ok = Utf8ToCp1252Exact(c.utf8, &out, &bad);
    EXPECT_EQ(ok, c.cp1252 != nullptr) << c.utf8;
    if (ok) {
      EXPECT_EQ(out, c.cp1252) << c.utf8;
    } else {
      EXPECT_EQ(bad, c.bad_offset) << c.utf8;
    }
  }
}

TEST(Cp1252Test, Utf8) {
  EXPECT_EQ(Cp1252ToUtf8("D\xEDgito 9 \x80"), "D\xC3\xADgito 9 \xE2\x82\xAC");
  EXPECT_EQ(Utf8ToCp1252("Conclu\xC3\xAD"
                         "do \xE2\x82\xAC"),
            "Conclu\xED"
            "do \x80");
  // Malformed or unmappable input becomes '?'.
  EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");
  EXPECT_EQ(Utf8ToCp1252("\xFF"
                         "b"),
            "?b");
}

TEST(Cp1252Test, MessagesConvertOnlyTheir1252Parts) {
  // "São José" in a path (UTF-8 on disk) and in a table name (1252).
  const std::string path = "/srv/S\xC3\xA3o Jos\xC3\xA9/DADOS";
  MessageText m;
  m.Append("Tabela ").Append("S\xE3o Jos\xE9").Append(" em ").AppendUtf8(path);
  EXPECT_EQ(MessageToUtf8(Exception(m)),
            "Tabela S\xC3\xA3o Jos\xC3\xA9 em /srv/S\xC3\xA3o Jos\xC3\xA9/DADOS");
  EXPECT_EQ(MessageToUtf8(Exception("S\xE3o Jos\xE9")), "S\xC3\xA3o Jos\xC3\xA9")
      << "a plain message is 1252 throughout";
  EXPECT_EQ(MessageToUtf8(std::runtime_error(path)), path) << "library messages are UTF-8";
}

}  // namespace
}  // namespace ficha
