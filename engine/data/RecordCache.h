// TRecordCache: the cached records of one data file, found by record number
// and kept in a least-recently-used chain (TEvictionChain: dirty and pinned
// records are passed over once and parked, so a victim is found, or known to
// be missing, in constant time). The cache owns its records; the
// spare-record pool sits behind it.
//
// This class only keeps the structures and picks victims; TDataFile decides
// what to read and write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/data/EvictionChain.h"
#include "engine/data/NumberMap.h"
#include "engine/data/Record.h"
#include "engine/data/RecordStack.h"

namespace ficha {

class TRecordCache {
 public:
  // Entries added beyond the capacity at least, when every entry is held.
  static constexpr size_t kGrowthStep = 64;

  TRecordCache() = default;
  ~TRecordCache();
  TRecordCache(const TRecordCache&) = delete;
  TRecordCache& operator=(const TRecordCache&) = delete;

  // The cached record number n or null: the four newest entries are looked
  // at first. Does not touch the chain.
  TRecord* Find(int32_t n) const;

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

  TNumberMap<TRecord, 0> records_;  // owns its records
  TEvictionChain<TRecord> chain_;
  size_t capacity_ = 0;
  TRecordStack pool_;
};

}  // namespace ficha
