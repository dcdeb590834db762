/*
 * Turns index slot definitions into key layouts, then uses them to build, compare and pad keys.
 * Resolve, or ResolveSort for an ordering with no slot, fills the parts list through ResolveParts
 * and KeyFieldBytes. Each key field takes one null byte plus its value bytes. BuildKey writes a
 * record's key into that layout, ending with a four-byte row identifier unless the index is
 * unique. Compare and PadKey read the same parts list, so they need a descriptor resolved against
 * the same fields, while the deleted-records and text system slots keep fixed layouts of their
 * own.
 */
#include "engine/index/IndexKey.h"

#include <algorithm>
#include <cstring>

#include "common/ErrorCodes.h"
#include "engine/data/BcdField.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/KeyEncoding.h"

namespace ficha {

namespace {

// Only strings and memo blobs may feed the text index; KeyFieldBytes checks each text index field
// with this.
bool IsTextIndexField(const TFieldDef& f) {
  return f.type == kFldString || (f.type == kFldBlob && f.subtype == kSubMemo);
}

}  // namespace

// Returns -1, 0 or 1 for the first n bytes taken as unsigned values; n of zero or less compares
// nothing and gives 0, and a tail under eight bytes is compared one byte at a time.
int CompareKeyBytes(const uint8_t* a, const uint8_t* b, int n) {
  // Keys are short: eight bytes at a time, read big-endian so that the
  // integer order is the byte order, beat a library call.
  while (n >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    a += 8;
    b += 8;
    n -= 8;
  }
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// A BCD field keys as an eight-byte scaled integer whatever its stored size; every other field
// keys with its stored byte count.
int KeyValueLength(const TFieldDef& field) { return field.type == kFldBcd ? 8 : field.phys_size; }

// Sums one null byte plus the value bytes of each field, or returns a negative code for a field
// number outside 1..fields.size(), a blob (for the text index, anything but string or memo), or a
// total of zero or above 522. Example: fields with phys_size 4 and 20 give 5 + 21 = 26. The text
// index always gives its fixed 64 bytes, its key size less the row identifier, even with no
// fields.
int KeyFieldBytes(const uint16_t* numbers, int count, const std::vector<TFieldDef>& fields,
                  bool text_index) {
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    const uint16_t n = numbers[i];
    if (n < 1 || n > fields.size()) return -FICHA_INVALIDIDXDESC;
    const TFieldDef& f = fields[n - 1];
    if (text_index) {
      if (!IsTextIndexField(f)) return -FICHA_SEARCHCOLREQD;
      continue;
    }
    if (f.type == kFldBlob) return -FICHA_SEARCHCOLREQD;
    sum += KeyValueLength(f) + 1;
  }
  if (text_index) return kSysTextKeySize - 4;
  if (sum == 0 || sum > kMaxKeyFieldBytes) return -FICHA_INVALIDKEY;
  return sum;
}

// Clears the parts, then lays the fields out one after another, each part starting past the
// previous one's null byte and value. Returns the total length or KeyFieldBytes's negative code;
// the text index has its fields checked but keeps no parts. fields[numbers[i] - 1] stays in range
// only because KeyFieldBytes already refused bad numbers.
int TKeyDescriptor::ResolveParts(const uint16_t* numbers, const uint8_t* descending, int count,
                                 const std::vector<TFieldDef>& fields, bool text_index) {
  parts_.clear();
  const int sum = KeyFieldBytes(numbers, count, fields, text_index);
  if (sum < 0) return sum;
  if (text_index) return 0;  // the text index's key layout does not follow its fields
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    TKeyPart part;
    part.field = fields[numbers[i] - 1];
    part.key_offset = offset;
    part.value_length = KeyValueLength(part.field);
    part.descending = descending[i] != 0;
    offset += part.value_length + 1;
    parts_.push_back(part);
  }
  return offset;
}

// Starts from a blank descriptor so that no part or flag of an earlier resolve survives. The two
// system slots ignore the stored key size, take their fixed sizes and count as resolved before any
// field check. An ordinary slot returns 0 but stays unresolved when no fields are known, and is
// resolved only when its fields match the stored key size.
int TKeyDescriptor::Resolve(const TIndexDef& slot, int slot_number,
                            const std::vector<TFieldDef>& fields, const TKeyLanguage& language) {
  *this = TKeyDescriptor();
  language_ = language;
  key_size_ = slot.key_size;
  unique_ = slot.unique;
  descending_ = slot.descending;
  case_insensitive_ = slot.case_insensitive;
  if (slot_number == kSysDeletedIndex) {
    kind_ = TKeyKind::kSysDeleted;
    key_size_ = kSysDeletedKeySize;
    resolved_ = true;
    return 0;
  }
  if (slot_number == kSysTextIndex) {
    kind_ = TKeyKind::kSysText;
    key_size_ = kSysTextKeySize;
    resolved_ = true;
    if (fields.empty() || slot.field_count == 0) return 0;
    // The field count is capped at 16 here, where an ordinary slot with more is refused instead.
    return ResolveParts(slot.field_numbers.data(), slot.field_descending.data(),
                        std::min<int>(slot.field_count, kMaxKeyFields), fields, true);
  }
  // Pages are laid out by the key size, so a size no index can have is
  // refused even when the fields are not known.
  if (slot.key_size > kMaxKeySize) return -FICHA_INVALIDKEY;
  if (fields.empty()) return 0;
  if (slot.field_count > kMaxKeyFields) return -FICHA_INDEXLIMIT;
  const int sum = ResolveParts(slot.field_numbers.data(), slot.field_descending.data(),
                               slot.field_count, fields, false);
  if (sum < 0) return sum;
  // A non-unique key carries the four-byte row identifier: fields summing to 26 need a stored key
  // size of 30, a unique index exactly 26.
  if (sum + (unique_ ? 0 : 4) != key_size_) return -FICHA_INVALIDKEY;
  resolved_ = true;
  return 0;
}

// The descriptor is always non-unique, so its key size is the field bytes plus four; descending
// flags missing from the vector count as ascending.
int TKeyDescriptor::ResolveSort(const std::vector<uint16_t>& field_numbers,
                                const std::vector<bool>& field_descending, bool case_insensitive,
                                const std::vector<TFieldDef>& fields,
                                const TKeyLanguage& language) {
  *this = TKeyDescriptor();
  language_ = language;
  unique_ = false;
  case_insensitive_ = case_insensitive;
  const int count = static_cast<int>(field_numbers.size());
  if (count > kMaxKeyFields) return -FICHA_INDEXLIMIT;
  std::vector<uint8_t> desc(count);
  for (int i = 0; i < count; ++i)
    desc[i] = i < static_cast<int>(field_descending.size()) && field_descending[i];
  const int sum = ResolveParts(field_numbers.data(), desc.data(), count, fields, false);
  if (sum < 0) return sum;
  key_size_ = sum + 4;
  resolved_ = true;
  return 0;
}

// The key is zero-filled first, so unused string bytes stay zero. Each part gets 1 in its null
// byte when the field has a value, then the value in an encoding from KeyEncoding.h; a null leaves
// the part all zero.
void TKeyDescriptor::BuildKey(const uint8_t* record, uint8_t* key) const {
  std::memset(key, 0, static_cast<size_t>(key_size_));
  // The deleted-records key is the record's deleted byte followed by its row identifier, whatever
  // the parts.
  if (kind_ == TKeyKind::kSysDeleted) {
    key[0] = record[kRecordDeletedOffset];
    EncodeKeyInt32(RecordRowId(record), key + 1);
    return;
  }
  for (const TKeyPart& part : parts_) {
    uint8_t* out = key + part.key_offset;
    const TFieldDef& f = part.field;
    const bool has_value = !FieldIsNull(record, f);
    out[0] = has_value ? 1 : 0;
    uint8_t* value = out + 1;
    if (has_value) {
      const uint8_t* in = FieldValue(record, f);
      switch (f.type) {
        case kFldString: {
          // The text up to its terminator; the last byte always stays zero.
          size_t len = 0;
          while (len + 1 < f.phys_size && in[len] != 0) ++len;
          // Folding may change the text's length, so the copy is held to the shorter of the two
          // and never runs past the original length.
          if (case_insensitive_) {
            std::string text(reinterpret_cast<const char*>(in), len);
            language_.FoldUpper(text);
            std::memcpy(value, text.data(), std::min(len, text.size()));
          } else {
            std::memcpy(value, in, len);
          }
          break;
        }
        case kFldDate:
        case kFldInteger:
        case kFldTime:
          EncodeKeyInt32(GetI32(in), value);
          break;
        case kFldSmallInt:
          EncodeKeyInt16(GetI16(in), value);
          break;
        // A boolean keys as its stored 16-bit value: an entry written for a
        // stored 2 must be found again to be deleted.
        case kFldBoolean:
        case kFldWord:
          EncodeKeyUInt16(GetU16(in), value);
          break;
        case kFldLargeInt:
          EncodeKeyInt64(GetI64(in), value);
          break;
        case kFldBcd: {
          int64_t scaled = 0;
          GetBcdValue(in, &scaled);  // an invalid image keys as zero
          EncodeKeyInt64(scaled, value);
          break;
        }
        case kFldFloat:
        case kFldTimestamp:
          EncodeKeyDouble(GetF64(in), value);
          break;
        // Any other type copies its stored value bytes unchanged.
        default:
          std::memcpy(value, in, static_cast<size_t>(part.value_length));
          break;
      }
    }
    // "ANSI Standard" keys carry a descending field's order in their bytes;
    // a string keeps its final terminator byte as it is.
    if (part.descending && !descending_ && language_.IsAnsi()) {
      // The null byte is inverted too, so under byte order a null field sorts after every value in
      // a descending part.
      int n = 1 + part.value_length;
      if (f.type == kFldString) --n;
      for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
  }
  if (!unique_) EncodeKeyInt32(RecordRowId(record), key + key_size_ - 4);
}

// Tells whether two records would give the same key by comparing only the record bytes BuildKey
// reads, without building either key. Returns false for the text index or an unresolved
// descriptor. A non-unique key also needs the same row identifier.
bool TKeyDescriptor::SameKeyBytes(const uint8_t* a, const uint8_t* b) const {
  const auto same = [&](size_t offset, size_t length) {
    return std::memcmp(a + offset, b + offset, length) == 0;
  };
  if (kind_ == TKeyKind::kSysDeleted)
    return same(kRecordDeletedOffset, 1) && same(kRecordRowIdOffset, 4);
  if (kind_ != TKeyKind::kOrdinary || !resolved_) return false;
  for (const TKeyPart& part : parts_) {
    const TFieldDef& f = part.field;
    // What BuildKey reads: the row identifier of an autoincrement field,
    // else the null byte and the value bytes (none for a calculated column
    // without bytes, which keys as null).
    if (IsAutoIncField(f.type, f.subtype)) {
      if (!same(kRecordRowIdOffset, 4)) return false;
    } else if (FieldValueOffset(f) >= 0) {
      if (!same(static_cast<size_t>(f.offset), size_t{1} + f.phys_size)) return false;
    }
  }
  return unique_ || same(kRecordRowIdOffset, 4);
}

// Text keys hold 1 in byte 0, the field number, the word cut short to keep at least one zero byte
// in its area, and the row identifier. The word is copied as given, without folding.
void TKeyDescriptor::BuildTextKey(uint16_t field_number, std::string_view word, int32_t row_id,
                                  uint8_t* key) {
  std::memset(key, 0, kSysTextKeySize);
  key[0] = 1;
  EncodeKeyUInt16(field_number, key + 1);
  const size_t len = std::min<size_t>(word.size(), kTextWordBytes - 1);
  std::memcpy(key + kTextWordOffset, word.data(), len);
  EncodeKeyInt32(row_id, key + kTextRowIdOffset);
}

// Returns how many leading bytes may be compared as plain bytes, at most the key size, and in
// *descending whether that order is reversed. The count is n for the deleted index and for
// ordinary ANSI keys, and 0 for the text index or another language, which need Compare.
int TKeyDescriptor::ByteOrderLength(int n, bool* descending) const {
  *descending = false;
  if (n > key_size_) n = key_size_;
  if (kind_ == TKeyKind::kSysDeleted) return n;
  if (kind_ != TKeyKind::kOrdinary || !language_.IsAnsi()) return 0;
  *descending = descending_;
  return n;
}

// Compares the first n bytes, at most the key size. ANSI ordinary keys compare as bytes, since
// BuildKey already inverted descending parts. Other languages go part by part: a string compares
// its null byte as a byte and its value through the language, other parts as bytes. A field or
// whole-index descending flag flips the sign, and the row identifier after the parts compares as
// bytes.
int TKeyDescriptor::Compare(const uint8_t* a, const uint8_t* b, int n) const {
  if (n > key_size_) n = key_size_;
  switch (kind_) {
    case TKeyKind::kSysDeleted:
      return CompareKeyBytes(a, b, n);
    case TKeyKind::kSysText: {
      // The bytes before the word compare as bytes, the word through the language, then the row
      // identifier as bytes; a short n stops inside whichever area it ends in.
      int r = CompareKeyBytes(a, b, std::min(n, kTextWordOffset));
      if (r != 0 || n <= kTextWordOffset) return r;
      const int words = std::min(n - kTextWordOffset, kTextWordBytes);
      r = language_.CompareText(a + kTextWordOffset, b + kTextWordOffset, words);
      if (r != 0 || n <= kTextRowIdOffset) return r;
      return CompareKeyBytes(a + kTextRowIdOffset, b + kTextRowIdOffset, n - kTextRowIdOffset);
    }
    case TKeyKind::kOrdinary:
      break;
  }
  if (language_.IsAnsi()) {
    const int r = CompareKeyBytes(a, b, n);
    return descending_ ? -r : r;
  }
  int s = 0;
  for (const TKeyPart& part : parts_) {
    if (s >= n) break;
    const bool desc = descending_ || part.descending;
    int r;
    if (part.field.type == kFldString) {
      r = CompareKeyBytes(a + s, b + s, 1);
      if (r == 0 && n - s - 1 > 0) {
        const int len = std::min(part.value_length, n - s - 1);
        r = language_.CompareText(a + s + 1, b + s + 1, len);
      }
    } else {
      r = CompareKeyBytes(a + s, b + s, std::min(part.value_length + 1, n - s));
    }
    if (r != 0) return desc ? -r : r;
    s += part.value_length + 1;
  }
  if (s >= n) return 0;
  const int r = CompareKeyBytes(a + s, b + s, n - s);
  return descending_ ? -r : r;
}

// Fills the bytes from given to the key size to make a search bound: upper gives the highest key
// with that prefix, lower the lowest. Bytes that Compare reads through the language take
// sort_map[255] or sort_map[0] instead of 0xFF or 0x00.
void TKeyDescriptor::PadKey(uint8_t* key, int given, bool upper) const {
  const uint8_t fill = upper ? 0xFF : 0x00;
  if (given < 0) given = 0;
  // A negative given counts as zero, and a key already given in full needs no padding.
  if (given >= key_size_) return;
  const uint8_t text_fill = upper ? language_.sort_map[255] : language_.sort_map[0];
  if (kind_ == TKeyKind::kSysText) {
    for (int i = given; i < key_size_; ++i) {
      const bool word = i >= kTextWordOffset && i < kTextRowIdOffset;
      key[i] = word ? text_fill : fill;
    }
    return;
  }
  if (kind_ == TKeyKind::kSysDeleted || language_.IsAnsi()) {
    std::memset(key + given, fill, static_cast<size_t>(key_size_ - given));
    return;
  }
  int end = 0;
  // Example: with a string part whose null byte sits at offset 5 and given 3, bytes 3 and 4 take
  // the plain fill, byte 5 too, and bytes from 6 to the part's end take the sort-map character.
  for (const TKeyPart& part : parts_) {
    const int start = part.key_offset;
    end = start + 1 + part.value_length;
    if (end <= given) continue;
    // The null byte compares as a byte, so it takes 0x00 or 0xFF even in a
    // string field; a sort-map character there would put the bound past
    // (or before) every key with a value or a null in that field.
    const bool text = part.field.type == kFldString;
    for (int i = std::max(given, start); i < end; ++i)
      key[i] = (text && i > start) ? text_fill : fill;
  }
  // What follows the last part, the row identifier suffix, takes the plain fill; with no parts,
  // all bytes from given do.
  for (int i = std::max(given, end); i < key_size_; ++i) key[i] = fill;
}

}  // namespace ficha
