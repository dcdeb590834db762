// ficha info: the table header, the field definitions and the index slots.
#include <algorithm>
#include <string>
#include <vector>

#include "common/EngineError.h"
#include "engine/blob/BlobFile.h"
#include "engine/check/ExaminedTable.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldTypes.h"
#include "engine/index/IndexFile.h"
#include "lib/lang/Cp1252.h"
#include "lib/lang/LanguageTable.h"
#include "lib/literal/DateTimeValue.h"
#include "tools/ficha/Commands.h"
#include "tools/ficha/FieldText.h"

namespace ficha {

namespace {

// A code not listed prints as "type" plus its number, so an unfamiliar field type still shows,
// e.g. 99 gives "type99".
std::string TypeName(uint8_t type) {
  switch (type) {
    case kFldString:
      return "string";
    case kFldDate:
      return "date";
    case kFldBlob:
      return "blob";
    case kFldBoolean:
      return "boolean";
    case kFldSmallInt:
      return "smallint";
    case kFldInteger:
      return "integer";
    case kFldFloat:
      return "float";
    case kFldBcd:
      return "bcd";
    case kFldBytes:
      return "bytes";
    case kFldTime:
      return "time";
    case kFldTimestamp:
      return "timestamp";
    case kFldWord:
      return "word";
    case kFldVarBytes:
      return "varbytes";
    case kFldLargeInt:
      return "largeint";
    default:
      return "type" + std::to_string(type);
  }
}

// kSubNone prints as a dash so the cell is never blank; unknown subtypes print as their bare
// number.
std::string SubtypeName(uint8_t subtype) {
  switch (subtype) {
    case kSubNone:
      return "-";
    case kSubMoney:
      return "money";
    case kSubMemo:
      return "memo";
    case kSubFormattedMemo:
      return "fmtmemo";
    case kSubGraphic:
      return "graphic";
    case kSubTypedBinary:
      return "typedbinary";
    case kSubAutoInc:
      return "autoinc";
    case kSubFixedText:
      return "fixed";
    case kSubWideText:
      return "wide";
    default:
      return std::to_string(subtype);
  }
}

// Unchanged case shows as a dash and an unknown code shows as its number, the same way as the
// subtype column.
std::string CaseName(uint8_t char_case) {
  switch (char_case) {
    case kCaseUnchanged:
      return "-";
    case kCaseLower:
      return "lower";
    case kCaseUpper:
      return "upper";
    default:
      return std::to_string(char_case);
  }
}

// Stored texts are Windows-1252; an empty one becomes a dash so the table cell is not blank, and
// any other is converted to UTF-8.
std::string OrDash(const std::string& cp1252) {
  return cp1252.empty() ? "-" : Cp1252ToUtf8(cp1252);
}

// Columns padded to their widest cell, two blanks apart.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  // First pass: widths grows to the longest row, so rows of different lengths never index past it,
  // and each column keeps the byte length of its longest cell.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // The last cell gets no padding, so lines carry no trailing blanks; e.g. widths {4,6} and
      // the row {"No","Name"} give "No", then 4 blanks, then "Name".
      if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
    }
    out << "  " << line << "\n";
  }
}

std::string LanguageText(uint16_t language) {
  // An id the table does not know gives an empty name, shown as "unknown (id)" so the raw number
  // is still visible.
  std::string_view name = LanguageNameById(language);
  return (name.empty() ? std::string("unknown") : std::string(name)) + " (" +
         std::to_string(language) + ")";
}

std::string SortText(uint16_t language, uint16_t sort) {
  // Sort names are looked up by the language's position rather than its id, then by the sort
  // number within that language.
  std::string_view name = SortNameById(LanguagePositionById(language), sort);
  return (name.empty() ? std::string("unknown") : std::string(name)) + " (" + std::to_string(sort) +
         ")";
}

std::string IndexFlags(const TIndexDef& def) {
  std::vector<std::string> flags;
  if (def.unique) flags.push_back("unique");
  if (def.descending) flags.push_back("descending");
  if (def.case_insensitive) flags.push_back("case-insensitive");
  if (def.no_counts) flags.push_back("no-counts");
  if (def.temporary) flags.push_back("temporary");
  std::string text;
  // Set flags are joined by commas, e.g. unique and descending give "unique,descending"; when no
  // flag is set the result is a dash.
  for (const auto& flag : flags) text += (text.empty() ? "" : ",") + flag;
  return text.empty() ? "-" : text;
}

std::string IndexFields(const TIndexDef& def, TDataFile& data, int slot) {
  // The kSysDeletedIndex slot gets a fixed label instead of a field list.
  if (slot == kSysDeletedIndex) return "(record status)";
  std::string text;
  // field_count is also capped at kMaxKeyFields, so a larger stored count cannot take the loop
  // past that many entries.
  for (int f = 0; f < def.field_count && f < kMaxKeyFields; ++f) {
    const TFieldDef* field = data.FieldDefByNumber(def.field_numbers[f]);
    // A number with no matching field definition shows as "#" plus the number instead of stopping
    // the listing.
    std::string name =
        field != nullptr ? Cp1252ToUtf8(field->name) : "#" + std::to_string(def.field_numbers[f]);
    // A per-field "desc" is marked only when the index as a whole is ascending, so a descending
    // index does not repeat it on every field.
    if (def.field_descending[f] && !def.descending) name += " desc";
    text += (text.empty() ? "" : ";") + name;
  }
  return text.empty() ? "-" : text;
}

}  // namespace

// Prints the header facts as "Label: value" lines, then the field and index tables through
// PrintTable, and returns 0; only the key walk of each index is guarded, so exceptions from the
// other calls leave this function.
int RunInfo(TExaminedTable& table, std::ostream& out) {
  TDataFile& data = table.Data();
  TIndexFile& index = table.Index();
  const TTableHeader& header = data.Header();
  out << "Table: " << Cp1252ToUtf8(table.Name()) << "\n";
  out << "Data file: " << data.Name() << "\n";
  // Converted to int so that, should the field be a char-sized type, it prints as digits rather
  // than as a character.
  out << "Format version: " << int{header.version} << " (writer " << header.writer_version << ")\n";
  out << "Description: " << OrDash(data.Description()) << "\n";
  out << "Encrypted: " << (data.Encrypted() ? "yes" : "no") << "\n";
  out << "Language: " << LanguageText(data.Language()) << "\n";
  out << "Sort: " << SortText(data.Language(), data.Sort()) << "\n";
  out << "User version: " << data.UserMajorVersion() << "." << data.UserMinorVersion() << "\n";
  out << "Record size: " << data.RecordSize() << "\n";
  out << "Fields: " << data.FieldCount() << " (blob fields " << data.BlobFieldCount() << ")\n";
  out << "Record slots: " << data.RecordSlotCount() << " (next record number "
      << data.NextRecordNumber() << ")\n";
  out << "Active records: " << index.ActiveRecords() << "\n";
  out << "First deleted record: " << data.FirstDeletedRecord() << "\n";
  out << "Last row identifier: " << data.LastRowIdentifier() << "\n";
  out << "Last blob revision: " << data.LastBlobRevision() << "\n";
  out << "Blob block size: " << data.BlobBlockSize() << "\n";
  // The blob lines appear only when Blob() gives a non-null file.
  if (TBlobFile* blob = table.Blob()) {
    out << "Blob blocks: " << blob->BlockCount() << " (first free block "
        << blob->Header().FirstFreeBlock() << ")\n";
  }
  out << "Change counts: data " << data.ChangeCount() << ", index " << index.ChangeCount();
  if (TBlobFile* blob = table.Blob()) out << ", blob " << blob->Header().ChangeCount();
  out << "\n";
  // Stored as days since 1899-12-30 minus 693,594.
  out << "Last header write: "
      << TimestampText(DateTimeToTimestamp(header.last_write_time + 693594.0)) << "\n";
  // Printed as one less than the next page number, e.g. a next page number of 5 shows 4.
  out << "Index pages: " << index.NextPageNumber() - 1
      << (index.NoPrimaryIndex() ? " (no primary index)" : "") << "\n";

  out << "\nField definitions:\n";
  std::vector<std::vector<std::string>> rows{{"No", "Name", "Type", "Subtype", "Size", "Dec",
                                              "Required", "Case", "Default", "Minimum", "Maximum"}};
  // One row per field definition in stored order, with the Cp1252 names and limit texts converted
  // for display.
  for (const TFieldDef& def : data.FieldDefs()) {
    rows.push_back({std::to_string(def.number), Cp1252ToUtf8(def.name), TypeName(def.type),
                    SubtypeName(def.subtype), std::to_string(def.size),
                    std::to_string(def.decimals), def.required ? "yes" : "no",
                    CaseName(def.char_case), OrDash(def.default_value), OrDash(def.min_value),
                    OrDash(def.max_value)});
  }
  PrintTable(out, rows);

  out << "\nIndexes:\n";
  rows = {{"Slot", "Name", "Fields", "Flags", "Key size", "Compression", "Root", "Depth", "Keys"}};
  // Every slot up to kIndexSlotCount is tried and unused ones are skipped, so the printed slot
  // numbers are the file's own.
  for (int i = 0; i < kIndexSlotCount; ++i) {
    if (!index.IndexInUse(i)) continue;
    TIndexDef def = index.IndexDefinition(i);
    std::string depth = "0", keys = "0";
    try {
      // The key count comes from walking every leaf entry, which costs one full pass over each
      // index in use.
      TLeafWalk walk(index, i);
      int64_t count = 0;
      while (walk.Next()) ++count;
      depth = std::to_string(walk.Depth());
      keys = std::to_string(count);
    } catch (const std::exception&) {
      // Any exception while walking marks only this index as damaged, and the remaining slots and
      // the table still print.
      depth = keys = "damaged";
    }
    // The primary slot shows a fixed label instead of its stored name.
    rows.push_back({std::to_string(i), i == kPrimaryIndex ? "(primary)" : Cp1252ToUtf8(def.name),
                    IndexFields(def, data, i), IndexFlags(def), std::to_string(def.key_size),
                    std::to_string(def.compression), std::to_string(def.root_page), depth, keys});
  }
  PrintTable(out, rows);
  return 0;
}

}  // namespace ficha
