/*
 * Tests how index keys are encoded and compared: order-preserving bytes for integers, doubles, BCD
 * and booleans, a leading null-indicator byte, string folding and descending inversion, the 4-byte
 * row-id suffix of non-unique indexes, padding for range bounds, the system text and
 * deleted-record indexes, and the SameKeyBytes shortcut. Each test builds a Table (fields laid out
 * by AssignFieldLayout), fills records with its helpers, resolves a TKeyDescriptor from an IndexOn
 * definition and checks BuildKey output as hex or through Compare. TSearchKey is checked against
 * the descriptor's own Compare on random keys.
 */
#include "engine/index/IndexKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/ErrorCodes.h"
#include "engine/data/BcdField.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/KeyEncoding.h"
#include "engine/index/SearchKey.h"

namespace ficha {
namespace {

// Renders n bytes as upper-case hex pairs separated by single spaces, e.g. {0x80, 0x07} gives "80
// 07", so expected keys can be written as literal strings.
std::string Hex(const uint8_t* p, int n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Builds a field definition whose name is derived from its number; size and subtype default to 0
// for types that need neither.
TFieldDef Field(uint16_t number, uint8_t type, uint8_t size = 0, uint8_t subtype = 0) {
  TFieldDef f;
  f.number = number;
  f.name = "F" + std::to_string(number);
  f.type = type;
  f.size = size;
  f.subtype = subtype;
  return f;
}

// A table's fields with their record layout, and records built on it.
struct Table {
  // Definitions in field-number order; the setters index them with field - 1, so field numbers
  // must run 1, 2, 3 without gaps.
  std::vector<TFieldDef> fields;
  size_t record_size = 0;

  // A non-positive layout size fails the test but is clamped to 0, so Record still yields a
  // buffer.
  explicit Table(std::vector<TFieldDef> defs) : fields(std::move(defs)) {
    int size = AssignFieldLayout(fields);
    EXPECT_GT(size, 0) << "invalid field definitions";
    record_size = static_cast<size_t>(std::max(size, 0));
  }
  std::vector<uint8_t> Record(int32_t row_id) const {
    // Never shorter than the prefix it writes, even after a failed layout.
    std::vector<uint8_t> r(std::max(record_size, kRecordPrefixSize), 0);
    SetRecordRowId(r.data(), row_id);
    return r;
  }
  // Marks the field as holding a value before writing it; without the mark the key builder would
  // take the field as null.
  void SetInt(std::vector<uint8_t>& r, int field, int32_t v) const {
    SetFieldHasValue(r.data(), fields[field - 1], true);
    PutI32(FieldValue(r.data(), fields[field - 1]), v);
  }
  void SetText(std::vector<uint8_t>& r, int field, const std::string& v) const {
    SetFieldHasValue(r.data(), fields[field - 1], true);
    // Copies the terminating zero too, so the text plus one byte must fit the field's size.
    std::memcpy(FieldValue(r.data(), fields[field - 1]), v.c_str(), v.size() + 1);
  }
};

// Builds an index definition over the given field numbers; descending flags are per field, and
// fields past the given flags stay ascending.
TIndexDef IndexOn(std::vector<uint16_t> numbers, const Table& t, bool unique,
                  std::vector<uint8_t> descending = {}) {
  TIndexDef d;
  d.name = "IDX";
  d.unique = unique;
  d.field_count = static_cast<uint8_t>(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    d.field_numbers[i] = numbers[i];
    d.field_descending[i] = i < descending.size() ? descending[i] : 0;
  }
  const int sum = KeyFieldBytes(d.field_numbers.data(), d.field_count, t.fields, false);
  // Non-unique keys get 4 extra bytes for the row-id suffix that keeps equal field values distinct
  // and in row order.
  d.key_size = static_cast<uint16_t>(sum + (unique ? 0 : 4));
  return d;
}

// Integers flip the sign bit, so -1 becomes 7F FF FF FF and 0 becomes 80 00 00 00. Doubles set the
// sign bit of positives (1.0, stored as 3F F0 ..., becomes BF F0 ...) and invert every bit of
// negatives; -0.0 encodes like 0.0, so the two keys are equal.
TEST(KeyEncoding, IntegerAndDoubleBytes) {
  uint8_t b[8];
  const struct {
    int32_t value;
    const char* hex;
  } ints[] = {{-1, "7F FF FF FF"}, {0, "80 00 00 00"}, {1, "80 00 00 01"}};
  for (const auto& c : ints) {
    EncodeKeyInt32(c.value, b);
    EXPECT_EQ(Hex(b, 4), c.hex) << c.value;
    EXPECT_EQ(DecodeKeyInt32(b), c.value);
  }
  const struct {
    double value;
    const char* hex;
  } doubles[] = {{-1.0, "40 0F FF FF FF FF FF FF"},
                 {0.0, "80 00 00 00 00 00 00 00"},
                 {-0.0, "80 00 00 00 00 00 00 00"},
                 {1.0, "BF F0 00 00 00 00 00 00"}};
  for (const auto& c : doubles) {
    EncodeKeyDouble(c.value, b);
    EXPECT_EQ(Hex(b, 8), c.hex) << c.value;
  }
}

// Each list is in ascending numeric order, so every encoded key must compare strictly below the
// next under a plain byte comparison; the int64 values are filtered into the 32- and 16-bit lists
// only where they fit.
TEST(KeyEncoding, ByteOrderEqualsNumericOrder) {
  const std::vector<int64_t> ints = {INT64_MIN, -70000, -32768, -2,    -1,       0,
                                     1,         2,      32767,  70000, INT64_MAX};
  const std::vector<double> doubles = {-1e300, -2.5, -1.0, -1e-300, 0.0, 1e-300, 0.5, 1.0, 1e300};
  auto check_sorted = [](const std::vector<std::vector<uint8_t>>& keys) {
    for (size_t i = 1; i < keys.size(); ++i)
      EXPECT_LT(CompareKeyBytes(keys[i - 1].data(), keys[i].data(), (int)keys[i].size()), 0)
          << "position " << i;
  };
  std::vector<std::vector<uint8_t>> k64, k32, k16, kd;
  for (int64_t v : ints) {
    std::vector<uint8_t> b(8);
    EncodeKeyInt64(v, b.data());
    k64.push_back(b);
    if (v >= INT32_MIN && v <= INT32_MAX) {
      std::vector<uint8_t> c(4);
      EncodeKeyInt32(static_cast<int32_t>(v), c.data());
      k32.push_back(c);
    }
    if (v >= INT16_MIN && v <= INT16_MAX) {
      std::vector<uint8_t> c(2);
      EncodeKeyInt16(static_cast<int16_t>(v), c.data());
      k16.push_back(c);
    }
  }
  for (double v : doubles) {
    std::vector<uint8_t> b(8);
    EncodeKeyDouble(v, b.data());
    kd.push_back(b);
    // Doubles must also decode back to exactly the value encoded.
    EXPECT_EQ(DecodeKeyDouble(b.data()), v);
  }
  check_sorted(k64);
  check_sorted(k32);
  check_sorted(k16);
  check_sorted(kd);
}

// Key size 5 is one null-indicator byte plus four integer bytes. INT32_MIN encodes as all zeros,
// so only the indicator (00 for null, 01 for a value) keeps null below the smallest integer.
TEST(IndexKey, NullSortsFirstAndKeyBytesPerType) {
  Table t({Field(1, kFldInteger), Field(2, kFldBcd), Field(3, kFldWord), Field(4, kFldBoolean)});
  TKeyDescriptor keys;
  ASSERT_EQ(keys.Resolve(IndexOn({1}, t, true), 0, t.fields, TKeyLanguage::Ansi()), 0);
  ASSERT_EQ(keys.KeySize(), 5);
  std::vector<uint8_t> null_rec = t.Record(1), neg = t.Record(2), big = t.Record(3);
  t.SetInt(neg, 1, INT32_MIN);
  t.SetInt(big, 1, 7);
  uint8_t a[5], b[5], c[5];
  keys.BuildKey(null_rec.data(), a);
  keys.BuildKey(neg.data(), b);
  keys.BuildKey(big.data(), c);
  EXPECT_EQ(Hex(a, 5), "00 00 00 00 00");
  EXPECT_EQ(Hex(b, 5), "01 00 00 00 00");
  EXPECT_EQ(Hex(c, 5), "01 80 00 00 07");
  EXPECT_LT(keys.Compare(a, b), 0);
  EXPECT_LT(keys.Compare(b, c), 0);

  // BCD keys are the value scaled by 10,000 as a large-integer key.
  TKeyDescriptor bcd;
  ASSERT_EQ(bcd.Resolve(IndexOn({2}, t, true), 0, t.fields, TKeyLanguage::Ansi()), 0);
  // 9 = one indicator byte plus the 8-byte int64 that the scaled value occupies.
  EXPECT_EQ(bcd.KeySize(), 9);
  std::vector<uint8_t> r = t.Record(1);
  SetFieldHasValue(r.data(), t.fields[1], true);
  // With two decimal places -1.2345 is stored as -1.23, so the key holds -1.23 × 10000 = -12300.
  ASSERT_TRUE(PutBcdValue(FieldValue(r.data(), t.fields[1]), -12345, 2));  // -1.2345 -> -1.23
  uint8_t k[9];
  bcd.BuildKey(r.data(), k);
  uint8_t want[8];
  EncodeKeyInt64(-12300, want);
  EXPECT_EQ(Hex(k + 1, 8), Hex(want, 8));
}

// With the same ANSI language, the case-insensitive descriptor makes "abc" and "ABC" equal while
// the sensitive one orders by raw bytes, where upper-case 'B' (0x42) sorts before 'a' (0x61).
TEST(IndexKey, CaseInsensitiveAndCaseSensitiveAnsi) {
  Table t({Field(1, kFldString, 10)});
  TIndexDef def = IndexOn({1}, t, true);
  TKeyDescriptor sensitive, insensitive;
  ASSERT_EQ(sensitive.Resolve(def, 1, t.fields, TKeyLanguage::Ansi()), 0);
  def.case_insensitive = true;
  ASSERT_EQ(insensitive.Resolve(def, 1, t.fields, TKeyLanguage::Ansi()), 0);
  auto key = [&](const TKeyDescriptor& d, const std::string& s) {
    std::vector<uint8_t> r = t.Record(1);
    t.SetText(r, 1, s);
    std::vector<uint8_t> k(d.KeySize());
    d.BuildKey(r.data(), k.data());
    return k;
  };
  EXPECT_EQ(insensitive.Compare(key(insensitive, "abc").data(), key(insensitive, "ABC").data()), 0);
  EXPECT_NE(sensitive.Compare(key(sensitive, "abc").data(), key(sensitive, "ABC").data()), 0);
  EXPECT_LT(sensitive.Compare(key(sensitive, "B").data(), key(sensitive, "a").data()), 0);
}

// Both rows hold 5; the 4-byte suffix built from row ids 3 and 7 decides their order, while
// comparing only the first 5 bytes (indicator plus integer) finds them equal.
TEST(IndexKey, NonUniqueSuffixKeepsRowOrder) {
  Table t({Field(1, kFldInteger)});
  TKeyDescriptor unique, dup;
  ASSERT_EQ(unique.Resolve(IndexOn({1}, t, true), 0, t.fields, TKeyLanguage::Ansi()), 0);
  ASSERT_EQ(dup.Resolve(IndexOn({1}, t, false), 1, t.fields, TKeyLanguage::Ansi()), 0);
  EXPECT_EQ(dup.KeySize(), unique.KeySize() + 4);
  std::vector<uint8_t> r7 = t.Record(7), r3 = t.Record(3);
  t.SetInt(r7, 1, 5);
  t.SetInt(r3, 1, 5);
  std::vector<uint8_t> k7(9), k3(9);
  dup.BuildKey(r7.data(), k7.data());
  dup.BuildKey(r3.data(), k3.data());
  EXPECT_LT(dup.Compare(k3.data(), k7.data()), 0);
  EXPECT_EQ(dup.Compare(k3.data(), k7.data(), 5), 0);  // equal over the field bytes
  // The row id is encoded like an int32 key, sign bit flipped.
  EXPECT_EQ(Hex(k7.data() + 5, 4), "80 00 00 07");
}

// Sorting keys of c, b, a and a null under one descending string field.
std::vector<std::string> SortedByDescendingField(const TKeyLanguage& language) {
  Table t({Field(1, kFldString, 5)});
  TKeyDescriptor keys;
  // Non-unique, so each of the four records gets a distinct row-id suffix and none of them are
  // equal.
  EXPECT_EQ(keys.Resolve(IndexOn({1}, t, false, {1}), 1, t.fields, language), 0);
  std::vector<std::pair<std::vector<uint8_t>, std::string>> entries;
  const std::vector<std::string> values = {"b", "", "a", "c"};  // "" = null
  for (size_t i = 0; i < values.size(); ++i) {
    std::vector<uint8_t> r = t.Record(static_cast<int32_t>(i + 1));
    if (!values[i].empty()) t.SetText(r, 1, values[i]);
    std::vector<uint8_t> k(keys.KeySize());
    keys.BuildKey(r.data(), k.data());
    entries.push_back({k, values[i].empty() ? "null" : values[i]});
  }
  std::sort(entries.begin(), entries.end(), [&](const auto& x, const auto& y) {
    return keys.Compare(x.first.data(), y.first.data()) < 0;
  });
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.second);
  return out;
}

// Null's indicator byte sorts it first when ascending, so reversing the field puts it after "a".
TEST(IndexKey, DescendingStringFieldReturnsCbaWithNullsLast) {
  const std::vector<std::string> want = {"c", "b", "a", "null"};
  EXPECT_EQ(SortedByDescendingField(TKeyLanguage::Ansi()), want);
  // Another language keeps the bytes and negates the field's comparison.
  EXPECT_EQ(SortedByDescendingField(TKeyLanguage::For(0x0409, 0)), want);
}

// Key size 4 is one indicator byte, two text bytes and one more byte. Every byte but the last is
// complemented: indicator 01 becomes FE, 'A' (0x41) becomes BE, the trailing zero of the text
// becomes FF, and the final 00 stays.
TEST(IndexKey, AnsiDescendingFieldInvertsBytesButKeepsTerminator) {
  Table t({Field(1, kFldString, 2)});
  TKeyDescriptor keys;
  ASSERT_EQ(keys.Resolve(IndexOn({1}, t, true, {1}), 1, t.fields, TKeyLanguage::Ansi()), 0);
  std::vector<uint8_t> r = t.Record(1);
  t.SetText(r, 1, "A");
  uint8_t k[4];
  keys.BuildKey(r.data(), k);
  EXPECT_EQ(Hex(k, 4), "FE BE FF 00");
}

// Each string field takes its size plus 2 key bytes: 252 + 252 + 18 = 522 is accepted, while
// swapping in the 17-byte field gives 523 and is rejected. Blobs are refused in ordinary keys but
// count as 64 bytes when the last argument is true, which in turn rejects an integer field.
TEST(IndexKey, KeyFieldBytesLimit) {
  Table t({Field(1, kFldString, 250), Field(2, kFldString, 250), Field(3, kFldString, 16),
           Field(4, kFldString, 17), Field(5, kFldBlob, 0, kSubMemo)});
  const uint16_t ok[] = {1, 2, 3};
  const uint16_t too_big[] = {1, 2, 4};
  const uint16_t blob[] = {5};
  const uint16_t unknown[] = {9};
  EXPECT_EQ(KeyFieldBytes(ok, 3, t.fields, false), 522);
  EXPECT_EQ(KeyFieldBytes(too_big, 3, t.fields, false), -FICHA_INVALIDKEY);
  EXPECT_EQ(KeyFieldBytes(blob, 1, t.fields, false), -FICHA_SEARCHCOLREQD);
  EXPECT_EQ(KeyFieldBytes(unknown, 1, t.fields, false), -FICHA_INVALIDIDXDESC);
  EXPECT_EQ(KeyFieldBytes(blob, 1, t.fields, true), 64);  // memo fields feed the text index
  const uint16_t integer_field[] = {1};
  Table u({Field(1, kFldInteger)});
  EXPECT_EQ(KeyFieldBytes(integer_field, 1, u.fields, true), -FICHA_SEARCHCOLREQD);
}

// Two integer fields without unique make 5 + 5 + 4 = 14 bytes. PadKey fills everything from the
// given offset to the end, suffix included, with 00 for a lower bound or FF for an upper bound.
TEST(IndexKey, PaddingAnsiAndSystemIndexes) {
  Table t({Field(1, kFldInteger), Field(2, kFldInteger)});
  TKeyDescriptor keys;
  ASSERT_EQ(keys.Resolve(IndexOn({1, 2}, t, false), 1, t.fields, TKeyLanguage::Ansi()), 0);
  std::vector<uint8_t> k(keys.KeySize(), 0x11);
  keys.PadKey(k.data(), 5, false);
  EXPECT_EQ(Hex(k.data(), 14), "11 11 11 11 11 00 00 00 00 00 00 00 00 00");
  keys.PadKey(k.data(), 5, true);
  EXPECT_EQ(Hex(k.data() + 5, 9), "FF FF FF FF FF FF FF FF FF");

  TKeyDescriptor text;
  TIndexDef def;
  def.key_size = kSysTextKeySize;
  ASSERT_EQ(text.Resolve(def, kSysTextIndex, {}, TKeyLanguage::Ansi()), 0);
  uint8_t tk[kSysTextKeySize];
  // The text key is a 01 byte, field number 3 as two big-endian bytes, the word's bytes and a
  // zero, with the row id 9 encoded as an int32 at offset 64.
  TKeyDescriptor::BuildTextKey(3, "WORD", 9, tk);
  EXPECT_EQ(Hex(tk, 8), "01 00 03 57 4F 52 44 00");
  EXPECT_EQ(Hex(tk + 64, 4), "80 00 00 09");
  // Padding an upper bound from offset 7 reaches through the word area and the row-id bytes alike.
  text.PadKey(tk, 7, true);
  EXPECT_EQ(tk[7], 0xFF);
  EXPECT_EQ(tk[63], 0xFF);
  EXPECT_EQ(Hex(tk + 64, 4), "FF FF FF FF");

  TKeyDescriptor deleted;
  // The deleted index needs no fields; its key is the record's first byte followed by the encoded
  // row id, here 1 and 4.
  ASSERT_EQ(deleted.Resolve(def, kSysDeletedIndex, {}, TKeyLanguage::Ansi()), 0);
  EXPECT_EQ(deleted.KeySize(), 5);
  std::vector<uint8_t> rec = t.Record(4);
  rec[0] = 1;
  uint8_t dk[5];
  deleted.BuildKey(rec.data(), dk);
  EXPECT_EQ(Hex(dk, 5), "01 80 00 00 04");
}

// Padding the second field's bytes of a key turns it into the lowest and highest key whose first
// field is "abc", whatever the second field holds.
TEST(IndexKey, RangeOverFirstOfTwoStringFieldsWithLanguage) {
  Table t({Field(1, kFldString, 5), Field(2, kFldString, 5)});
  TKeyDescriptor keys;
  ASSERT_EQ(keys.Resolve(IndexOn({1, 2}, t, true), 1, t.fields, TKeyLanguage::For(0x0409, 0)), 0);
  auto key = [&](const std::string& a, const std::string& b) {
    std::vector<uint8_t> r = t.Record(1);
    t.SetText(r, 1, a);
    if (!b.empty()) t.SetText(r, 2, b);
    std::vector<uint8_t> k(keys.KeySize());
    keys.BuildKey(r.data(), k.data());
    return k;
  };
  // The first field takes its indicator byte plus 5 + 1 bytes, so padding starts at the second
  // field.
  const int first_field = 1 + 6;
  std::vector<uint8_t> lower = key("abc", "");
  std::vector<uint8_t> upper = lower;
  keys.PadKey(lower.data(), first_field, false);
  keys.PadKey(upper.data(), first_field, true);
  for (std::string second : {"", "a", "zzzzz", "ABC", "0"}) {
    std::vector<uint8_t> k = key("abc", second);
    EXPECT_LE(keys.Compare(lower.data(), k.data()), 0) << second;
    EXPECT_GE(keys.Compare(upper.data(), k.data()), 0) << second;
  }
  // Keys differing in the first field fall outside the bounds on the matching side, whatever their
  // second field.
  EXPECT_GT(keys.Compare(key("abd", "a").data(), upper.data()), 0);
  EXPECT_LT(keys.Compare(key("abb", "z").data(), lower.data()), 0);
}

// A change leaves a key alone without building it only when every byte the
// key is built from is unchanged: whenever SameKeyBytes says so, the keys
// built are the same.
TEST(IndexKey, SameKeyBytesOnlyWhenTheKeysBytesAreUnchanged) {
  // Field 3 is an autoincrement integer left without a value in every record; field 4 is held by
  // no index, so changing it must leave all keys alone.
  Table t({Field(1, kFldString, 8), Field(2, kFldInteger), Field(3, kFldInteger, 0, kSubAutoInc),
           Field(4, kFldInteger)});
  struct Index {
    const char* name;
    TKeyDescriptor keys;
  } indexes[] = {{"unique text, integer", {}},
                 {"non-unique integer", {}},
                 {"unique autoincrement", {}},
                 {"record status", {}}};
  ASSERT_EQ(indexes[0].keys.Resolve(IndexOn({1, 2}, t, true), 0, t.fields, TKeyLanguage::Ansi()),
            0);
  ASSERT_EQ(indexes[1].keys.Resolve(IndexOn({2}, t, false), 1, t.fields, TKeyLanguage::Ansi()), 0);
  ASSERT_EQ(indexes[2].keys.Resolve(IndexOn({3}, t, true), 2, t.fields, TKeyLanguage::Ansi()), 0);
  TIndexDef status;
  status.key_size = kSysDeletedKeySize;
  ASSERT_EQ(indexes[3].keys.Resolve(status, kSysDeletedIndex, {}, TKeyLanguage::Ansi()), 0);

  std::vector<uint8_t> base = t.Record(7);
  t.SetText(base, 1, "abc");
  t.SetInt(base, 2, 5);
  t.SetInt(base, 4, 9);
  struct Case {
    const char* change;
    std::function<void(std::vector<uint8_t>&)> apply;
    std::array<bool, 4> same;  // per index, in the order above
  };
  // Each case changes one thing in a copy of the base record and lists, per index, whether
  // SameKeyBytes must report the key bytes unchanged.
  const Case cases[] = {
      {"a field no key holds", [&](auto& r) { t.SetInt(r, 4, 10); }, {true, true, true, true}},
      {"the text", [&](auto& r) { t.SetText(r, 1, "abd"); }, {false, true, true, true}},
      {"the integer", [&](auto& r) { t.SetInt(r, 2, 6); }, {false, false, true, true}},
      {"the text made null",
       [&](auto& r) { SetFieldHasValue(r.data(), t.fields[0], false); },
       {false, true, true, true}},
      {"the row identifier",
       [&](auto& r) { SetRecordRowId(r.data(), 8); },
       {true, false, false, false}},
      {"the deleted flag",
       [&](auto& r) { r[kRecordDeletedOffset] = 1; },
       {true, true, true, false}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> changed = base;
    c.apply(changed);
    for (size_t i = 0; i < std::size(indexes); ++i) {
      SCOPED_TRACE(std::string(c.change) + " / " + indexes[i].name);
      const TKeyDescriptor& keys = indexes[i].keys;
      EXPECT_EQ(keys.SameKeyBytes(base.data(), changed.data()), c.same[i]);
      std::vector<uint8_t> before(static_cast<size_t>(keys.KeySize()));
      std::vector<uint8_t> after(before.size());
      keys.BuildKey(base.data(), before.data());
      keys.BuildKey(changed.data(), after.data());
      // Built keys are compared only where SameKeyBytes says unchanged; a reported change is not
      // checked against the built keys.
      if (c.same[i]) {
        EXPECT_EQ(before, after);
      }
    }
  }
}

}  // namespace
}  // namespace ficha

namespace ficha {
namespace {

// A boolean keys as the stored 16-bit value, big-endian: a record holding 2
// (written by another program) gives the key an index entry for it has.
TEST(IndexKey, BooleanKeyHoldsTheStoredValue) {
  Table t({Field(1, kFldBoolean)});
  TKeyDescriptor keys;
  ASSERT_EQ(keys.Resolve(IndexOn({1}, t, true), 0, t.fields, TKeyLanguage::Ansi()), 0);
  // One indicator byte plus the two bytes of the stored 16-bit value.
  ASSERT_EQ(keys.KeySize(), 3);
  struct Case {
    uint16_t stored;
    const char* key;
  };
  for (const Case& c :
       {Case{0, "01 00 00"}, Case{1, "01 00 01"}, Case{2, "01 00 02"}, Case{0x0102, "01 01 02"}}) {
    std::vector<uint8_t> r = t.Record(1);
    SetFieldHasValue(r.data(), t.fields[0], true);
    PutU16(FieldValue(r.data(), t.fields[0]), c.stored);
    uint8_t k[3];
    keys.BuildKey(r.data(), k);
    EXPECT_EQ(Hex(k, 3), c.key) << c.stored;
  }
}

// A search key compares with a page's keys as the descriptor does, whether
// its leading bytes settle the comparison as one integer or the descriptor
// must be asked: short and long keys, a descending index, a text field in
// a language's order, and compared lengths inside and past eight bytes.
TEST(SearchKeyTest, ComparesAsTheDescriptorDoes) {
  // The descending case sets the whole-index flag rather than a per-field flag, and the language
  // case puts the text field first so the language's order applies from the leading bytes.
  Table t({Field(1, kFldInteger), Field(2, kFldString, 10)});
  TIndexDef descending = IndexOn({1}, t, true);
  descending.descending = true;
  const struct {
    const char* name;
    TIndexDef def;
    int slot;
    TKeyLanguage language;
  } cases[] = {
      {"integer", IndexOn({1}, t, true), 0, TKeyLanguage::Ansi()},
      {"integer, descending", descending, 1, TKeyLanguage::Ansi()},
      {"integer and text", IndexOn({1, 2}, t, false), 1, TKeyLanguage::Ansi()},
      {"text in a language's order", IndexOn({2, 1}, t, false), 1, TKeyLanguage::For(0x0409, 0)},
  };
  std::mt19937 random(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKeyDescriptor keys;
    ASSERT_EQ(keys.Resolve(c.def, c.slot, t.fields, c.language), 0);
    const int size = keys.KeySize();
    // Few byte values, so that ties run past the leading bytes; each key is
    // followed by the value bytes a page slot holds.
    const auto make = [&] {
      // Ten extra bytes stand for the value bytes after a key in a page slot, so compared lengths
      // past the key size read them too.
      std::vector<uint8_t> key(static_cast<size_t>(size + 10));
      for (uint8_t& b : key) b = static_cast<uint8_t>("\x00\x01\x61\x80\xff"[random() % 5]);
      return key;
    };
    // Lengths run from 0 through the 8-byte boundary to past the key's end.
    for (int n : {0, 1, 3, 5, 8, 9, size, size + 4}) {
      SCOPED_TRACE(n);
      for (int trial = 0; trial < 300; ++trial) {
        const std::vector<uint8_t> key = make();
        std::vector<uint8_t> other = make();
        // Every third pair shares its first half, forcing ties past the leading bytes.
        if (trial % 3 == 0) std::copy(key.begin(), key.begin() + size / 2, other.begin());
        const TSearchKey search(keys, key.data(), n);
        // The page key comes first in Compare, so CompareWith must answer from the page key's side
        // with the same sign.
        ASSERT_EQ(search.CompareWith(other.data()), keys.Compare(other.data(), key.data(), n));
      }
    }
  }
}

}  // namespace
}  // namespace ficha
