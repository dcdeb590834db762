// Windows-1252, the character set of all stored text, to and from Unicode.
//
// The five bytes that 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// map to the C1 control of the same value, so every byte round-trips.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/EngineError.h"

namespace ficha {

// UTF-16 code unit (all 1252 characters are in the BMP) of a byte.
char16_t Cp1252ToUnicode(unsigned char c);

// The 1252 byte of a code point; false when 1252 has no such character.
bool UnicodeToCp1252(char32_t code_point, unsigned char* c);

// For text that leaves for a person (terminal log, error messages).
std::string Cp1252ToUtf8(std::string_view text);
// Characters without a 1252 equivalent and malformed UTF-8 become '?'.
std::string Utf8ToCp1252(std::string_view text);
// For text that must keep every character (data typed or read from a
// script): false, with the byte offset of the first malformed sequence or
// character without a 1252 form in *bad_offset (null allowed), instead of
// a '?'.
bool Utf8ToCp1252Exact(std::string_view text, std::string* out, size_t* bad_offset);

// A message with parts in UTF-8 already (see common/EngineError.h) in UTF-8:
// the bytes outside `utf8_spans` converted, those inside kept.
std::string MessageToUtf8(std::string_view message, const std::vector<TextSpan>& utf8_spans);
// The message of an exception as a person reads it. An Exception's own
// parts are converted as it marks them; the message of any other exception
// (the C++ library's) is taken as UTF-8 already.
std::string MessageToUtf8(const std::exception& e);

}  // namespace ficha
