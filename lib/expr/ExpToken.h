// TExpToken: one node of an expression tree, and also the value that
// evaluating a node yields.
//
// A tree is built by TExpressionParser and owned by whoever asked for it (a
// filter, a statement, a column definition) through a TExpTokenPtr, a
// unique_ptr whose deleter gives the node back to the node pool
// (ExpTokenStack.h). A node owns its operands (`left`, `right`), its
// argument list (`args`) and, for a sub-select, the nested query; dropping
// the root gives the whole tree back node by node. `parent`, `source` and the
// parameter lists of callers are plain pointers that own nothing.
//
// What each node class holds after parsing:
//  kUnary       code kNot, kNegate or kPlusSign; the operand in `left`.
//  kBinary      comparisons, AND, OR, + - * /; operands in `left`, `right`.
//               IS NULL is stored as `=` and IS NOT NULL as `<>` with a NULL
//               constant on the right, exactly as `x = NULL` would be.
//  kColumn      column_name (or "*"), table_name (correlation name, may be
//               empty); text is "table.column" or "column".
//  kConstant    type, size and value; is_null for NULL; is_param for `?`
//               (untyped until bound). The empty string is a NULL string.
//  kSubSelect   sub_select: the nested query the statement parser returned.
//  kFunction    code and args in the order the syntax names them (see
//               ExpressionParser.h); a CAST node already holds its target
//               type in type, subtype, size and scale.
//  kExtendedPredicate  code; args[0] the tested value, then the pattern
//               (LIKE), the list (IN), the sub-select node (IN SELECT) or
//               the bounds (BETWEEN).
// `text`: operators hold their canonical form ("=", "<>", "||", "AND",
// "NOT LIKE", ...); functions, aggregates and keyword constants the keyword
// as written; literals their token text without delimiters ("#65" for a
// character constant); columns "table.column" or "column".
// Binding later fills type, subtype, size, scale, field_number and parent;
// preparation builds kStringCompare nodes in a separate tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/FieldTypeCodes.h"
#include "lib/expr/ExpCodes.h"

namespace ficha {

class TExpToken;

// Gives a node back to the node pool (ExpTokenStack.h).
struct TExpTokenDeleter {
  void operator()(TExpToken* node) const;
};
using TExpTokenPtr = std::unique_ptr<TExpToken, TExpTokenDeleter>;

// The nested query of an IN (SELECT ...) node. The statement layer derives
// its query object (or a handle on it) from this; the node owns it.
class TExpSubSelect {
 public:
  TExpSubSelect() = default;
  virtual ~TExpSubSelect() = default;
  TExpSubSelect(const TExpSubSelect&) = delete;
  TExpSubSelect& operator=(const TExpSubSelect&) = delete;

  // Columns the nested query delivers; binding refuses more than one.
  virtual int ColumnCount() const { return 1; }
};

// The table or cursor that TEXTSEARCH, TEXTOCCURS, LASTAUTOINC and
// IDENT_CURRENT read; set by binding, owned elsewhere.
class TExpSource {
 public:
  virtual ~TExpSource() = default;
};

class TExpToken {
 public:
  // A node is taken from the pool (TakeExpToken in ExpTokenStack.h) rather
  // than built directly; the constructor is public for the pool.
  TExpToken() = default;
  ~TExpToken() = default;

  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Back to the state of a new node; operands, arguments and the sub-select
  // are given back, the value buffer keeps its allocation.
  void Reset();

  // Typed values. Each setter sets type (and subtype 0 unless said), size,
  // is_null = false, and writes the value in the layout of its type.
  void SetString(std::string_view text);  // type 1, size length + 1
  void SetBoolean(bool value);            // type 4, 16-bit 1 or 0
  void SetSmallInt(int16_t value);        // type 5
  void SetInteger(int32_t value);         // type 6
  void SetFloat(double value);            // type 7
  void SetWord(uint16_t value);           // type 12
  void SetLargeInt(int64_t value);        // type 18
  void SetDate(int32_t day_number);       // type 2
  void SetTime(int32_t ms_of_day);        // type 10
  void SetTimestamp(double timestamp);    // type 11
  // Type 8 with `decimals` places (0 to 4) from a value scaled by 10,000;
  // false (value left as zero) when it does not fit the packed form.
  bool SetBcd(int64_t scaled, int32_t decimals);
  // A NULL of the given type (0 = untyped): size 0 for untyped, else the
  // type's fixed size, or 1 for a string.
  void SetNullValue(uint8_t value_type);

  // Readers of the layouts above. REQUIRES: the value buffer holds at least
  // the bytes read (a value of that type was set).
  std::string_view StringValue() const;  // up to the first zero
  bool BooleanValue() const;             // any non-zero 16-bit value is True
  int16_t SmallIntValue() const;
  int32_t IntegerValue() const;  // also date and time
  double FloatValue() const;     // also timestamp
  uint16_t WordValue() const;
  int64_t LargeIntValue() const;
  // The BCD value scaled by 10,000; false on a damaged packed value.
  bool BcdScaledValue(int64_t* scaled) const;

  // Copies type, subtype, size, scale, the null flag and the value bytes of
  // `other` (what evaluating a constant yields); nothing else.
  void CopyValueFrom(const TExpToken& other);

  // The value buffer, grown on demand; its size is at least `size` once a
  // value is set. Callers that fill it directly call EnsureValueSize first.
  uint8_t* ValueData() { return value_.data(); }
  const uint8_t* ValueData() const { return value_.data(); }
  void EnsureValueSize(size_t bytes);

  bool IsConstant() const { return node_class == TExpNodeClass::kConstant; }
  bool IsColumn() const { return node_class == TExpNodeClass::kColumn; }
  bool IsAllColumns() const { return IsColumn() && column_name == "*"; }
  // A constant NULL written as NULL, '' or "" (not a parameter).
  bool IsNullConstant() const { return IsConstant() && is_null && !is_param; }

  std::string text;  // source text, used in messages
  TExpNodeClass node_class = TExpNodeClass::kNone;
  TExpCode code = TExpCode::kNone;

  uint8_t type = kFldUnknown;
  uint8_t subtype = kSubNone;
  int32_t size = 0;
  int32_t scale = 0;  // BCD decimal places
  bool is_null = false;
  bool is_param = false;

  std::string column_name;
  std::string table_name;    // correlation name
  int32_t field_number = 0;  // 1-based once bound, 0 before
  bool from_string = false;  // a string constant that binding took for a column

  // Prepared string comparison.
  int32_t partial_length = 0;  // 0 compares whole strings
  bool case_insensitive = false;

  TExpTokenPtr left;   // unary operand, or left operand
  TExpTokenPtr right;  // right operand
  std::vector<TExpTokenPtr> args;
  TExpToken* parent = nullptr;  // set by binding

  std::unique_ptr<TExpSubSelect> sub_select;
  // A prepared copy of a sub-select node refers to the bound tree's query
  // without owning it.
  const TExpSubSelect* shared_sub_select = nullptr;
  TExpSource* source = nullptr;

  // Type saved when a string constant is taken for a column, so it can be
  // turned back.
  uint8_t saved_type = kFldUnknown;
  uint8_t saved_subtype = kSubNone;
  int32_t saved_size = 0;
  int32_t saved_scale = 0;

  // Levels of nodes under and including this one, as built by the parser;
  // bounds the recursion of every later walk over the tree.
  int32_t height = 1;

 private:
  void SetFixed(uint8_t value_type, const void* bytes, size_t length);

  std::vector<uint8_t> value_;
};

// The fixed value size of a type (4 for date, 8 for timestamp, 34 for BCD,
// ...); 0 for untyped, string, blob and bytes, whose size is per value.
int32_t FixedValueSize(uint8_t value_type);

}  // namespace ficha
