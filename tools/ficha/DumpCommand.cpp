// ficha dump: the active records of a table, one per line, in record-number
// order (every record slot read as it is) or in the order of an index,
// through an engine cursor on that index, optionally limited to a range.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/EngineError.h"
#include "engine/blob/BlobReference.h"
#include "engine/check/ExaminedTable.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldConversion.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "lib/lang/Cp1252.h"
#include "tools/ficha/Commands.h"
#include "tools/ficha/FieldText.h"

namespace ficha {

namespace {

// Records read under one read lock.
constexpr int32_t kDumpBatch = 256;

class TDumper {
 public:
  TDumper(TExaminedTable& table, TListStyle style, std::ostream& out, std::ostream& err)
      : table_(table), style_(style), out_(out), err_(err) {}

  void Heading() {
    std::string line = HeadingText("#", style_);
    for (const TFieldDef& def : table_.Data().FieldDefs())
      line += std::string(ColumnSeparator(style_)) + HeadingText(def.name, style_);
    out_ << line << "\n";
  }

  // Appends the line of record n to text when the record is active; last
  // bounds the read-ahead.
  void Record(int32_t n, int32_t last, std::string* text) {
    table_.ReadRecord(n, last, &record_);
    Line(n, text);
  }

  // The same for the record a cursor stands on.
  void CursorRecord(TDataCursor& cursor, std::string* text) {
    record_.assign(cursor.RecordBuffer().begin(), cursor.RecordBuffer().end());
    record_.resize(std::max(record_.size(), extent_), 0);
    Line(cursor.RecordNumber(), text);
  }

  void SetExtent(size_t extent) { extent_ = extent; }

  bool Failed() const { return failed_; }

 private:
  void Line(int32_t n, std::string* text) {
    if (RecordIsDeleted(record_.data())) return;
    *text += std::to_string(n);
    for (const TFieldDef& def : table_.Data().FieldDefs()) {
      *text += ColumnSeparator(style_);
      *text += Value(n, def);
    }
    *text += "\n";
  }

  std::string Value(int32_t n, const TFieldDef& def) {
    if (def.type != kFldBlob || def.calculated || FieldIsNull(record_.data(), def))
      return FieldValueText(record_.data(), def, style_);
    TBlobReference reference = TBlobReference::Decode(FieldValue(record_.data(), def));
    try {
      return BlobValueText(def, table_.LoadBlob(def.number, reference), style_);
    } catch (const EFichaEngineError& e) {
      failed_ = true;
      err_ << "ficha: record " << n << ", field " << Cp1252ToUtf8(def.name) << ": " << e.what()
           << "\n";
      return style_ == TListStyle::kCsv ? "\"#error\"" : "#error";
    }
  }

  TExaminedTable& table_;
  TListStyle style_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<uint8_t> record_;
  size_t extent_ = 0;
  bool failed_ = false;
};

// Checks the leaf chain of index slot under one read lock: a loop, a page
// outside the file or a record the data file does not hold is reported
// instead of being walked.
void CheckLeaves(TExaminedTable& table, int slot, const std::string& index_name) {
  table.ReadLock();
  const int32_t slots = table.ReadableSlots();
  TLeafWalk walk(table.Index(), slot);
  while (walk.Next()) {
    const int32_t n = walk.Value();
    if (n < 1 || n > slots) {
      throw TExaminationError((slot == kPrimaryIndex ? std::string("the primary index")
                                                     : "index '" + Cp1252ToUtf8(index_name) + "'") +
                              " refers to record " + std::to_string(n) +
                              ", which the data file does not hold (run 'ficha check')");
    }
  }
  table.ReadUnlock();
}

// A record buffer whose first key field of index slot holds text, converted
// to the field's type; false when text is no value of it.
bool RangeBound(TExaminedTable& table, int slot, const std::string& text,
                std::vector<uint8_t>* record, std::string* field_name) {
  const TIndexDef def = table.Index().IndexDefinition(slot);
  const TFieldDef* field = table.Data().FieldDefByNumber(def.field_numbers[0]);
  record->assign(table.Data().RecordSize(), 0);
  if (field == nullptr) return false;
  *field_name = field->name;
  const std::string source = text + '\0';
  if (!ConvertFieldValue(kFldString, reinterpret_cast<const uint8_t*>(source.data()), source.size(),
                         field->type, FieldValue(record->data(), *field), field->phys_size,
                         field->phys_decimals))
    return false;
  SetFieldHasValue(record->data(), *field, true);
  return true;
}

}  // namespace

int RunDump(TExaminedTable& table, const TDumpOptions& options, std::ostream& out,
            std::ostream& err) {
  TIndexFile& index = table.Index();
  int slot = -1;
  if (options.by_index) {
    slot = index.IndexNumber(options.index_name);
    if (slot < 0 || !index.IndexInUse(slot)) {
      err << "ficha: the table '" << Cp1252ToUtf8(table.Name()) << "' has no index '"
          << Cp1252ToUtf8(options.index_name) << "'\n";
      return 2;
    }
    if (slot == kSysTextIndex) {
      err << "ficha: the text index lists words, not records; choose another index\n";
      return 2;
    }
  }
  if (slot >= 0) CheckLeaves(table, slot, options.index_name);
  std::vector<uint8_t> low;
  std::vector<uint8_t> high;
  if (options.by_range) {
    std::string field;
    for (auto [text, bound] : {std::pair{&options.range_low, &low}, {&options.range_high, &high}}) {
      if (text->has_value() && !RangeBound(table, slot, **text, bound, &field)) {
        err << "ficha: '" << Cp1252ToUtf8(**text) << "' is not a value of the key field '"
            << Cp1252ToUtf8(field) << "'\n";
        return 2;
      }
    }
  }
  TDumper dumper(table, options.csv ? TListStyle::kCsv : TListStyle::kPlain, out, err);
  dumper.Heading();
  // The read lock is taken for one batch of records at a time and never held
  // while the listing is written: a reader that stops (a pager) must not
  // keep the writers of other programs waiting until they give up.
  std::string text;
  if (slot < 0) {
    int32_t next_record = 1;
    for (bool finished = false; !finished && out;) {
      text.clear();
      table.ReadLock();
      const int32_t slots = table.ReadableSlots();
      const int32_t last =
          static_cast<int32_t>(std::min<int64_t>(slots, int64_t{next_record} + kDumpBatch - 1));
      for (; next_record <= last; ++next_record) dumper.Record(next_record, last, &text);
      finished = last >= slots;
      table.ReadUnlock();
      out << text;
    }
    return dumper.Failed() ? 1 : 0;
  }
  // A cursor on the index: between batches another program may change the
  // table, and the cursor goes on from where it stood.
  std::unique_ptr<TDataCursor> cursor = table.OpenCursor();
  cursor->SetIndexByNumber(slot);
  if (options.by_range) {
    cursor->SetRange(options.range_low ? low.data() : nullptr, 1,
                     options.range_high ? high.data() : nullptr, 1, false);
  }
  size_t extent = table.Data().RecordSize();
  for (const TFieldDef& def : table.Data().FieldDefs())
    extent = std::max<size_t>(extent, size_t{def.offset} + 1 + def.phys_size);
  dumper.SetExtent(extent);
  cursor->SetToBegin();
  for (bool finished = false; !finished && out;) {
    text.clear();
    table.ReadLock();
    for (int32_t i = 0; i < kDumpBatch && !finished; ++i) {
      finished = cursor->GetNext(nullptr) != 0;
      if (!finished) dumper.CursorRecord(*cursor, &text);
    }
    table.ReadUnlock();
    out << text;
  }
  cursor->Close();
  return dumper.Failed() ? 1 : 0;
}

}  // namespace ficha
