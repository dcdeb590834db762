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
// Text is UTF-8 (ValueText.h). The printer is also the row sink of a
// copied SELECT result (SelectExecution.h), which then hands each row over
// as it is made instead of filling a result table. Not copyable.
#pragma once

#include <csignal>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sql/SelectExecution.h"
#include "tools/ficha/ValueText.h"

namespace ficha {

class TDataCursor;

enum class TOutputMode { kAligned, kCsv };

class TResultPrinter : public TSelectRowSink {
 public:
  // stop (null allowed): printing ends early when it becomes non-zero
  // (Ctrl-C).
  TResultPrinter(std::ostream& out, TOutputMode mode,
                 const volatile std::sig_atomic_t* stop = nullptr)
      : out_(out), mode_(mode), stop_(stop) {}
  TResultPrinter(const TResultPrinter&) = delete;
  TResultPrinter& operator=(const TResultPrinter&) = delete;

  // Writes every row of cursor from before its first row on. Returns the
  // rows written. REQUIRES: cursor open.
  int64_t Print(TDataCursor& cursor);

  // TSelectRowSink: rows laid out by the fields given to Begin; the texts
  // of their blob fields come before each row.
  void Begin(const std::vector<TFieldDef>& fields) override;
  bool Row(const uint8_t* record) override;
  void BlobValue(int field, std::string_view text) override;
  int64_t Rows() const { return rows_; }

  // The width of UTF-8 text in terminal columns (one per character).
  static size_t DisplayWidth(const std::string& utf8);
  // A CSV field (UTF-8): quoted only when it must be.
  static std::string CsvField(const std::string& utf8);
  // CsvField(utf8) appended to *line.
  static void AppendCsvField(std::string_view utf8, std::string* line);

 private:
  void WriteRow(const uint8_t* record, const TBlobLoader& blob);

  std::ostream& out_;
  TOutputMode mode_;
  const volatile std::sig_atomic_t* stop_;
  std::vector<TFieldDef> fields_;
  int64_t rows_ = 0;
  std::string line_;
  std::map<int, std::string> blobs_;  // of the row that comes next
  std::vector<size_t> widths_;
  std::vector<bool> right_;
};

}  // namespace ficha
