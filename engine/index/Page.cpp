// Disk image of a B-tree page (4096 bytes at page number x 4096):
//
//   0   1     type: 0 root inner, 1 inner, 2 leaf, 3 root leaf, 4 raw data
//   1   2     number of entries (0 for a freed page)
//   3   4     previous page at the same level (0 = none)
//   7   4     next page at the same level; for a freed page the next free page
//   11  2     compressed size of the entries (compressed leaves only)
//   13  4083  entries, then zero fill
//
// With K the key size:
//   inner entry:         key[K] child[4] count[4]   (no count: text index and
//                                                    no-counts indexes)
//   leaf, uncompressed:  key[K] record[4]
//   leaf, compression 1: P key[P..K) record[4]      (P = leading bytes equal to
//                                                    the previous key, <= 254,
//                                                    0 for the first entry)
//   leaf, compression 2: T key[0..K-T) record[4]    (T = trailing zero bytes,
//                        <= 254; for a non-unique index T counts the zeros
//                        before the 4-byte row-identifier suffix, stored as
//                        key[0..K-4-T) key[K-4..K))
//   leaf, compression 3: P T key[P..K-T) record[4]  (both; T never reaches into
//                        the first P bytes; for a non-unique index with K-P >= 5
//                        the suffix is kept as in compression 2, with K-P < 5
//                        T is 0)
// All integers little-endian.
#include "engine/index/Page.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "common/ErrorCodes.h"
#include "engine/index/IndexHeader.h"

namespace ficha {

namespace {
constexpr int kMaxPrefix = 254;

// Copy count entries of E bytes between their packed disk form and slots
// of S bytes, which start with that form (key, value and, on a counted inner
// page, count): copies of known size are a few moves instead of a library
// call. An entry without a count gets a zero count when unpacked.
template <size_t E, size_t S, bool kZeroCount>
void UnpackEntries(uint8_t* slot, const uint8_t* data, int count) {
  for (int i = 0; i < count; ++i, slot += S, data += E) {
    std::memcpy(slot, data, E);
    if constexpr (kZeroCount) std::memset(slot + E, 0, 4);
  }
}

template <size_t E, size_t S>
void PackEntries(uint8_t* data, const uint8_t* slot, int count) {
  for (int i = 0; i < count; ++i, slot += S, data += E) std::memcpy(data, slot, E);
}

using TEntryUnpacker = void (*)(uint8_t*, const uint8_t*, int);
using TEntryPacker = void (*)(uint8_t*, const uint8_t*, int);

// Indexed by key size K; a slot is K + 10 bytes (TPage::SlotSize).
template <size_t... K>
constexpr std::array<TEntryUnpacker, sizeof...(K)> MakeUnpackers(bool counts,
                                                                 std::index_sequence<K...>) {
  return counts ? std::array<TEntryUnpacker, sizeof...(K)>{&UnpackEntries<K + 8, K + 10, false>...}
                : std::array<TEntryUnpacker, sizeof...(K)>{&UnpackEntries<K + 4, K + 10, true>...};
}

template <size_t... K>
constexpr std::array<TEntryPacker, sizeof...(K)> MakePackers(bool counts,
                                                             std::index_sequence<K...>) {
  return counts ? std::array<TEntryPacker, sizeof...(K)>{&PackEntries<K + 8, K + 10>...}
                : std::array<TEntryPacker, sizeof...(K)>{&PackEntries<K + 4, K + 10>...};
}

// Keys up to 40 bytes; longer ones take the general loops.
constexpr size_t kCopierKeySizes = 41;
constexpr auto kCountedUnpackers = MakeUnpackers(true, std::make_index_sequence<kCopierKeySizes>());
constexpr auto kUncountedUnpackers =
    MakeUnpackers(false, std::make_index_sequence<kCopierKeySizes>());
constexpr auto kCountedPackers = MakePackers(true, std::make_index_sequence<kCopierKeySizes>());
constexpr auto kUncountedPackers = MakePackers(false, std::make_index_sequence<kCopierKeySizes>());
}  // namespace

void TPage::Reset(int32_t number, const TPageFormat& format) {
  format_ = format;
  number_ = number;
  type_ = kPageLeaf;
  count_ = 0;
  prev_ = 0;
  next_ = 0;
  const bool was = Busy();
  dirty_ = false;
  pins_ = 0;
  NoteBusy(was);
  freed_ = false;
  sums_valid_ = false;
}

void TPage::Renew(const TPageFormat& format) {
  format_ = format;
  type_ = kPageLeaf;
  count_ = 0;
  prev_ = 0;
  next_ = 0;
  freed_ = false;
  SetDirty();
  sums_valid_ = false;
}

void TPage::Reserve(int count) {
  const size_t need = static_cast<size_t>(count) * SlotSize();
  if (entries_.size() >= need) return;
  // The buffer grows in 4096-byte steps. Its new bytes are left as they
  // are: a slot is written whole before it counts as an entry.
  entries_.Grow((need + TBufferPool::kUnit - 1) / TBufferPool::kUnit * TBufferPool::kUnit);
}

int32_t TPage::Value(int i) const { return GetI32(Slot(i) + format_.key_size); }
int32_t TPage::KeyCount(int i) const { return GetI32(Slot(i) + format_.key_size + 4); }
void TPage::SetValue(int i, int32_t value) { PutI32(Slot(i) + format_.key_size, value); }
void TPage::SetKeyCount(int i, int32_t count) {
  const int32_t old = KeyCount(i);
  PutI32(Slot(i) + format_.key_size + 4, count);
  // The sums from entry i on move by the change: cheaper than adding all
  // counts up again at the next look, after every key added or removed.
  if (sums_valid_) {
    const int64_t delta = int64_t{count} - old;
    for (size_t k = static_cast<size_t>(i); k < sums_.size(); ++k) sums_[k] += delta;
  }
}
void TPage::ReplaceKey(int i, const uint8_t* key) {
  std::memmove(Slot(i), key, static_cast<size_t>(format_.key_size));
}

void TPage::InsertEntry(int pos, const uint8_t* key, int32_t value, int32_t count) {
  sums_valid_ = false;
  Reserve(count_ + 1);
  uint8_t* at = Slot(pos);
  std::memmove(at + SlotSize(), at, static_cast<size_t>(count_ - pos + 1) * SlotSize());
  std::memcpy(at, key, static_cast<size_t>(format_.key_size));
  ++count_;
  SetValue(pos, value);
  SetKeyCount(pos, count);
  at[format_.key_size + 8] = 0;
  at[format_.key_size + 9] = 0;
}

void TPage::RemoveEntry(int pos) {
  sums_valid_ = false;
  uint8_t* at = Slot(pos);
  std::memmove(at, at + SlotSize(), static_cast<size_t>(count_ - pos) * SlotSize());
  --count_;
}

void TPage::MoveEntriesTo(TPage& dest, int from, int n, int at) {
  if (n <= 0) return;
  sums_valid_ = false;
  dest.sums_valid_ = false;
  dest.Reserve(dest.count_ + n);
  uint8_t* d = dest.Slot(at);
  std::memmove(d + static_cast<size_t>(n) * SlotSize(), d,
               static_cast<size_t>(dest.count_ - at + 1) * SlotSize());
  std::memcpy(d, Slot(from), static_cast<size_t>(n) * SlotSize());
  dest.count_ += n;
  uint8_t* s = Slot(from);
  std::memmove(s, s + static_cast<size_t>(n) * SlotSize(),
               static_cast<size_t>(count_ - from - n + 1) * SlotSize());
  count_ -= n;
}

int64_t TPage::Total() const {
  if (IsLeaf()) return count_;
  return CountBefore(count_ + 1);
}

int64_t TPage::CountBefore(int i) const {
  if (i <= 1) return 0;
  if (!sums_valid_) {
    sums_.resize(static_cast<size_t>(count_) + 1);
    sums_[0] = 0;
    for (int k = 1; k <= count_; ++k)
      sums_[static_cast<size_t>(k)] = sums_[static_cast<size_t>(k - 1)] + KeyCount(k);
    sums_valid_ = true;
  }
  return sums_[static_cast<size_t>(std::min(i, count_ + 1) - 1)];
}

int TPage::Capacity() const {
  const int k = format_.key_size;
  if (IsLeaf()) return kPageDataSize / (k + 4);
  return kPageDataSize / (k + (format_.no_counts ? 4 : 8));
}

void TPage::CompressionLengths(const uint8_t* prev, const uint8_t* key, int* p, int* t) const {
  const int k = format_.key_size;
  const int mode = format_.compression;
  int prefix = 0;
  if (prev != nullptr && (mode == 1 || mode == 3)) {
    const int limit = std::min(k, kMaxPrefix);
    while (prefix < limit && prev[prefix] == key[prefix]) ++prefix;
  }
  int trailing = 0;
  if (mode == 2 || mode == 3) {
    // The zero run is counted backwards from the end of the compressible
    // part: the whole key, or the key without its row-identifier suffix.
    int end = k;
    int floor = mode == 3 ? prefix : 0;
    if (!format_.unique) {
      if (mode == 3 && k - prefix < 5) {
        end = floor;  // nothing left to trim
      } else {
        end = k - 4;
      }
    }
    while (end - 1 - trailing >= floor && trailing < kMaxPrefix && key[end - 1 - trailing] == 0)
      ++trailing;
  }
  *p = prefix;
  *t = trailing;
}

int TPage::EntrySize(const uint8_t* prev, const uint8_t* key) const {
  int p, t;
  CompressionLengths(prev, key, &p, &t);
  const int k = format_.key_size;
  switch (format_.compression) {
    case 1:
      return 1 + (k - p) + 4;
    case 2:
      return 1 + (k - t) + 4;
    default:
      return 2 + (k - p - t) + 4;
  }
}

int TPage::EncodedSize(int from, int to) const {
  if (!IsCompressedLeaf()) {
    const int per =
        IsLeaf() ? format_.key_size + 4 : format_.key_size + (format_.no_counts ? 4 : 8);
    return (to - from + 1) * per;
  }
  int size = 0;
  for (int i = from; i <= to; ++i) size += EntrySize(i == from ? nullptr : Key(i - 1), Key(i));
  return size;
}

bool TPage::Overflows() const {
  if (IsCompressedLeaf()) return EncodedSize() > kPageDataSize;
  return count_ > Capacity();
}

void TPage::Encode(uint8_t* image) const {
  std::memset(image, 0, 4096);
  image[0] = type_;
  const int count = freed_ ? 0 : count_;
  PutU16(image + 1, static_cast<uint16_t>(count));
  PutI32(image + 3, prev_);
  PutI32(image + 7, next_);
  if (count == 0) return;
  uint8_t* out = image + kPageHeaderSize;
  const int k = format_.key_size;
  if (!IsLeaf() || format_.compression == 0) {
    // A slot starts with the entry's disk form: key, value and, on a
    // counted inner page, count.
    const bool counts = !IsLeaf() && !format_.no_counts;
    const size_t entry_size = static_cast<size_t>(k) + (counts ? 8 : 4);
    const size_t slot_size = static_cast<size_t>(SlotSize());
    if (static_cast<size_t>(k) < kCopierKeySizes) {
      (counts ? kCountedPackers : kUncountedPackers)[static_cast<size_t>(k)](out, Slot(1), count);
    } else {
      const uint8_t* slot = Slot(1);
      for (int i = 0; i < count; ++i, slot += slot_size, out += entry_size)
        std::memcpy(out, slot, entry_size);
    }
    return;
  }
  const uint8_t* start = out;
  const uint8_t* limit = image + 4096;
  const int mode = format_.compression;
  const int lengths = (mode != 2 ? 1 : 0) + (mode != 1 ? 1 : 0);
  for (int i = 1; i <= count; ++i) {
    const uint8_t* key = Key(i);
    int p, t;
    CompressionLengths(i == 1 ? nullptr : Key(i - 1), key, &p, &t);
    // The key without its shared prefix and its run of trailing zeros (for
    // a non-unique key, the zeros before its row-identifier suffix).
    const int n = lengths + (k - t - p) + 4;
    // An overflowing page is never written; the caller splits it first.
    if (out + n > limit) break;
    if (mode != 2) *out++ = static_cast<uint8_t>(p);
    if (mode != 1) *out++ = static_cast<uint8_t>(t);
    if (!format_.unique && t > 0) {
      std::memcpy(out, key + p, static_cast<size_t>(k - 4 - t - p));
      out += k - 4 - t - p;
      std::memcpy(out, key + k - 4, 4);
      out += 4;
    } else {
      std::memcpy(out, key + p, static_cast<size_t>(k - t - p));
      out += k - t - p;
    }
    PutI32(out, Value(i));
    out += 4;
  }
  PutU16(image + 11, static_cast<uint16_t>(out - start));
}

int TPage::DecodeCompressed(const uint8_t* data, int size, int count) {
  const int k = format_.key_size;
  const int mode = format_.compression;
  int pos = 0;
  Reserve(count);
  for (int i = 1; i <= count; ++i) {
    int p = 0, t = 0;
    if (mode != 2) {
      if (pos >= size) return -FICHA_INDEXCORRUPT;
      p = data[pos++];
    }
    if (mode != 1) {
      if (pos >= size) return -FICHA_INDEXCORRUPT;
      t = data[pos++];
    }
    if (p > k || (i == 1 && p != 0) || t > k - p) return -FICHA_INDEXCORRUPT;
    const bool split_suffix = !format_.unique && t > 0;
    if (split_suffix && (k - p < 5 || t > k - 4 - p)) return -FICHA_INDEXCORRUPT;
    const int stored = k - p - t;
    if (pos + stored + 4 > size) return -FICHA_INDEXCORRUPT;
    uint8_t* slot = Slot(i);
    if (p > 0) std::memcpy(slot, Slot(i - 1), static_cast<size_t>(p));
    if (split_suffix) {
      const int head = k - 4 - t - p;
      std::memcpy(slot + p, data + pos, static_cast<size_t>(head));
      std::memset(slot + p + head, 0, static_cast<size_t>(t));
      std::memcpy(slot + k - 4, data + pos + head, 4);
    } else {
      std::memcpy(slot + p, data + pos, static_cast<size_t>(stored));
      std::memset(slot + p + stored, 0, static_cast<size_t>(t));
    }
    pos += stored;
    count_ = i;
    SetValue(i, GetI32(data + pos));
    PutI32(slot + k + 4, 0);
    pos += 4;
  }
  return 0;
}

int TPage::Decode(const uint8_t* image) {
  sums_valid_ = false;
  const uint8_t type = image[0];
  const int count = GetU16(image + 1);
  prev_ = GetI32(image + 3);
  next_ = GetI32(image + 7);
  const int compressed_size = GetU16(image + 11);
  count_ = 0;
  if (type > kPageRootLeaf) return -FICHA_INDEXCORRUPT;
  type_ = type;
  if (count == 0) {
    freed_ = true;
    return 0;
  }
  freed_ = false;
  const uint8_t* data = image + kPageHeaderSize;
  const int k = format_.key_size;
  if (IsCompressedLeaf()) {
    if (compressed_size > kPageDataSize) return -FICHA_INDEXCORRUPT;
    // Each encoded entry takes at least its record number and one length
    // byte, which bounds the count before anything is expanded.
    if (count > compressed_size / 5) return -FICHA_INDEXCORRUPT;
    const int r = DecodeCompressed(data, compressed_size, count);
    if (r < 0) count_ = 0;
    return r;
  }
  if (count > Capacity()) return -FICHA_INDEXCORRUPT;
  Reserve(count);
  const bool counts = !IsLeaf() && !format_.no_counts;
  // A slot starts with the entry's disk form (key, value and, on a counted
  // inner page, count, all in the same byte order), so each entry is one
  // copy; a page without counts holds zero counts.
  const size_t entry_size = static_cast<size_t>(k) + (counts ? 8 : 4);
  const size_t slot_size = static_cast<size_t>(SlotSize());
  uint8_t* first = Slot(1);
  if (static_cast<size_t>(k) < kCopierKeySizes) {
    (counts ? kCountedUnpackers : kUncountedUnpackers)[static_cast<size_t>(k)](first, data, count);
  } else {
    uint8_t* slot = first;
    for (int i = 0; i < count; ++i, slot += slot_size, data += entry_size) {
      std::memcpy(slot, data, entry_size);
      if (!counts) std::memset(slot + entry_size, 0, 4);
    }
  }
  count_ = count;
  return 0;
}

}  // namespace ficha
