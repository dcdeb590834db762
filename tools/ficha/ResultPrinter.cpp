/*
 * Lays out result rows as aligned text or CSV. Begin drops the engine's hidden columns, fixes each
 * column's width and alignment from the field definitions, and writes the heading; WriteRow then
 * formats each record with those widths into one reused line buffer. Print drives this from a
 * cursor, while Row serves the sink path and takes the blob texts stored by BlobValue for the
 * coming row. Both check the stop flag before each row is written.
 */
#include "tools/ficha/ResultPrinter.h"

#include <algorithm>
#include <optional>

#include "engine/data/FieldTypes.h"
#include "engine/session/DataCursor.h"
#include "lib/lang/Cp1252.h"
#include "tools/ficha/ValueText.h"

namespace ficha {

namespace {

constexpr size_t kMaxTextWidth = 40;  // wider declared texts spill instead

// Columns needed by the widest value of a type (before the heading counts).
size_t TypeWidth(const TFieldDef& def) {
  switch (def.type) {
    case kFldString:
      // A declared text length above the cap is cut down, so e.g. a 200-character column is 40
      // wide and longer values push the rest of the line.
      return std::min<size_t>(def.size, kMaxTextWidth);
    case kFldDate:
      return 10;
    case kFldTime:
      return 12;
    case kFldTimestamp:
      return 23;
    case kFldBoolean:
      return 5;
    case kFldSmallInt:
      return 6;
    case kFldWord:
      return 5;
    case kFldInteger:
      return 11;
    case kFldLargeInt:
      return 20;
    case kFldFloat:
      return 12;
    case kFldBcd:
      return 14;
    case kFldBlob:
      return 20;
    default:
      // Other types get two columns per stored byte plus two, e.g. 8 bytes give 18, capped at 40.
      return std::min<size_t>(2 + 2u * def.phys_size, kMaxTextWidth);
  }
}

}  // namespace

size_t TResultPrinter::DisplayWidth(const std::string& utf8) {
  size_t width = 0;
  for (char c : utf8) {
    // Counts only bytes that are not UTF-8 continuation bytes (10xxxxxx), one per code point; e.g.
    // "Año" is 4 bytes but 3 columns.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string TResultPrinter::CsvField(const std::string& utf8) {
  std::string out;
  AppendCsvField(utf8, &out);
  return out;
}

void TResultPrinter::AppendCsvField(std::string_view utf8, std::string* line) {
  // One pass looking for the four characters that need quotes.
  const bool quoted = std::any_of(utf8.begin(), utf8.end(), [](char c) {
    return c == ',' || c == '"' || c == '\r' || c == '\n';
  });
  if (!quoted) {
    line->append(utf8);
    return;
  }
  *line += '"';
  for (char c : utf8) {
    // A quote inside the field is doubled, so a"b is written as "a""b".
    if (c == '"') *line += '"';
    *line += c;
  }
  *line += '"';
}

void TResultPrinter::Begin(const std::vector<TFieldDef>& fields) {
  // Hidden columns of the engine's own (AVG counts) are not shown.
  fields_.clear();
  fields_.reserve(fields.size());
  for (const TFieldDef& def : fields) {
    // rfind at position 0 is a prefix test: every field whose name starts with this text is
    // dropped.
    if (def.name.rfind("Sys__Avg__Count", 0) != 0) fields_.push_back(def);
  }
  rows_ = 0;
  std::string line;
  if (mode_ == TOutputMode::kCsv) {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (i > 0) line += ',';
      line += CsvField(Cp1252ToUtf8(fields_[i].name));
    }
    out_ << line << "\r\n";
    return;
  }
  widths_.clear();
  right_.clear();
  std::string dashes;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const std::string name = Cp1252ToUtf8(fields_[i].name);
    // The column is as wide as the larger of the heading and the type's width, e.g. a heading
    // "Qty" over a smallint gives 6.
    const size_t width = std::max(DisplayWidth(name), TypeWidth(fields_[i]));
    const bool right = FieldIsNumeric(fields_[i].type);
    widths_.push_back(width);
    right_.push_back(right);
    if (i > 0) {
      line += "  ";
      dashes += "  ";
    }
    // Numeric headings are padded on the left so they line up with the right-aligned values below
    // them.
    const std::string pad(width - DisplayWidth(name), ' ');
    line += right ? pad + name : name + pad;
    dashes.append(width, '-');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out_ << line << "\n" << dashes << "\n";
}

void TResultPrinter::WriteRow(const uint8_t* record, const TBlobLoader& blob) {
  line_.clear();
  for (size_t f = 0; f < fields_.size(); ++f) {
    if (mode_ == TOutputMode::kCsv) {
      if (f > 0) line_ += ',';
      // An integer's digits never need quoting: they go straight in.
      if (AppendIntegerText(record, fields_[f], &line_)) continue;
      std::optional<std::string> text = ValueDisplayText(record, fields_[f], blob, false);
      // A NULL gives no text and leaves the field empty between its commas.
      if (text) AppendCsvField(*text, &line_);
      continue;
    }
    std::optional<std::string> text = ValueDisplayText(record, fields_[f], blob, true);
    if (f > 0) line_ += "  ";
    const std::string cell = text.value_or("NULL");
    const size_t width = DisplayWidth(cell);
    // A value wider than its column gets no padding and pushes the rest of the line rather than
    // being cut.
    const std::string pad(width < widths_[f] ? widths_[f] - width : 0, ' ');
    line_ += right_[f] ? pad + cell : cell + pad;
  }
  if (mode_ == TOutputMode::kCsv) {
    line_ += "\r\n";
  } else {
    while (!line_.empty() && line_.back() == ' ') line_.pop_back();
    line_ += '\n';
  }
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  ++rows_;
}

void TResultPrinter::BlobValue(int field, std::string_view text) {
  blobs_[field] = std::string(text);
}

bool TResultPrinter::Row(const uint8_t* record) {
  if (stop_ != nullptr && *stop_ != 0) return false;
  // The loader hands over the text that BlobValue stored for that field; for a field with none,
  // operator[] inserts an empty string and the value is empty.
  WriteRow(record, [this](int field) {
    const std::string& text = blobs_[field];
    return std::vector<uint8_t>(text.begin(), text.end());
  });
  // Cleared after each row so that blob texts never carry over into the next one.
  blobs_.clear();
  return true;
}

int64_t TResultPrinter::Print(TDataCursor& cursor) {
  Begin(cursor.Fields());
  std::vector<uint8_t> record(cursor.RecordBuffer().size());
  cursor.SetToBegin();
  // Reading stops when GetNext returns non-zero; the stop flag is checked after each read, so the
  // row just read is dropped when it is set.
  while (cursor.GetNext(record.data()) == 0) {
    if (stop_ != nullptr && *stop_ != 0) break;
    WriteRow(record.data(), CursorBlobLoader(cursor, record.data()));
  }
  return rows_;
}

}  // namespace ficha
