// TBlockMap: the cached blocks of a blob file by block number.
//
// An open-addressing table (linear probing, deletion by shifting back, no
// tombstones) that holds its entries in one array: a cache that grows by
// tens of thousands of blocks inside a transaction allocates only when the
// table doubles, and finds a block without chasing a node per entry. Block
// numbers are positive, 0 marks a free slot. Does not own the blocks. Not
// copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ficha {

class TBlock;

class TBlockMap {
 public:
  TBlockMap() = default;
  TBlockMap(const TBlockMap&) = delete;
  TBlockMap& operator=(const TBlockMap&) = delete;

  // The block of that number, or nullptr.
  TBlock* Find(int32_t number) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(number);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.number == number) return slot.block;
      if (slot.number == 0) return nullptr;
    }
  }

  // REQUIRES: number > 0 and not in the map.
  void Insert(int32_t number, TBlock* block);

  // Removes number; returns the block it had, or nullptr when absent. The
  // table keeps its size (see Fit).
  TBlock* Erase(int32_t number);

  // Shrinks a table that is mostly empty (after a large cache was trimmed),
  // so that its memory follows the entries it holds.
  void Fit();

  size_t size() const { return size_; }
  size_t SlotCount() const { return slots_.size(); }

  // Calls f(block) for every block, in no particular order. f must not
  // change the map.
  template <typename F>
  void ForEach(F f) const {
    for (const Slot& slot : slots_) {
      if (slot.number != 0) f(slot.block);
    }
  }

  // Forgets every entry; keeps no memory.
  void Clear() {
    slots_ = std::vector<Slot>();
    mask_ = 0;
    size_ = 0;
  }

 private:
  struct Slot {
    int32_t number = 0;
    TBlock* block = nullptr;
  };

  // Runs of 16 consecutive numbers (a blob's chain, a read-ahead window)
  // share neighbouring slots, so that a sequential walk touches few cache
  // lines; the runs themselves are scattered by a multiplicative hash, so
  // that strided numbers do not pile up.
  size_t Home(int32_t number) const {
    const uint32_t key = static_cast<uint32_t>(number);
    const uint32_t run = ((key >> 4) * 0x9E3779B1u) >> shift_;
    return ((static_cast<size_t>(run) << 4) | (key & 15u)) & mask_;
  }
  void Rehash(size_t slot_count);

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 0;  // 32 - log2(slots) + 4: keeps the bits above a run
  size_t size_ = 0;
};

}  // namespace ficha
