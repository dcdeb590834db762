// Fuzz targets: each takes arbitrary bytes, drives one part of the system
// with them and aborts on any outcome other than success or the part's own
// engine error. One libFuzzer program per target (tests/fuzz/libfuzzer) and
// the replay test (tests/fuzz/replay) call them; each target has its own
// corpus folder under tests/fuzz/corpus named as in kFuzzTargets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ficha {

using FuzzTarget = int (*)(const uint8_t* data, size_t size);

// Byte 0 chooses the permission flags (bits 0-4), the filter error code
// instead of the SQL one (bit 5) and a data-type read before each
// expression (bit 6); the rest is the text, parsed expression after
// expression as a statement parser would walk it. Every expression that
// parses is also bound, prepared and evaluated against a record with a
// field of every type (and against the same record all NULL); bit 7 and the
// low bits of byte 1 choose the binding and preparation switches and the
// language.
int FuzzExpressionParser(const uint8_t* data, size_t size);

// Byte 0 bit 0 runs the text as a script through Execute (with an executor
// that executes nothing) instead of parsing statement after statement; the
// rest is the SQL text.
int FuzzStatementParser(const uint8_t* data, size_t size);

struct FuzzTargetEntry {
  std::string_view corpus;  // folder under tests/fuzz/corpus
  FuzzTarget target;
};

inline constexpr FuzzTargetEntry kFuzzTargets[] = {
    {"expr_parser", FuzzExpressionParser},
    {"statement_parser", FuzzStatementParser},
};

}  // namespace ficha
