/*
 * Builds engine descriptors from parsed table definitions. BuildNewTable numbers the columns in
 * order, then builds the primary key, text index and options against them. BuildAlteration copies
 * the table's current columns into a working list and applies each ADD, REDEFINE and DROP in
 * order, remembering each column's old number. It then renumbers the existing indexes onto the new
 * positions and overlays primary-key clauses and options. Field numbers in every index definition
 * are 1-based positions in the fields vector. Text-index settings come from constant string
 * expressions, which are split into a stop-word list and character sets.
 */
#include "sql/TableDefinitionBuilder.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "common/FieldTypeCodes.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldDefCheck.h"
#include "engine/index/IndexFile.h"
#include "engine/index/TextIndexSettings.h"
#include "engine/index/TextIndexWords.h"
#include "engine/session/DataTable.h"

namespace ficha {

namespace {

// Every complaint here goes out as FICHA_SQLPARSE with only the table name and the message; the
// field and index arguments stay empty.
[[noreturn]] void RaiseSql(std::string_view table_name, const std::string& text) {
  RaiseEngineError(FICHA_SQLPARSE, table_name, {}, {}, text);
}

// A column of the working list: its definition and the number of the old
// column whose values it takes (0 for a new column).
struct TWorkingColumn {
  TFieldDef def;
  // This is matched against the field numbers stored in existing index definitions when they are
  // renumbered. The column's position in the working list becomes its new number.
  uint16_t source = 0;
};

// Compares FieldNameKey of both names and returns the 0-based position of the first match, or -1.
int FindColumn(const std::vector<TWorkingColumn>& columns, std::string_view name) {
  const std::string key = FieldNameKey(name);
  for (size_t i = 0; i < columns.size(); ++i)
    if (FieldNameKey(columns[i].def.name) == key) return static_cast<int>(i);
  return -1;
}

// Same search over plain definitions; callers add 1 to the result to get a field number.
int FindField(const std::vector<TFieldDef>& fields, std::string_view name) {
  const std::string key = FieldNameKey(name);
  for (size_t i = 0; i < fields.size(); ++i)
    if (FieldNameKey(fields[i].name) == key) return static_cast<int>(i);
  return -1;
}

std::vector<TFieldDef> Definitions(const std::vector<TWorkingColumn>& columns) {
  std::vector<TFieldDef> fields;
  for (const TWorkingColumn& column : columns) fields.push_back(column.def);
  return fields;
}

// kNone and any unlisted value map to kCaseUnchanged.
uint8_t EngineCharCase(TCharCase char_case) {
  switch (char_case) {
    case TCharCase::kUpper:
      return kCaseUpper;
    case TCharCase::kLower:
      return kCaseLower;
    default:
      return kCaseUnchanged;
  }
}

// kFull sets both duplicate and trailing compression; anything unlisted means none.
uint8_t EngineCompression(TIndexCompression compression) {
  switch (compression) {
    case TIndexCompression::kDupByte:
      return static_cast<uint8_t>(TLeafCompression::kDuplicates);
    case TIndexCompression::kTrailByte:
      return static_cast<uint8_t>(TLeafCompression::kTrailing);
    case TIndexCompression::kFull:
      return static_cast<uint8_t>(TLeafCompression::kBoth);
    default:
      return static_cast<uint8_t>(TLeafCompression::kNone);
  }
}

// Type, subtype, declared size and scale from a data type node: the
// parser counts a string's terminating zero in its size, the table format
// does not.
void ApplyDataType(const TExpToken& node, TFieldDef& def) {
  def.type = node.type;
  def.subtype = node.subtype;
  // Size is reset first, so a REDEFINE to a type other than string or bytes drops the old declared
  // size.
  def.size = 0;
  if (node.type == kFldString) {
    // Example: STRING(21) arrives with size 21 and is stored as 20. A size of 0 clamps to 0
    // instead of wrapping, and 300 clamps to 255.
    def.size = static_cast<uint8_t>(std::clamp(node.size - 1, 0, 255));
  } else if (node.type == kFldBytes || node.type == kFldVarBytes) {
    def.size = static_cast<uint8_t>(std::clamp(node.size, 0, 255));
  }
  // Scale is kept only for BCD, so a REDEFINE to another type clears the old decimals.
  def.decimals = node.type == kFldBcd ? static_cast<uint8_t>(node.scale) : 0;
}

// The attributes written after a column's type; with replace_only, those
// not given keep their value (REDEFINE).
void ApplyAttributes(const TCreateField& field, TFieldDef& def, bool replace_only) {
  // An attribute counts as given when its flag is set or its text is non-empty. So a REDEFINE
  // cannot reset a default, minimum or maximum to empty, and cannot clear NOT NULL, because a
  // false not_null reads as not given.
  if (field.has_description || !replace_only) def.description = field.description;
  if (field.not_null || !replace_only) def.required = field.not_null;
  if (!field.default_value.empty() || !replace_only) def.default_value = field.default_value;
  if (!field.minimum.empty() || !replace_only) def.min_value = field.minimum;
  if (!field.maximum.empty() || !replace_only) def.max_value = field.maximum;
  if (field.char_case != TCharCase::kNone || !replace_only)
    def.char_case = EngineCharCase(field.char_case);
}

TFieldDef NewColumn(const TCreateField& field) {
  TFieldDef def;
  // The type is read from the name token, which is where the parsed field carries it.
  def.name = field.Name();
  ApplyDataType(*field.name, def);
  ApplyAttributes(field, def, false);
  return def;
}

// An index over the named columns of fields (numbered by position).
TIndexDef IndexOver(std::string_view table_name, const TCreateIndex& index,
                    const std::vector<TFieldDef>& fields) {
  TIndexDef def;
  // The primary index is stored without a name, and PRIMARY implies unique.
  def.name = index.primary ? std::string() : index.name;
  def.unique = index.unique || index.primary;
  def.descending = index.descending;
  def.case_insensitive = index.no_case;
  def.compression = EngineCompression(index.compression);
  // Checked before the loop writes field_numbers[i], so an over-long key list never gets that far.
  if (index.columns.size() > kMaxKeyFields)
    RaiseEngineError(FICHA_INVALIDIDXDESC, table_name, {}, index.name);
  def.field_count = static_cast<uint8_t>(index.columns.size());
  for (size_t i = 0; i < index.columns.size(); ++i) {
    const int found = FindField(fields, index.columns[i]);
    if (found < 0) {
      RaiseSql(table_name, "Invalid field name '" + index.columns[i] + "'" +
                               " specified for index " + "'" + index.name + "'");
    }
    // Example: with columns (A, B, C), an index on (C, B) gives field_numbers 3, 2.
    def.field_numbers[i] = static_cast<uint16_t>(found + 1);
    // Each key field takes the index-wide DESCENDING flag.
    def.field_descending[i] = index.descending ? 1 : 0;
  }
  return def;
}

std::vector<uint16_t> TextFields(std::string_view table_name, const TTableOptions& options,
                                 const std::vector<TFieldDef>& fields) {
  // Keeps the written order; a name given twice yields its number twice.
  std::vector<uint16_t> numbers;
  for (const std::string& name : options.text_index_columns) {
    const int found = FindField(fields, name);
    if (found < 0)
      RaiseSql(table_name, "Invalid field name '" + name + "'" + " specified for text index");
    numbers.push_back(static_cast<uint16_t>(found + 1));
  }
  return numbers;
}

// The text of a constant, or of a sum of constants (`'a' + 'b'`).
bool ConstantText(const TExpToken* node, std::string* out) {
  if (node == nullptr) return false;
  if (node->IsConstant()) {
    if (!node->is_null) out->append(node->type == kFldString ? node->StringValue() : node->text);
    return true;
  }
  if (node->node_class == TExpNodeClass::kBinary && node->code == TExpCode::kAdd)
    return ConstantText(node->left.get(), out) && ConstantText(node->right.get(), out);
  return false;
}

std::string SettingText(std::string_view table_name, const TExpToken* node, std::string_view what) {
  std::string text;
  // Callers pass only options that are present, so node is non-null when the message reads its
  // text.
  if (!ConstantText(node, &text))
    RaiseSql(table_name, "Constant text expected for " + std::string(what) + ", instead found '" +
                             node->text + "'");
  return text;
}

void ApplyCharacterSet(const std::string& text, std::bitset<256>& set) {
  // An empty set keeps what there is.
  if (text.empty()) return;
  // A non-empty text replaces the whole set, and each byte of the text, read as unsigned, becomes
  // a member.
  set.reset();
  for (unsigned char c : text) set.set(c);
}

// The text-index settings of options applied to base; nullopt when the
// statement gives none of them.
std::optional<TTextIndexSettings> TextSettings(std::string_view table_name,
                                               const TTableOptions& options,
                                               const TTextIndexSettings& base) {
  // Returning nullopt keeps "nothing given" apart from settings that merely equal base.
  if (!options.stop_words && !options.space_chars && !options.include_chars) return std::nullopt;
  TTextIndexSettings settings = base;
  if (options.stop_words) {
    const std::string text = SettingText(table_name, options.stop_words.get(), "stop words");
    // Given stop words replace the base list. Splitting on space, tab, CR and LF, 'a  b\tc' gives
    // a, b, c, and runs of whitespace yield no empty words.
    settings.stop_words.clear();
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() &&
             (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
      size_t end = i;
      while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
             text[end] != '\n')
        ++end;
      if (end > i) settings.stop_words.push_back(text.substr(i, end - i));
      i = end;
    }
  }
  if (options.space_chars)
    ApplyCharacterSet(SettingText(table_name, options.space_chars.get(), "space characters"),
                      settings.spaces);
  if (options.include_chars)
    ApplyCharacterSet(SettingText(table_name, options.include_chars.get(), "include characters"),
                      settings.includes);
  return settings;
}

// The index as a definition to hand back to the engine: its keys only, none
// of the pages it has now.
TIndexDef KeysOnly(const TIndexDef& index) {
  // Members are copied one by one, so anything else the definition carries starts at its default.
  TIndexDef def;
  def.name = index.name;
  def.descending = index.descending;
  def.case_insensitive = index.case_insensitive;
  def.unique = index.unique;
  def.compression = index.compression;
  def.field_count = index.field_count;
  def.field_descending = index.field_descending;
  def.field_numbers = index.field_numbers;
  def.no_counts = index.no_counts;
  return def;
}

// Renumbers index from old field numbers to the positions of the working
// columns; false when one of its columns is gone.
bool Renumber(TIndexDef& index, const std::vector<TWorkingColumn>& columns) {
  // Example: old columns A(1), B(2), C(3); after DROP A and ADD D AT 1 the list is D(0), B(2),
  // C(3). An index on old field 3 becomes field 3, while one on field 1 returns false.
  for (int i = 0; i < index.field_count; ++i) {
    auto it = std::find_if(columns.begin(), columns.end(), [&](const TWorkingColumn& c) {
      // Source 0 marks an added column, which no old index can name.
      return c.source != 0 && c.source == index.field_numbers[i];
    });
    if (it == columns.end()) return false;
    index.field_numbers[i] = static_cast<uint16_t>(it - columns.begin() + 1);
  }
  return true;
}

}  // namespace

TTableDefinition BuildNewTable(const TDataQuery& query) {
  const std::string& table_name = query.table_name;
  TTableDefinition definition;
  TNewTableInfo& info = definition.info;
  for (size_t i = 0; i < query.fields.size(); ++i) {
    TFieldDef def = NewColumn(query.fields[i]);
    // Field numbers follow written order starting at 1; the later index and text lookups rely on
    // them being set.
    def.number = static_cast<uint16_t>(i + 1);
    info.fields.push_back(std::move(def));
  }
  // Only PRIMARY entries are used here, and a later one replaces an earlier one.
  for (const TCreateIndex& index : query.indexes) {
    if (index.primary) definition.primary = IndexOver(table_name, index, info.fields);
  }
  const TTableOptions& options = query.options;
  // Resolves against the already numbered info.fields, so the column loop must come first.
  if (options.has_text_index) definition.text_fields = TextFields(table_name, options, info.fields);
  definition.text_settings = TextSettings(table_name, options, TTextIndexSettings::Defaults());
  if (options.has_language) {
    info.language = options.language_id;
    info.sort = options.sort_id;
  }
  // Capped at 65535 to fit uint16; zero or a negative value leaves the info default.
  if (options.blob_block_size > 0)
    info.blob_block_size = static_cast<uint16_t>(std::min<int32_t>(options.blob_block_size, 65535));
  if (options.has_description) info.description = options.description;
  info.encrypted = options.encrypted;
  info.password = options.password;
  // Without a given version the table gets 1.0.
  info.user_major = options.has_user_major ? static_cast<uint16_t>(options.user_major) : 1;
  info.user_minor = options.has_user_minor ? static_cast<uint16_t>(options.user_minor) : 0;
  return definition;
}

TIndexDef BuildIndex(std::string_view table_name, const TCreateIndex& index,
                     const std::vector<TFieldDef>& fields) {
  return IndexOver(table_name, index, fields);
}

TAlterDefinition BuildAlteration(const TDataQuery& query, TDataTable& table) {
  const std::string& table_name = query.table_name;
  TDataFile& data = table.DataFile();
  TIndexFile& index_file = table.IndexFile();

  std::vector<TWorkingColumn> columns;
  // Each working column starts with its source equal to its current field number.
  for (const TFieldDef& field : data.FieldDefs()) columns.push_back({field, field.number});

  for (const TCreateField& field : query.fields) {
    switch (field.action) {
      case TAlterAction::kAdd: {
        TWorkingColumn column{NewColumn(field), 0};
        // The position is 1-based, and a position past the end appends. Example: with 3 columns,
        // AT 2 inserts at index 1 and AT 9 appends.
        const size_t at = field.position > 0 ? std::min<size_t>(field.position - 1, columns.size())
                                             : columns.size();
        columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(at), std::move(column));
        break;
      }
      case TAlterAction::kRedefine: {
        const int found = FindColumn(columns, field.Name());
        if (found < 0) RaiseSql(table_name, "Column " + field.Name() + " not found");
        // Works on a copy so the column can be moved; source is kept, so the values still come
        // from the old column.
        TWorkingColumn column = columns[found];
        // The new type stands after the new name when both are given.
        const TExpToken* typed = field.new_name && field.new_name->type != kFldUnknown
                                     ? field.new_name.get()
                                     : field.name.get();
        // kFldUnknown means no type was written, leaving the old type in place.
        if (typed->type != kFldUnknown) ApplyDataType(*typed, column.def);
        if (field.new_name) column.def.name = field.new_name->column_name;
        ApplyAttributes(field, column.def, true);
        // The column is erased before reinsertion, so the position counts within the list without
        // it. Example: A, B, C with REDEFINE A AT 3 erases to B, C, then min(2, 2) inserts at the
        // end, giving B, C, A.
        if (field.position > 0) {
          columns.erase(columns.begin() + found);
          const size_t at = std::min<size_t>(field.position - 1, columns.size());
          columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(at), std::move(column));
        } else {
          columns[found] = std::move(column);
        }
        break;
      }
      case TAlterAction::kDrop: {
        const int found = FindColumn(columns, field.Name());
        if (found < 0) RaiseSql(table_name, "Column " + field.Name() + " not found");
        // Indexes over the dropped column fail Renumber below and are left out.
        columns.erase(columns.begin() + found);
        break;
      }
      case TAlterAction::kNone:
        break;
    }
  }

  TAlterDefinition alter;
  TTableDefinition& definition = alter.table;
  TNewTableInfo& info = definition.info;
  // Numbers are assigned only after all changes. alter.source[i] is the old number feeding new
  // column i+1, or 0 for a new column.
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].def.number = static_cast<uint16_t>(i + 1);
    alter.source.push_back(columns[i].source);
  }
  info.fields = Definitions(columns);

  // The indexes the table has, carried over to the new column positions.
  bool user_primary = false;
  // A primary index with zero key fields counts as no user key. The ADD check below depends on
  // user_primary.
  if (!index_file.NoPrimaryIndex() && index_file.IndexInUse(kPrimaryIndex)) {
    TIndexDef primary = KeysOnly(index_file.IndexDefinition(kPrimaryIndex));
    user_primary = primary.field_count > 0;
    // A primary key that loses a column stays absent from definition.primary, though user_primary
    // stays true.
    if (user_primary && Renumber(primary, columns)) definition.primary = primary;
  }
  for (int slot = 1; slot <= index_file.SecondaryCount(); ++slot) {
    if (!index_file.IndexInUse(slot)) continue;
    TIndexDef secondary = index_file.IndexDefinition(slot);
    // Temporary indexes are not carried into the altered table.
    if (secondary.temporary) continue;
    secondary = KeysOnly(secondary);
    if (Renumber(secondary, columns)) definition.secondary.push_back(std::move(secondary));
  }
  for (uint16_t old : TextIndexedFields(index_file.IndexDefinition(kSysTextIndex))) {
    auto it = std::find_if(columns.begin(), columns.end(),
                           [old](const TWorkingColumn& c) { return c.source == old; });
    if (it != columns.end())
      definition.text_fields.push_back(static_cast<uint16_t>(it - columns.begin() + 1));
  }

  // Primary-key clauses apply after the carried-over key, in written order. So ADD fails when the
  // table or an earlier clause already gave a key, while DROP followed by ADD succeeds.
  for (const TCreateIndex& index : query.indexes) {
    if (!index.primary) continue;
    switch (index.action) {
      case TAlterAction::kAdd:
        if (user_primary)
          RaiseSql(table_name, "Cannot REDEFINE the primary key using the ADD keyword");
        definition.primary = IndexOver(table_name, index, info.fields);
        user_primary = true;
        break;
      case TAlterAction::kRedefine:
        definition.primary = IndexOver(table_name, index, info.fields);
        user_primary = true;
        break;
      case TAlterAction::kDrop:
        // DROP leaves an empty primary index definition.
        definition.primary = TIndexDef();
        user_primary = false;
        break;
      case TAlterAction::kNone:
        break;
    }
  }

  const TTableOptions& options = query.options;
  // An explicit text-index column list replaces the carried-over one, resolving names against the
  // new columns.
  if (options.has_text_index) definition.text_fields = TextFields(table_name, options, info.fields);
  // The settings start from those the table's index file holds now.
  definition.text_settings = TextSettings(table_name, options, index_file.ReadTextIndexSettings());
  info.language = options.has_language ? options.language_id : data.Language();
  info.sort = options.has_language ? options.sort_id : data.Sort();
  info.blob_block_size =
      options.blob_block_size > 0
          ? static_cast<uint16_t>(std::min<int32_t>(options.blob_block_size, 65535))
          : data.BlobBlockSize();
  info.description = options.has_description ? options.description : data.Description();
  // Password and encryption are taken as a pair. Giving a password without ENCRYPTED replaces
  // both, so encrypted becomes false.
  if (!options.password.empty() || options.encrypted) {
    info.encrypted = options.encrypted;
    info.password = options.password;
  } else {
    info.encrypted = data.Encrypted();
    info.password = data.Password();
  }
  info.user_major =
      options.has_user_major ? static_cast<uint16_t>(options.user_major) : data.UserMajorVersion();
  info.user_minor =
      options.has_user_minor ? static_cast<uint16_t>(options.user_minor) : data.UserMinorVersion();
  if (options.has_last_autoinc) {
    // Example: 3000000000 exceeds INT32_MAX and raises FICHA_FLDLIMIT instead of wrapping when
    // cast.
    if (options.last_autoinc < 0 || options.last_autoinc > INT32_MAX)
      RaiseEngineError(FICHA_FLDLIMIT, table_name);
    alter.last_autoinc = static_cast<int32_t>(options.last_autoinc);
  }
  return alter;
}

}  // namespace ficha
