/*
 * Converts between Windows-1252 bytes and Unicode. Cp1252ToUnicode and UnicodeToCp1252 map single
 * characters, through kHigh for 0x80..0x9F and as the same value elsewhere. The string functions
 * build on them with a small UTF-8 encoder and decoder. Utf8ToCp1252 replaces what it cannot
 * convert, while Utf8ToCp1252Exact stops at it. The MessageToUtf8 overloads convert only the parts
 * of a message that its spans leave out.
 */
#include "lib/lang/Cp1252.h"

#include <array>

namespace ficha {

namespace {

// 0x80..0x9F; the rest of 1252 equals Latin-1. Undefined bytes keep their
// own value as C1 controls.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Callers here pass only Cp1252ToUnicode results, which are below 0x10000, so at most three bytes
// are written; for example, 0xE9 gives 0xC3 0xA9.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

char16_t Cp1252ToUnicode(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kHigh[c - 0x80];
  return c;
}

bool UnicodeToCp1252(char32_t code_point, unsigned char* c) {
  // Below 0x80 and from 0xA0 to 0xFF the code point is the byte itself; 0x80..0x9F is reached only
  // through kHigh.
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    *c = static_cast<unsigned char>(code_point);
    return true;
  }
  // The 32 entries are searched in order; each undefined byte's own C1 value is listed in kHigh,
  // so it maps back to itself.
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == code_point) {
      *c = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  // Reserves a quarter more than the input, since bytes from 0x80 up take two or three UTF-8
  // bytes.
  out.reserve(text.size() + text.size() / 4);
  for (char ch : text) AppendUtf8(Cp1252ToUnicode(static_cast<unsigned char>(ch)), &out);
  return out;
}

namespace {

// Decodes the UTF-8 sequence at text[i]; *length is the bytes it takes (1
// for a malformed sequence, which returns false).
bool DecodeUtf8(std::string_view text, size_t i, char32_t* cp, size_t* length) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  int extra = 0;
  *length = 1;
  if (lead < 0x80) {
    *cp = lead;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    *cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    *cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    *cp = lead & 0x07;
  } else {
    return false;
  }
  // A sequence cut short by the text's end is malformed: a lead 0xC3 at the last index makes i + 1
  // equal the size. A full 0xC3 0xA9 gives cp 0x03, then (0x03 << 6) | 0x29 = 0xE9, with length 2.
  if (i + static_cast<size_t>(extra) >= text.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    unsigned char cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) return false;
    *cp = (*cp << 6) | (cont & 0x3F);
  }
  *length = static_cast<size_t>(extra) + 1;
  return true;
}

}  // namespace

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t length = 1;
    unsigned char c = '?';
    // A malformed byte advances one byte, so each yields its own '?'; a well-formed character with
    // no 1252 form advances by its whole sequence and yields one '?'.
    if (!DecodeUtf8(text, i, &cp, &length) || !UnicodeToCp1252(cp, &c)) c = '?';
    out.push_back(static_cast<char>(c));
    i += length;
  }
  return out;
}

bool Utf8ToCp1252Exact(std::string_view text, std::string* out, size_t* bad_offset) {
  out->clear();
  out->reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // ASCII, nearly all of a statement's text, is the same in both.
    size_t ascii = i;
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      out->append(text.data() + i, ascii - i);
      i = ascii;
      continue;
    }
    char32_t cp = 0;
    size_t length = 1;
    unsigned char c = 0;
    // On failure, out keeps the bytes converted before the offset.
    if (!DecodeUtf8(text, i, &cp, &length) || !UnicodeToCp1252(cp, &c)) {
      if (bad_offset != nullptr) *bad_offset = i;
      return false;
    }
    out->push_back(static_cast<char>(c));
    i += length;
  }
  return true;
}

std::string MessageToUtf8(std::string_view message, const std::vector<TextSpan>& utf8_spans) {
  std::string out;
  size_t at = 0;
  for (const TextSpan& span : utf8_spans) {
    // Spans must come in order within the message. The first that starts before the previous one's
    // end, or runs past the message, stops the loop, and the rest is converted as 1252. With size
    // 10 and span {3, 4}, bytes 0..2 are converted, 3..6 copied and 7..9 converted.
    if (span.offset < at || span.offset + span.size > message.size()) break;
    out += Cp1252ToUtf8(message.substr(at, span.offset - at));
    out.append(message.substr(span.offset, span.size));
    at = span.offset + span.size;
  }
  return out + Cp1252ToUtf8(message.substr(at));
}

std::string MessageToUtf8(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e))
    return MessageToUtf8(own->what(), own->Utf8Spans());
  return e.what();
}

}  // namespace ficha
