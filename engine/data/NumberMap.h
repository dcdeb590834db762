// TNumberMap<Entry>: cached entries (records, blob blocks) found by their
// positive number.
//
// An open-addressing table (linear probing, deletion by shifting back, no
// tombstones) that holds its entries in one array: a cache that grows by
// tens of thousands of entries inside a transaction allocates only when the
// table doubles, a cache that replaces one entry per step (a scan through a
// full record cache) neither allocates nor frees, and an entry is found
// without chasing a node. Numbers are positive, 0 marks a free slot. Does
// not own the entries. Not copyable.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ficha {

// run_bits: numbers that differ only in their low run_bits bits share
// neighbouring slots (a blob's chain of blocks is read together); 0
// scatters every number, which keeps the probe runs short when entries come
// and go one by one in number order (a record cache during a scan).
template <typename Entry, int run_bits>
class TNumberMap {
 public:
  TNumberMap() = default;
  TNumberMap(const TNumberMap&) = delete;
  TNumberMap& operator=(const TNumberMap&) = delete;

  // The entry of that number, or nullptr.
  Entry* Find(int32_t number) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(number);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.number == number) return slot.entry;
      if (slot.number == 0) return nullptr;
    }
  }

  // REQUIRES: number > 0 and not in the map.
  void Insert(int32_t number, Entry* entry) {
    // At most half full, so that probes stay short.
    if ((size_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? kMinSlots : slots_.size() * 2);
    size_t i = Home(number);
    while (slots_[i].number != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{number, entry};
    ++size_;
  }

  // Removes number; returns the entry it had, or nullptr when absent. The
  // table keeps its size (see Fit).
  Entry* Erase(int32_t number) {
    if (slots_.empty()) return nullptr;
    size_t i = Home(number);
    while (slots_[i].number != number) {
      if (slots_[i].number == 0) return nullptr;
      i = (i + 1) & mask_;
    }
    Entry* entry = slots_[i].entry;
    // Shift back the entries of the run after the hole that may move into
    // it (those whose home does not lie cyclically in (hole, j]).
    size_t hole = i;
    for (size_t j = (hole + 1) & mask_; slots_[j].number != 0; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j].number);
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{};
    --size_;
    return entry;
  }

  // Shrinks a table that is mostly empty (after a large cache was trimmed),
  // so that its memory follows the entries it holds.
  void Fit() {
    if (slots_.size() <= kMinSlots || size_ * 8 >= slots_.size()) return;
    Rehash(std::max(kMinSlots, std::bit_ceil(size_ * 4)));
  }

  size_t size() const { return size_; }
  size_t SlotCount() const { return slots_.size(); }

  // Calls f(entry) for every entry, in no particular order. f must not
  // change the map.
  template <typename F>
  void ForEach(F f) const {
    for (const Slot& slot : slots_) {
      if (slot.number != 0) f(slot.entry);
    }
  }

  // Forgets every entry; keeps no memory.
  void Clear() {
    slots_ = std::vector<Slot>();
    mask_ = 0;
    size_ = 0;
  }

 private:
  static constexpr size_t kMinSlots = 64;

  struct Slot {
    int32_t number = 0;
    Entry* entry = nullptr;
  };

  // Runs of 2^run_bits consecutive numbers share neighbouring slots, so
  // that a sequential walk touches few cache lines; the runs themselves are
  // scattered by a multiplicative hash, so that strided numbers do not pile
  // up.
  size_t Home(int32_t number) const {
    constexpr uint32_t kRunMask = (1u << run_bits) - 1;
    const uint32_t key = static_cast<uint32_t>(number);
    const uint32_t run = ((key >> run_bits) * 0x9E3779B1u) >> shift_;
    return ((static_cast<size_t>(run) << run_bits) | (key & kRunMask)) & mask_;
  }

  void Rehash(size_t slot_count) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slot_count));
    mask_ = slot_count - 1;
    // Home() keeps the top bits of the product, which mix every key bit.
    shift_ = 32 - std::countr_zero(slot_count) + run_bits;
    for (const Slot& slot : old) {
      if (slot.number == 0) continue;
      size_t i = Home(slot.number);
      while (slots_[i].number != 0) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 0;  // 32 - log2(slots) + run_bits: keeps the bits above a run
  size_t size_ = 0;
};

}  // namespace ficha
