/*
 * Holds SELECT result rows in memory as one growing byte block and orders them by a sort key built
 * the way index keys are. TResultSortKey resolves the sort fields into one or more key
 * descriptors, each at its own offset in one concatenated key. Build writes a row's key, and
 * Compare walks the parts in order. TResultRows appends, filters, truncates and sorts rows, keeps
 * blob text beside them, and renumbers row identifiers after a sort.
 */
#include "sql/ResultRows.h"

#include <algorithm>
#include <cstring>

#include "common/ErrorCodes.h"
#include "common/LittleEndian.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/KeySort.h"

namespace ficha {

namespace {

// Each part's key ends with a row identifier of this many bytes, which value_bytes leaves out of
// comparisons.
constexpr int kRowIdKeyBytes = 4;

}  // namespace

int TResultSortKey::AddParts(const std::vector<TFieldDef>& fields,
                             const std::vector<TSortField>& sort, size_t first, size_t count,
                             bool case_insensitive, const TKeyLanguage& language) {
  std::vector<uint16_t> numbers;
  std::vector<bool> descending;
  for (size_t i = first; i < first + count; ++i) {
    numbers.push_back(sort[i].number);
    descending.push_back(sort[i].descending);
  }
  TPart part;
  const int r = part.keys.ResolveSort(numbers, descending, case_insensitive, fields, language);
  if (r < 0) {
    // One descriptor holds at most 16 fields and 522 key bytes: split.
    if ((r == -FICHA_INDEXLIMIT || r == -FICHA_INVALIDKEY) && count > 1) {
      const size_t half = count / 2;
      const int a = AddParts(fields, sort, first, half, case_insensitive, language);
      if (a < 0) return a;
      return AddParts(fields, sort, first + half, count - half, case_insensitive, language);
    }
    return r;
  }
  // Parts sit end to end, each followed by its own row-identifier bytes.
  part.offset = key_size_;
  part.value_bytes = part.keys.KeySize() - kRowIdKeyBytes;
  key_size_ += part.keys.KeySize();
  parts_.push_back(std::move(part));
  return 0;
}

int TResultSortKey::Resolve(const std::vector<TFieldDef>& fields,
                            const std::vector<TSortField>& sort, bool case_insensitive,
                            const TKeyLanguage& language) {
  parts_.clear();
  key_size_ = 0;
  // No sort fields leaves an empty key of size 0.
  if (sort.empty()) return 0;
  return AddParts(fields, sort, 0, sort.size(), case_insensitive, language);
}

void TResultSortKey::Build(const uint8_t* record, uint8_t* key) const {
  for (const TPart& part : parts_) part.keys.BuildKey(record, key + part.offset);
}

int TResultSortKey::Compare(const uint8_t* a, const uint8_t* b) const {
  for (const TPart& part : parts_) {
    const int c = part.keys.Compare(a + part.offset, b + part.offset, part.value_bytes);
    // The first part that differs decides, so parts compare in sort-field order.
    if (c != 0) return c;
  }
  return 0;
}

int TResultSortKey::ByteOrderLength(bool* descending, bool* whole) const {
  *descending = false;
  *whole = parts_.size() == 1;
  // Byte ordering is offered only for the first part, and whole only when that part is the entire
  // key.
  if (parts_.empty() || parts_[0].offset != 0) return 0;
  return parts_[0].keys.ByteOrderLength(parts_[0].value_bytes, descending);
}

uint8_t* TResultRows::Append() {
  const size_t at = count_ * record_size_;
  if (bytes_.size() < at + record_size_) {
    // Capacity at least doubles, so appends stay cheap on average; a resize may move the block,
    // which is why earlier row pointers become invalid.
    bytes_.resize(std::max(at + record_size_, bytes_.size() * 2));
  }
  uint8_t* row = bytes_.data() + at;
  std::memset(row, 0, record_size_);
  ++count_;
  // Row identifiers are 1-based places of entry.
  SetRecordRowId(row, static_cast<int32_t>(count_));
  return row;
}

void TResultRows::AppendCopy(const uint8_t* record) {
  uint8_t* row = Append();
  const int32_t row_id = RecordRowId(row);
  // The copy overwrites the record prefix, so the identifier Append gave is put back.
  std::memcpy(row, record, record_size_);
  SetRecordRowId(row, row_id);
}

void TResultRows::KeepIf(const std::function<bool(const uint8_t*)>& keep) {
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    if (!keep(Row(i))) continue;
    // Row identifiers are not renumbered.
    if (kept != i) std::memcpy(Row(kept), Row(i), record_size_);
    ++kept;
  }
  count_ = kept;
}

void TResultRows::Truncate(size_t n) {
  if (n < count_) count_ = n;
}

void TResultRows::Clear() {
  count_ = 0;
  bytes_.clear();
  // shrink_to_fit also gives back the block's memory.
  bytes_.shrink_to_fit();
  blobs_.clear();
}

void TResultRows::PutBlob(const TFieldDef& field, uint8_t* record, std::string_view text) {
  uint8_t* value = FieldValue(record, field);
  std::memset(value, 0, field.phys_size);
  if (text.empty()) {
    // Empty text is stored as no value, not as an empty blob.
    SetFieldHasValue(record, field, false);
    return;
  }
  blobs_.emplace_back(text);
  // The stored number is 1-based, so 0 never names a text.
  PutU32(value, static_cast<uint32_t>(blobs_.size()));
  SetFieldHasValue(record, field, true);
}

std::string_view TResultRows::Blob(const TFieldDef& field, const uint8_t* record) const {
  if (FieldIsNull(record, field)) return {};
  const uint32_t number = GetU32(FieldValue(record, field));
  // A number out of range reads as empty.
  if (number == 0 || number > blobs_.size()) return {};
  return blobs_[number - 1];
}

void TResultRows::Sort(const TResultSortKey& key, const TSortDuplicateHandler& merge,
                       size_t max_rows) {
  const size_t key_size = static_cast<size_t>(key.KeySize());
  // Each row's key is built once, before sorting.
  std::vector<uint8_t> keys(count_ * key_size);
  for (size_t i = 0; i < count_; ++i) key.Build(Row(i), keys.data() + i * key_size);
  // Equal keys keep the order of entry.
  std::vector<uint32_t> order;
  bool descending = false;
  bool whole = false;
  const int byte_order = key.ByteOrderLength(&descending, &whole);
  SortByKey(
      &order, count_, [&](uint32_t i) { return keys.data() + i * key_size; }, byte_order,
      descending, whole, [&](const uint8_t* a, const uint8_t* b) { return key.Compare(a, b); });

  std::vector<uint8_t> sorted;
  sorted.reserve(count_ * record_size_);
  size_t kept = 0;
  size_t last = 0;
  for (uint32_t i : order) {
    // The comparison is against the last kept row, so a whole run of equal keys folds into one
    // row.
    if (merge && kept > 0 &&
        key.Compare(keys.data() + last * key_size, keys.data() + i * key_size) == 0) {
      if (merge(sorted.data() + (kept - 1) * record_size_, Row(i))) continue;
    }
    // Stops early only without merge; with merge, later rows may still fold into the last kept
    // row, so the surplus is cut after the loop.
    if (max_rows > 0 && kept == max_rows && !merge) break;
    sorted.insert(sorted.end(), Row(i), Row(i) + record_size_);
    // Kept rows are renumbered from 1 in sorted order.
    SetRecordRowId(sorted.data() + kept * record_size_, static_cast<int32_t>(kept + 1));
    ++kept;
    last = i;
  }
  if (max_rows > 0 && kept > max_rows) kept = max_rows;
  sorted.resize(kept * record_size_);
  bytes_ = std::move(sorted);
  count_ = kept;
}

}  // namespace ficha
