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
      return std::min<size_t>(2 + 2u * def.phys_size, kMaxTextWidth);
  }
}

}  // namespace

size_t TResultPrinter::DisplayWidth(const std::string& utf8) {
  size_t width = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string TResultPrinter::CsvField(const std::string& utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void TResultPrinter::WriteHeading(TDataCursor& cursor) {
  const std::vector<TFieldDef>& fields = cursor.Fields();
  std::string line;
  if (mode_ == TOutputMode::kCsv) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ',';
      line += CsvField(Cp1252ToUtf8(fields[i].name));
    }
    out_ << line << "\r\n";
    return;
  }
  widths_.clear();
  right_.clear();
  std::string dashes;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string name = Cp1252ToUtf8(fields[i].name);
    const size_t width = std::max(DisplayWidth(name), TypeWidth(fields[i]));
    const bool right = FieldIsNumeric(fields[i].type);
    widths_.push_back(width);
    right_.push_back(right);
    if (i > 0) {
      line += "  ";
      dashes += "  ";
    }
    const std::string pad(width - DisplayWidth(name), ' ');
    line += right ? pad + name : name + pad;
    dashes.append(width, '-');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out_ << line << "\n" << dashes << "\n";
}

int64_t TResultPrinter::Print(TDataCursor& cursor, const volatile std::sig_atomic_t* stop) {
  WriteHeading(cursor);
  const int field_count = static_cast<int>(cursor.Fields().size());
  std::vector<uint8_t> record(cursor.RecordBuffer().size());
  int64_t rows = 0;
  cursor.SetToBegin();
  std::string line;
  while (cursor.GetNext(record.data()) == 0) {
    if (stop != nullptr && *stop != 0) break;
    line.clear();
    for (int f = 1; f <= field_count; ++f) {
      std::optional<std::string> text =
          FieldDisplayText(cursor, f, record.data(), mode_ == TOutputMode::kAligned);
      if (mode_ == TOutputMode::kCsv) {
        if (f > 1) line += ',';
        if (text) line += CsvField(*text);
        continue;
      }
      if (f > 1) line += "  ";
      const std::string cell = text.value_or("NULL");
      const size_t width = DisplayWidth(cell);
      const size_t want = widths_[static_cast<size_t>(f - 1)];
      const std::string pad(width < want ? want - width : 0, ' ');
      line += right_[static_cast<size_t>(f - 1)] ? pad + cell : cell + pad;
    }
    if (mode_ == TOutputMode::kCsv) {
      line += "\r\n";
    } else {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      line += '\n';
    }
    out_ << line;
    ++rows;
  }
  return rows;
}

}  // namespace ficha
