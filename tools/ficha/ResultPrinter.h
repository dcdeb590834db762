// TResultPrinter: writes the rows of a result cursor as the SQL shell shows
// them, one row at a time as the cursor yields it (nothing is collected, so
// memory stays small on large results).
//
//  - aligned: a heading line, a line of dashes, then one line per row with
//    the columns two blanks apart. Column widths come from the field
//    definitions (declared length, or the widest text of the type) and the
//    heading, so they are known before the first row; a longer value is
//    written whole and pushes the rest of its line. Numbers are
//    right-aligned; NULL shows as "NULL".
//  - CSV (RFC 4180): one heading line, then the rows; lines end in CRLF;
//    a field is quoted when it holds a comma, a quote or a line break, with
//    quotes doubled; NULL is an empty unquoted field.
//
// Text is UTF-8 (ValueText.h). Not copyable.
#pragma once

#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ficha {

class TDataCursor;

enum class TOutputMode { kAligned, kCsv };

class TResultPrinter {
 public:
  TResultPrinter(std::ostream& out, TOutputMode mode) : out_(out), mode_(mode) {}
  TResultPrinter(const TResultPrinter&) = delete;
  TResultPrinter& operator=(const TResultPrinter&) = delete;

  // Writes every row of cursor from before its first row on; stops early
  // when *stop becomes non-zero (Ctrl-C). Returns the rows written.
  // REQUIRES: cursor open.
  int64_t Print(TDataCursor& cursor, const volatile std::sig_atomic_t* stop);

  // The width of UTF-8 text in terminal columns (one per character).
  static size_t DisplayWidth(const std::string& utf8);
  // A CSV field (UTF-8): quoted only when it must be.
  static std::string CsvField(const std::string& utf8);

 private:
  void WriteHeading(TDataCursor& cursor);

  std::ostream& out_;
  TOutputMode mode_;
  std::vector<size_t> widths_;
  std::vector<bool> right_;
};

}  // namespace ficha
