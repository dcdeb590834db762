// Key searches and ranges of a cursor.
//
// A search or range key is built from a record buffer in the order of the
// active index; when only some of the key fields count (fewer fields, a
// partial length, or any non-unique index, whose keys end with the row
// identifier) the bytes after the compared length are filled with the
// lowest key value for a search or range start and the highest for a range
// end, so that one descent finds the first (or last) matching entry. In a
// descending index the lowest value in index order is the highest byte.
//
// A range bound that is not given has no limit (an all-zero end key would
// lie below every key and leave nothing).
#include <algorithm>
#include <cstring>

#include "common/Fichacn.h"
#include "engine/data/DataFile.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataTable.h"
#include "lib/bitmap/RecordsBitmap.h"

namespace ficha {

int TDataCursor::BuildSearchKey(const uint8_t* record, bool raw_key, int field_count,
                                int partial_length, uint8_t* key) const {
  const TKeyDescriptor& keys = ActiveKeys();
  const int key_size = keys.KeySize();
  if (raw_key) {
    std::memcpy(key, record, static_cast<size_t>(key_size));
    return key_size;
  }
  keys.BuildKey(record, key);
  const auto& parts = keys.Parts();
  const int fields = static_cast<int>(parts.size());
  if (fields == 0) return key_size;
  // With a partial length, field_count counts the complete fields before
  // the partial one (none when 0); otherwise 0 means all fields.
  int given = field_count <= 0 || field_count > fields ? fields : field_count;
  if (partial_length > 0 && field_count <= 0) given = 0;
  const bool partial = given < fields || partial_length > 0 || !keys.Unique();
  if (!partial) return key_size;
  int n = 0;
  for (int i = 0; i < given; ++i) n += parts[i].value_length + 1;
  if (partial_length > 0 && given < fields)
    n += std::min(partial_length, parts[given].value_length) + 1;
  return std::min(n, key_size);
}

bool TDataCursor::EntryVisible(const TEntry& entry) const {
  if (!Filtered()) return true;
  auto* self = const_cast<TDataCursor*>(this);
  self->EnsureSets();
  return visible_set_->IsMember(entry.record);
}

bool TDataCursor::SettleOnVisible(TEntry* entry) const {
  if (entry->ordinal < range_first_ || entry->ordinal > range_last_ || range_first_ == 0)
    return false;
  if (!Filtered() || EntryVisible(*entry)) return true;
  for (TTravel travel : {TTravel::kForward, TTravel::kBackward}) {
    TEntry next = *entry;
    if (SeekVisible(&next, travel)) {
      *entry = std::move(next);
      return true;
    }
  }
  return false;
}

bool TDataCursor::SparseVisible() const {
  // Sorting the visible records' keys pays when it spares stepping over many
  // hidden entries; the bound keeps the key list small.
  constexpr int32_t kMaxSparseVisible = 1 << 16;
  constexpr int64_t kHiddenPerVisible = 8;
  return visible_count_ <= kMaxSparseVisible &&
         int64_t{visible_count_} * kHiddenPerVisible < int64_t{range_last_} - range_first_ + 1;
}

const uint8_t* TDataCursor::VisibleKeys(int32_t* count) const {
  auto* self = const_cast<TDataCursor*>(this);
  self->EnsureSets();
  if (visible_keys_version_ != visible_version_ || visible_keys_index_ != active_index_) {
    visible_keys_version_ = -1;
    const TKeyDescriptor& keys = ActiveKeys();
    const size_t key_size = static_cast<size_t>(ActiveKeySize());
    std::vector<uint8_t> built;
    built.reserve(static_cast<size_t>(visible_count_) * key_size);
    int32_t record = 0;
    int32_t counter = 0;
    int32_t n = 0;
    while (visible_set_->NextMembers(&record, 1, &counter)) {
      const uint8_t* bytes = self->ReadRecordForFilter(record, 1);
      if (bytes == nullptr) return nullptr;
      built.resize(built.size() + key_size);
      keys.BuildKey(bytes, built.data() + built.size() - key_size);
      ++n;
    }
    visible_key_order_.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) visible_key_order_[static_cast<size_t>(i)] = i;
    std::sort(visible_key_order_.begin(), visible_key_order_.end(), [&](int32_t a, int32_t b) {
      return keys.Compare(built.data() + static_cast<size_t>(a) * key_size,
                          built.data() + static_cast<size_t>(b) * key_size) < 0;
    });
    visible_keys_.resize(built.size());
    for (int32_t i = 0; i < n; ++i)
      std::memcpy(
          visible_keys_.data() + static_cast<size_t>(i) * key_size,
          built.data() + static_cast<size_t>(visible_key_order_[static_cast<size_t>(i)]) * key_size,
          key_size);
    visible_key_count_ = n;
    visible_keys_version_ = visible_version_;
    visible_keys_index_ = active_index_;
  }
  *count = visible_key_count_;
  return visible_keys_.data();
}

bool TDataCursor::SeekVisible(TEntry* entry, TTravel travel) const {
  if (EntryVisible(*entry)) return true;
  // The filters leave no record (EntryVisible has brought the sets up to
  // date): there is nothing to find, and the empty key list below would
  // read as no list and send the walk over every entry of the range.
  if (visible_count_ == 0) return false;
  const bool forward = travel == TTravel::kForward;
  auto in_range = [&](const TEntry& e) {
    return e.ordinal != 0 && e.ordinal >= range_first_ && e.ordinal <= range_last_;
  };
  int32_t count = 0;
  const uint8_t* keys = SparseVisible() ? VisibleKeys(&count) : nullptr;
  if (keys != nullptr) {
    const TKeyDescriptor& descriptor = ActiveKeys();
    const int key_size = ActiveKeySize();
    // The first visible key after the entry's (forward) or the last before it.
    int32_t low = 0;
    int32_t high = count;
    while (low < high) {
      const int32_t mid = low + (high - low) / 2;
      const int c = descriptor.Compare(keys + static_cast<size_t>(mid) * key_size,
                                       entry->key.data(), key_size);
      if (forward ? c <= 0 : c < 0) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    const int32_t at = forward ? low : low - 1;
    if (at < 0 || at >= count) return false;
    const uint8_t* key = keys + static_cast<size_t>(at) * key_size;
    TEntry found = forward ? LowerBound(key, key_size) : UpperBound(key, key_size);
    if (!in_range(found)) return false;
    if (EntryVisible(found)) {
      *entry = std::move(found);
      return true;
    }
    // The index holds no entry of that key as built: step as usual.
  }
  TEntry next = Neighbour(*entry, travel);
  while (in_range(next)) {
    if (EntryVisible(next)) {
      *entry = std::move(next);
      return true;
    }
    next = Neighbour(next, travel);
  }
  return false;
}

bool TDataCursor::SearchKey(const uint8_t* key, int n) {
  const int key_size = ActiveKeySize();
  if (range_first_ == 0 || range_last_ < range_first_) {
    MarkPositionNone(false);
    position_.eof = true;
    return false;
  }
  TEntry entry = LowerBound(key, key_size);
  bool past_end = false;
  if (entry.page == 0 || entry.ordinal > range_last_) {
    entry = EntryAt(range_last_);
    past_end = true;
  } else if (entry.ordinal < range_first_) {
    entry = EntryAt(range_first_);
  }
  if (entry.ordinal == 0) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
  if (!SettleOnVisible(&entry)) {
    MarkPositionNone(false);
    position_.eof = true;
    return false;
  }
  position_ = TPosition();
  TakeEntry(entry);
  position_.bof = false;
  position_.eof = past_end;
  return !past_end && ActiveKeys().Compare(entry.key.data(), key, n) == 0;
}

bool TDataCursor::FindKeyInStep(const uint8_t* record, bool raw_key, int field_count,
                                int partial_length, uint8_t* key, uint8_t* out) {
  const int n = BuildSearchKey(record, raw_key, field_count, partial_length, key);
  if (n < ActiveKeySize()) ActiveKeys().PadKey(key, n, descending_);
  const bool found = SearchKey(key, n);
  // Nothing at or after the key: the last record, as the nearest one.
  if (position_.eof && !position_.bof) position_.eof = false;
  if (position_.bof && position_.eof) {
    ClearRecordOut(out);
    return found;
  }
  LoadCurrentRecord(TTravel::kForward);
  CopyRecordOut(out);
  return found;
}

bool TDataCursor::FindKey(const uint8_t* record, bool raw_key, uint8_t* out, int partial_length,
                          bool nearest, int field_count) {
  bool found = false;
  Navigate([&] {
    if (InRecordOrder()) return;
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    found = FindKeyInStep(record, raw_key, field_count, partial_length, key.data(), out);
  });
  (void)nearest;  // the cursor stands on the nearest entry either way
  return found;
}

void TDataCursor::FindKeys(const uint8_t* records, size_t stride, size_t count, int field_count,
                           uint8_t* out, uint8_t* found) {
  const size_t record_size = record_buffer_.size();
  std::vector<uint8_t> key(kMaxKeyLength, 0);
  Navigate([&] {
    if (InRecordOrder()) {
      std::fill(found, found + count, 0);
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      found[i] = FindKeyInStep(records + i * stride, false, field_count, 0, key.data(),
                               out + i * record_size)
                     ? 1
                     : 0;
    }
  });
}

void TDataCursor::ComputeRangeBounds() {
  range_first_entry_.page = 0;
  if (InRecordOrder()) {
    range_first_ = 1;
    range_last_ = table_->IndexFile().ActiveRecords();
    return;
  }
  if (!range_active_) {
    range_first_ = 1;
    range_last_ = static_cast<int32_t>(EntryCount());
    return;
  }
  const int key_size = ActiveKeySize();
  // The count of entries is needed only for a missing bound.
  const int64_t total = range_has_start_ && range_has_end_ ? 0 : EntryCount();
  int64_t first = 1;
  int64_t last = total;
  bool beyond = !range_has_start_ && total == 0;
  if (range_has_start_) {
    range_first_entry_ = LowerBound(range_start_key_.data(), key_size);
    first = range_first_entry_.ordinal;
    beyond = range_first_entry_.page == 0;
  }
  if (range_has_end_) {
    // A short range (a key looked up) ends on the leaf it starts on: no
    // second descent for its end.
    last = 0;
    if (range_has_start_ && !beyond)
      last = LastOfShortRun(range_first_entry_, range_end_key_.data(), key_size);
    if (last == 0) last = UpperBound(range_end_key_.data(), key_size).ordinal;
  }
  const bool crossed = range_has_start_ && range_has_end_ &&
                       ActiveKeys().Compare(range_start_key_.data(), range_end_key_.data()) > 0;
  if (crossed || beyond || first < 1 || last < 1 || first > last) {
    range_first_entry_.page = 0;
    range_first_ = 0;
    range_last_ = 0;
    return;
  }
  range_first_ = static_cast<int32_t>(first);
  range_last_ = static_cast<int32_t>(last);
}

void TDataCursor::SetRange(const uint8_t* start, int start_fields, const uint8_t* end,
                           int end_fields, bool raw_key, int start_partial, int end_partial) {
  Navigate([&] {
    if (InRecordOrder()) return;
    const int key_size = ActiveKeySize();
    std::fill(range_start_key_.begin(), range_start_key_.end(), 0);
    std::fill(range_end_key_.begin(), range_end_key_.end(), 0);
    range_has_start_ = start != nullptr;
    range_has_end_ = end != nullptr;
    if (range_has_start_) {
      const int n =
          BuildSearchKey(start, raw_key, start_fields, start_partial, range_start_key_.data());
      if (n < key_size) ActiveKeys().PadKey(range_start_key_.data(), n, descending_);
    }
    if (range_has_end_) {
      const int n = BuildSearchKey(end, raw_key, end_fields, end_partial, range_end_key_.data());
      if (n < key_size) ActiveKeys().PadKey(range_end_key_.data(), n, !descending_);
    } else {
      std::fill(range_end_key_.begin(), range_end_key_.end(), 0xFF);
    }
    const bool had_record = CurrentRecordNumber() != 0;
    const TKeyBytes current = position_.key;
    range_active_ = true;
    ComputeRangeBounds();
    MarkSetsStale();
    // A range of one entry (a key looked up) has its record read within
    // this operation, under the change check its index reads made, so that
    // the walk that follows needs no read, and no check, of its own.
    if (range_first_ != 0 && range_first_ == range_last_ && range_first_entry_.page != 0)
      BringRecordIn(range_first_entry_.record);
    if (!had_record || static_cast<int>(current.size()) != key_size) {
      MarkPositionNone(false);
      return;
    }
    SearchKey(current.data(), key_size);
    if (!position_.bof && !position_.eof) LoadCurrentRecord(TTravel::kForward);
  });
}

void TDataCursor::ResetRange() {
  Navigate([&] {
    if (InRecordOrder()) return;
    std::fill(range_start_key_.begin(), range_start_key_.end(), 0);
    std::fill(range_end_key_.begin(), range_end_key_.end(), 0xFF);
    range_has_start_ = false;
    range_has_end_ = false;
    const bool was_active = range_active_;
    range_active_ = false;
    ComputeRangeBounds();
    MarkSetsStale();
    if (!was_active) return;
    const int key_size = ActiveKeySize();
    const TKeyBytes current = position_.key;
    if (CurrentRecordNumber() == 0 || static_cast<int>(current.size()) != key_size) {
      MarkPositionNone(false);
      return;
    }
    SearchKey(current.data(), key_size);
    if (!position_.bof && !position_.eof) LoadCurrentRecord(TTravel::kForward);
  });
}

}  // namespace ficha
