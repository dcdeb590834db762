/*
 * Turns a table's stored definition into SQL statements that recreate it: one CREATE TABLE with
 * the columns, primary key and table options, then one CREATE INDEX for each other index in use.
 * Helpers map field types, limit texts, index flags and compression codes to keywords, and add a
 * note to the caller's list wherever a statement cannot keep something exactly. IndexLines reuses
 * the same helpers to describe the indexes one per line.
 */
#include "tools/ficha/SchemaText.h"

#include <algorithm>
#include <cstdlib>

#include "common/AsciiCase.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/TableHeader.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataTable.h"
#include "lib/lang/LanguageTable.h"
#include "tools/ficha/ValueText.h"

namespace ficha {

namespace {

bool IsNumber(const std::string& text) {
  // Accepts only text that strtod consumes whole and that contains no x or n in either case, so
  // e.g. "1e3" passes while "0x1A", "nan" and "inf" do not.
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && text.find_first_of("xXnN") == std::string::npos;
}

std::string TypeText(const TFieldDef& def, std::vector<std::string>* notes) {
  switch (def.type) {
    case kFldString:
      // These subtypes have no keyword of their own, so the column becomes a plain VARCHAR and a
      // note records the loss.
      if (def.subtype == kSubFixedText || def.subtype == kSubWideText) {
        notes->push_back("column " + def.name + ": its text subtype is not kept (VARCHAR)");
      }
      return "VARCHAR(" + std::to_string(def.size) + ")";
    case kFldDate:
      return "DATE";
    case kFldTime:
      return "TIME";
    case kFldTimestamp:
      return "TIMESTAMP";
    case kFldBoolean:
      return "BOOLEAN";
    case kFldSmallInt:
      return "SMALLINT";
    case kFldWord:
      return "WORD";
    case kFldInteger:
      // Autoincrement and money are distinct keywords chosen by subtype, rather than modifiers of
      // the base type.
      return def.subtype == kSubAutoInc ? "AUTOINC" : "INTEGER";
    case kFldLargeInt:
      return "LARGEINT";
    case kFldFloat:
      return def.subtype == kSubMoney ? "MONEY" : "FLOAT";
    case kFldBcd:
      // The precision is always written as 20; only the scale comes from the field.
      return "DECIMAL(20," + std::to_string(def.decimals) + ")";
    case kFldBytes:
      return "BYTES(" + std::to_string(def.size) + ")";
    case kFldBlob:
      switch (def.subtype) {
        case kSubMemo:
          return "MEMO";
        case kSubFormattedMemo:
          return "BLOB(1,3)";
        case kSubGraphic:
          return "GRAPHIC";
        case kSubTypedBinary:
          return "BLOB(1,7)";
        default:
          return "BLOB";
      }
    default:
      notes->push_back("column " + def.name + ": type " + std::to_string(def.type) +
                       " has no definition keyword (BYTES)");
      // The declared size is used, else the stored size, and at least 1; e.g. both sizes 0 give
      // BYTES(1).
      return "BYTES(" + std::to_string(std::max<int>(1, def.size ? def.size : def.phys_size)) + ")";
  }
}

// A DEFAULT, MIN or MAX text as the literal that gives it back.
std::string LimitLiteral(const TFieldDef& def, const std::string& text) {
  // Keywords are matched case-blind but written upper-case; for text-like types every value is
  // quoted, since there CURRENT_DATE or 12 is plain text.
  const std::string upper = AsciiUpperCopy(text);
  const bool textual = def.type == kFldString || def.type == kFldBlob || def.type == kFldBytes ||
                       def.type == kFldVarBytes;
  if (!textual) {
    if (upper == "CURRENT_DATE" || upper == "CURRENT_TIME" || upper == "CURRENT_TIMESTAMP" ||
        upper == "TRUE" || upper == "FALSE") {
      return upper;
    }
    // A numeric text goes out as written; anything else, such as a date, becomes a quoted literal.
    if (IsNumber(text)) return text;
  }
  return TextLiteral(text);
}

std::string ColumnList(const TDataCursor& cursor, const TIndexDef& def) {
  std::string text = "(";
  for (int f = 0; f < def.field_count; ++f) {
    const uint16_t number = def.field_numbers[static_cast<size_t>(f)];
    if (f > 0) text += ", ";
    // Field numbers are 1-based; a number outside the cursor's fields prints as "#n" so the
    // statement still shows it.
    text += number >= 1 && number <= cursor.Fields().size()
                ? QuotedName(cursor.Fields()[number - 1u].name)
                : "#" + std::to_string(number);
  }
  return text + ")";
}

std::string Compression(const TIndexDef& def) {
  switch (def.compression) {
    case 1:
      return " COMPRESS DUPBYTE";
    case 2:
      return " COMPRESS TRAILBYTE";
    case 3:
      return " COMPRESS FULL";
    default:
      return "";
  }
}

// "UNIQUE DESC NOCASE " as far as they apply.
std::string IndexFlags(const TDataCursor& cursor, const TIndexDef& def,
                       std::vector<std::string>* notes) {
  bool mixed = false;
  // Mixed directions are only detected: the statement can give a single direction for the whole
  // index.
  for (int f = 1; f < def.field_count; ++f) {
    if (def.field_descending[static_cast<size_t>(f)] != def.field_descending[0]) mixed = true;
  }
  // IndexLines passes null notes, so this note is only collected for the schema statements.
  if (mixed && notes != nullptr) {
    notes->push_back("index " + (def.name.empty() ? std::string("PRIMARY KEY") : def.name) +
                     " of " + cursor.TableName() +
                     ": its fields are not all sorted the same way; recreated " +
                     (def.descending ? "descending" : "ascending"));
  }
  std::string text;
  if (def.unique) text += "UNIQUE ";
  if (def.descending) text += "DESC ";
  if (def.case_insensitive) text += "NOCASE ";
  return text;
}

}  // namespace

// Wraps the name in double quotes and doubles any quote inside it, e.g. a"b gives "a""b".
std::string QuotedName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// notes must not be null: TypeText and the text index note write to it unconditionally.
// rows_to_insert lowers the LAST AUTOINC value for tables with no autoinc column.
std::vector<std::string> SchemaStatements(TDataCursor& cursor, std::vector<std::string>* notes,
                                          int32_t rows_to_insert) {
  TDataTable& table = *cursor.Table();
  TDataFile& data = table.DataFile();
  TIndexFile& index = table.IndexFile();
  std::string create = "CREATE TABLE " + QuotedName(cursor.TableName()) + " (";
  bool first = true;
  for (const TFieldDef& def : cursor.Fields()) {
    create += first ? "\n  " : ",\n  ";
    first = false;
    create += QuotedName(def.name) + " " + TypeText(def, notes);
    if (!def.description.empty()) create += " DESCRIPTION " + TextLiteral(def.description);
    if (def.required) create += " NOT NULL";
    if (!def.default_value.empty()) create += " DEFAULT " + LimitLiteral(def, def.default_value);
    if (!def.min_value.empty()) create += " MIN " + LimitLiteral(def, def.min_value);
    if (!def.max_value.empty()) create += " MAX " + LimitLiteral(def, def.max_value);
    if (def.char_case == kCaseUpper) create += " CHARCASE UPPER";
    if (def.char_case == kCaseLower) create += " CHARCASE LOWER";
  }
  const std::vector<TIndexDef>& indexes = cursor.Indexes();
  // The primary key is index 0 and is written inside CREATE TABLE only when it is in use and has
  // fields.
  if (!indexes.empty() && indexes[0].InUse() && indexes[0].field_count > 0) {
    const TIndexDef& primary = indexes[0];
    create += ",\n  ";
    if (!primary.name.empty()) create += "CONSTRAINT " + QuotedName(primary.name) + " ";
    // Every primary key is unique; the keyword adds nothing.
    TIndexDef flags = primary;
    flags.unique = false;
    // Flags come from the copy, so UNIQUE is never written for the primary key.
    create += IndexFlags(cursor, flags, notes) + "PRIMARY KEY " + ColumnList(cursor, primary) +
              Compression(primary);
  }
  // Table options follow the last column without a comma.
  if (index.IndexInUse(kSysTextIndex) && index.IndexDefinition(kSysTextIndex).field_count > 0) {
    const TIndexDef text = index.IndexDefinition(kSysTextIndex);
    create += "\n  TEXT INDEX " + ColumnList(cursor, text);
    // A note is always added with a text index, since its stop words and characters are not
    // written out.
    notes->push_back("table " + cursor.TableName() +
                     ": the text index is recreated with the default stop words and characters");
  }
  const std::string description = data.Description();
  if (!description.empty()) create += "\n  DESCRIPTION " + TextLiteral(description);
  // The block size is written only when it differs from the default.
  if (data.BlobBlockSize() != kDefaultBlobBlockSize) {
    create += "\n  BLOB BLOCK SIZE " + std::to_string(data.BlobBlockSize());
  }
  const std::string_view language = LanguageNameById(data.Language());
  const std::string_view sort = SortNameById(LanguagePositionById(data.Language()), data.Sort());
  // The sort is written only along with a language; an id with no known language name drops both.
  if (!language.empty()) {
    create += "\n  LANGUAGE " + QuotedName(std::string(language));
    if (!sort.empty()) create += " SORT " + QuotedName(std::string(sort));
  }
  if (data.Encrypted()) create += "\n  ENCRYPTED WITH " + TextLiteral(data.Password());
  if (data.UserMajorVersion() != 0 || data.UserMinorVersion() != 0) {
    create += "\n  USER MAJOR VERSION " + std::to_string(data.UserMajorVersion()) +
              " USER MINOR VERSION " + std::to_string(data.UserMinorVersion());
  }
  const bool auto_inc = std::any_of(
      cursor.Fields().begin(), cursor.Fields().end(),
      [](const TFieldDef& def) { return def.type == kFldInteger && def.subtype == kSubAutoInc; });
  // With an autoinc column the last row identifier is kept as it is; otherwise it is lowered by
  // rows_to_insert, not below zero. E.g. 120 with 100 rows to insert gives LAST AUTOINC 20, while
  // 50 with 100 gives 0 and the option is left out.
  const int32_t last =
      auto_inc ? data.LastRowIdentifier() : std::max(0, data.LastRowIdentifier() - rows_to_insert);
  if (last > 0) create += "\n  LAST AUTOINC " + std::to_string(last);
  create += "\n)";
  std::vector<std::string> statements{create};
  // Starts at 1 because index 0 is the primary key, already written inside CREATE TABLE.
  for (size_t i = 1; i < indexes.size(); ++i) {
    const TIndexDef& def = indexes[i];
    if (!def.InUse()) continue;
    statements.push_back("CREATE " + IndexFlags(cursor, def, notes) + "INDEX " +
                         QuotedName(def.name) + " ON " + QuotedName(cursor.TableName()) + " " +
                         ColumnList(cursor, def) + Compression(def));
  }
  return statements;
}

std::vector<std::string> IndexLines(TDataCursor& cursor) {
  std::vector<std::string> lines;
  const std::vector<TIndexDef>& indexes = cursor.Indexes();
  for (size_t i = 0; i < indexes.size(); ++i) {
    const TIndexDef& def = indexes[i];
    if (!def.InUse() || def.field_count == 0) continue;
    TIndexDef shown = def;
    if (i == 0) shown.unique = false;  // every primary key is
    std::string flags = IndexFlags(cursor, shown, nullptr);
    // The flag text's trailing blank moves to the front, e.g. "UNIQUE DESC " becomes " UNIQUE
    // DESC".
    if (!flags.empty()) flags = " " + flags.substr(0, flags.size() - 1);
    lines.push_back((i == 0 ? std::string("PRIMARY KEY") : QuotedName(def.name)) + " " +
                    ColumnList(cursor, def) + flags + Compression(def));
  }
  TIndexFile& index = cursor.Table()->IndexFile();
  // The text index is read from its system slot in the index file, the same way as in
  // SchemaStatements.
  if (index.IndexInUse(kSysTextIndex) && index.IndexDefinition(kSysTextIndex).field_count > 0) {
    lines.push_back("TEXT INDEX " + ColumnList(cursor, index.IndexDefinition(kSysTextIndex)));
  }
  return lines;
}

}  // namespace ficha
