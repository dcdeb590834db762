// TRecordCache: the cached records of one data file, found by record number
// and kept in a least-recently-used chain (TEvictionChain: dirty and pinned
// records are passed over once and parked, so a victim is found, or known to
// be missing, in constant time). The cache owns its records; the
// spare-record pool sits behind it.
//
// Clean records the chain evicts keep their bytes in a second tier (up to
// kKeptBytes, all dropped when it is full), so that a table read again, in
// this statement or a later one, needs no disk read while nothing changed:
// a record is in one tier at a time, and every way records leave the cache
// unwritten (Clear, Renumber) empties the second tier too.
//
// This class only keeps the structures and picks victims; TDataFile decides
// what to read and write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/data/EvictionChain.h"
#include "engine/data/NumberMap.h"
#include "engine/data/Record.h"
#include "engine/data/RecordStack.h"
#include "lib/memory/LargeBlock.h"

namespace ficha {

class TRecordCache {
 public:
  // Entries added beyond the capacity at least, when every entry is held.
  static constexpr size_t kGrowthStep = 64;
  // The second tier's budget.
  static constexpr size_t kKeptBytes = size_t{32} << 20;

  TRecordCache() = default;
  ~TRecordCache();
  TRecordCache(const TRecordCache&) = delete;
  TRecordCache& operator=(const TRecordCache&) = delete;

  // The cached record number n or null: the four newest entries are looked
  // at first. Does not touch the chain.
  TRecord* Find(int32_t n) const;
  // Find without looking at the newest entries first, for numbers that are
  // most likely not cached (the neighbours of a record read).
  TRecord* FindCold(int32_t n) const { return records_.Find(n); }

  // Moves a cached record to the newest end of the chain.
  void Touch(TRecord* record) { chain_.Touch(record); }

  // A record for number n that is not cached yet, zero-filled, clean and
  // unpinned, at the newest end of the chain. When the cache is full the
  // oldest clean unpinned record is reused; when there is none, write_back
  // is called (it writes the dirty records when it may and returns whether
  // it wrote) and the search repeats; when still too few records are free,
  // the capacity grows by half (at least kGrowthStep) instead.
  // REQUIRES: n is not cached.
  TRecord* Add(TDataFile* file, int32_t n, uint32_t record_size,
               const std::function<bool()>& write_back);

  // The record n taken back from the second tier (its bytes as they were
  // cached), added as Add adds; null when the second tier does not hold it.
  TRecord* Revive(TDataFile* file, int32_t n, uint32_t record_size,
                  const std::function<bool()>& write_back);
  // Copies record n's kept bytes into out (at most out.size() bytes),
  // leaving them kept; false when the second tier does not hold it (a
  // tier kept for another record size is emptied).
  bool CopyKept(int32_t n, uint32_t record_size, std::span<uint8_t> out);
  // Puts size bytes of record n (not cached) in the second tier, as an
  // evicted clean record would be kept.
  void KeepBytes(int32_t n, const uint8_t* data, uint32_t size);
  // KeepBytes for count records numbered from first, packed in data: with
  // one copy when the run's slots lie in one chunk. REQUIRES: none of them
  // cached.
  void KeepRun(int32_t first, const uint8_t* data, int count, uint32_t size);
  // The file's record slots and record size: the second tier of a file of a
  // chunk or more fills its chunks a huge page at a time, that of a smaller
  // one a 4 KB page at a time, and the slot table is made for the slots.
  void SetFileExtent(int32_t slots, uint32_t record_size) {
    file_slots_ = slots > 0 ? static_cast<size_t>(slots) : 0;
    large_file_ = file_slots_ * record_size >= kKeptChunk;
  }
  // Hints the processor to fetch the kept bytes of these records.
  void PrefetchKept(std::span<const int32_t> numbers) const;
  bool Kept(int32_t n) const {
    return n >= 0 && static_cast<size_t>(n) < kept_slot_size_ &&
           kept_slot_[static_cast<size_t>(n)] != 0;
  }
  // A record whose last pin was dropped or that was written: when it is now
  // clean and unpinned it becomes a candidate for eviction again.
  void Released(TRecord* record) {
    if (!record->Dirty() && record->PinCount() == 0) chain_.ReturnOldest(record);
  }
  // Released() for every record that was passed over as dirty or pinned.
  void ReclaimReleased();

  // Removes a record from the cache and returns it to the pool.
  void Remove(TRecord* record);

  // Drops every record (dirty ones included) without writing.
  void Clear();

  // Removes clean unpinned records, oldest first, until at most limit remain,
  // then sets the capacity to limit; when more records remain (dirty or
  // pinned) the capacity stays.
  void Trim(size_t limit);

  // The cached records in record-number order (a new list each call).
  std::vector<TRecord*> Ordered() const;

  // Calls visit for every cached record, in no particular order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    records_.ForEach(visit);
  }

  // Keeps exactly the records of order, renumbered 1 ... k in that order;
  // every other cached record is dropped. REQUIRES: every record of order is
  // cached, and appears once.
  void Renumber(const std::vector<TRecord*>& order);

  size_t Count() const { return records_.size(); }
  // How many records can be added before one of them may be evicted again:
  // the free room and the eviction candidates. A read-ahead longer than
  // this would evict its own first records before they are used.
  size_t Room() const {
    return (capacity_ > records_.size() ? capacity_ - records_.size() : 0) + chain_.ChainSize();
  }
  size_t Capacity() const { return capacity_; }
  void SetCapacity(size_t capacity) { capacity_ = capacity; }
  size_t SpareCount() const { return pool_.Count(); }

 private:
  void Destroy(TRecord* record);
  // Keeps an evicted clean record's bytes in the second tier.
  void Keep(const TRecord* record);
  void Forget(int32_t n);
  void ForgetAll();

  TNumberMap<TRecord, 0> records_;  // owns its records
  TEvictionChain<TRecord> chain_;
  size_t capacity_ = 0;
  TRecordStack pool_;
  // The second tier: slots of kept_size_ bytes, 2^kept_shift_ of them in a
  // chunk of at most kKeptChunk bytes (a power of two, so that finding a
  // slot takes no division); kept_slot_[n] is record n's slot + 1 (0: not
  // kept). A chunk is a huge page's worth of address space, so that a large
  // tier costs one page fault per chunk, not one per 4 KB.
  static constexpr size_t kKeptChunk = TLargeBlock::kHugeSize;
  // Record numbers from here on are not kept (the slot table would grow
  // out of proportion to what it finds).
  static constexpr int32_t kMaxKeptNumber = int32_t{1} << 23;
  uint8_t* KeptBytes(uint32_t slot) const {
    const uint32_t mask = (uint32_t{1} << kept_shift_) - 1;
    return kept_chunks_[slot >> kept_shift_].Data() + size_t{slot & mask} * kept_size_;
  }
  // Adds the chunk slot lies in when it is the next one to come; slots are
  // handed out in order.
  void AddChunkFor(uint32_t slot);
  // Makes the slot table hold the record numbers below end.
  // REQUIRES: end <= kMaxKeptNumber.
  void ReachSlotTable(size_t end);
  // The bytes of kept record n. REQUIRES: Kept(n).
  const uint8_t* KeptRecord(int32_t n) const {
    return KeptBytes(kept_slot_[static_cast<size_t>(n)] - 1);
  }
  // The slot table is mapped for the file's slots with room to spare, and
  // mapped again larger (its entries copied) only when the file outgrows
  // it: no zero-fill and no copy each time it doubles. Entries from
  // kept_slot_size_ on are still as the kernel zeroed them.
  TLargeBlock kept_slot_block_;
  uint32_t* kept_slot_ = nullptr;
  size_t kept_slot_size_ = 0;
  size_t kept_slot_capacity_ = 0;
  std::vector<TLargeBlock> kept_chunks_;
  std::vector<uint32_t> kept_free_;
  uint32_t kept_used_ = 0;   // slots handed out so far
  size_t kept_count_ = 0;    // records kept now
  uint32_t kept_size_ = 0;   // record size of the kept slots
  int kept_shift_ = 0;       // log2 of the slots in a chunk
  bool large_file_ = false;  // SetFileExtent
  size_t file_slots_ = 0;    // SetFileExtent
  std::vector<uint8_t> revived_;
};

}  // namespace ficha
