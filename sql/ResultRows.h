// TResultRows: the rows of a copied SELECT result while it is being built,
// held in memory in the result table's record layout, one block of bytes.
//
// Filling, grouping, DISTINCT, UNION and ORDER BY all work here; only the
// finished rows go to a result table (ResultTable.h), so that sorting needs
// no table whose every record is cached, and a small result never touches a
// file. Each row's record prefix carries its place of entry as the row
// identifier: sorts compare it last, so rows with equal sort values keep the
// order in which they came.
//
// Not copyable (a result can be large); used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/FieldDef.h"
#include "engine/index/IndexKey.h"
#include "engine/index/SortRecords.h"

namespace ficha {

// The sort key of result rows over some of their fields: null byte and
// order-preserving encoding per field, as index keys are built, so that
// result order is index order. Any number of fields (split into several key
// descriptors past the limits of one).
class TResultSortKey {
 public:
  // Raises nothing; Resolve returns 0 or a negated engine error.
  TResultSortKey() = default;
  int Resolve(const std::vector<TFieldDef>& fields, const std::vector<TSortField>& sort,
              bool case_insensitive, const TKeyLanguage& language);

  int KeySize() const { return key_size_; }
  // key: KeySize() bytes.
  void Build(const uint8_t* record, uint8_t* key) const;
  // Sign of a - b over the field values (the row identifier left out).
  int Compare(const uint8_t* a, const uint8_t* b) const;
  // How many leading key bytes Compare orders as plain unsigned bytes,
  // reversed when *descending (0: none); *whole when it looks at no others.
  int ByteOrderLength(bool* descending, bool* whole) const;

 private:
  struct TPart {
    TKeyDescriptor keys;
    int offset = 0;
    int value_bytes = 0;  // key bytes without the row identifier
  };
  int AddParts(const std::vector<TFieldDef>& fields, const std::vector<TSortField>& sort,
               size_t first, size_t count, bool case_insensitive, const TKeyLanguage& language);

  std::vector<TPart> parts_;
  int key_size_ = 0;
};

// Orders key strings (TResultSortKey::KeySize() bytes) as the key compares
// them, so that equal field values are one entry.
struct TResultKeyLess {
  const TResultSortKey* key;
  bool operator()(const std::string& a, const std::string& b) const {
    return key->Compare(reinterpret_cast<const uint8_t*>(a.data()),
                        reinterpret_cast<const uint8_t*>(b.data())) < 0;
  }
};

class TResultRows {
 public:
  // REQUIRES: record_size covers the record prefix.
  explicit TResultRows(size_t record_size) : record_size_(record_size) {}
  TResultRows(const TResultRows&) = delete;
  TResultRows& operator=(const TResultRows&) = delete;

  size_t RecordSize() const { return record_size_; }
  size_t Count() const { return count_; }
  size_t Bytes() const { return count_ * record_size_; }
  uint8_t* Row(size_t i) { return bytes_.data() + i * record_size_; }
  const uint8_t* Row(size_t i) const { return bytes_.data() + i * record_size_; }

  // A new zero-filled row at the end; valid until the next Append.
  uint8_t* Append();
  // Appends a copy of record (record_size bytes).
  void AppendCopy(const uint8_t* record);
  // Keeps the rows keep() accepts, in their order.
  void KeepIf(const std::function<bool(const uint8_t*)>& keep);
  // Keeps the first n rows.
  void Truncate(size_t n);
  void Clear();

  // Blob fields of rows hold, instead of a blob file reference, the 1-based
  // number of a text kept here (0 and a NULL field: no value).
  void PutBlob(const TFieldDef& field, uint8_t* record, std::string_view text);
  // The blob text of the field (empty for NULL).
  std::string_view Blob(const TFieldDef& field, const uint8_t* record) const;

  // Orders the rows by key (stable). With merge, a row whose key fields
  // equal those of the row kept before it is handed to merge(kept, row):
  // true drops the row (merge may change the kept one). With max_rows > 0
  // only the first max_rows rows stay.
  void Sort(const TResultSortKey& key, const TSortDuplicateHandler& merge = {},
            size_t max_rows = 0);

 private:
  size_t record_size_;
  size_t count_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<std::string> blobs_;
};

}  // namespace ficha
