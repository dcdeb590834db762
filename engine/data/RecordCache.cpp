// The record cache: a hash of record number to record, and the eviction
// chain through the records. The four newest entries are looked at before
// the hash because cursors mostly revisit the record they are on or its
// neighbours. Record-number order is made only where it is needed (the
// write-back and the sorting of result tables).
#include "engine/data/RecordCache.h"

#include <algorithm>

namespace ficha {

namespace {

bool Evictable(const TRecord* record) { return !record->Dirty() && record->PinCount() == 0; }

}  // namespace

TRecordCache::~TRecordCache() {
  chain_.Clear();
  records_.ForEach([](TRecord* record) { delete record; });
}

TRecord* TRecordCache::Find(int32_t n) const {
  int looked = 0;
  for (TRecord* r = chain_.Newest(); r != nullptr && looked < 4;
       r = TEvictionChain<TRecord>::Older(r), ++looked) {
    if (r->Number() == n) return r;
  }
  return records_.Find(n);
}

TRecord* TRecordCache::Add(TDataFile* file, int32_t n, uint32_t record_size,
                           const std::function<bool()>& write_back) {
  TRecord* record = nullptr;
  if (records_.size() >= capacity_) {
    record = chain_.MakeRoom(&capacity_, kGrowthStep, Evictable, write_back);
    if (record != nullptr) records_.Erase(record->Number());
  }
  if (record == nullptr) record = pool_.Take(file).release();
  record->Reset(file, n, record_size);
  records_.Insert(n, record);
  chain_.AddNewest(record);
  return record;
}

void TRecordCache::ReclaimReleased() { chain_.Reclaim(Evictable); }

void TRecordCache::Destroy(TRecord* record) { pool_.Give(std::unique_ptr<TRecord>(record)); }

void TRecordCache::Remove(TRecord* record) {
  if (records_.Find(record->Number()) != record) return;
  records_.Erase(record->Number());
  chain_.Remove(record);
  Destroy(record);
}

void TRecordCache::Clear() {
  chain_.Clear();
  records_.ForEach([this](TRecord* record) { Destroy(record); });
  records_.Clear();
}

void TRecordCache::Trim(size_t limit) {
  // Parked records came back when they were released or written, so the
  // chain holds every candidate: a trim inside a transaction costs nothing.
  if (records_.size() > limit) {
    while (records_.size() > limit) {
      TRecord* victim = chain_.TakeVictim(Evictable);
      if (victim == nullptr) break;
      records_.Erase(victim->Number());
      Destroy(victim);
    }
  }
  // A cache that could not get down to the limit keeps its room: shrinking
  // it to what it holds would make every later addition sweep the parked
  // records again.
  capacity_ = records_.size() <= limit ? limit : std::max(capacity_, records_.size());
  records_.Fit();
}

std::vector<TRecord*> TRecordCache::Ordered() const {
  std::vector<TRecord*> ordered;
  ordered.reserve(records_.size());
  records_.ForEach([&ordered](TRecord* record) { ordered.push_back(record); });
  std::sort(ordered.begin(), ordered.end(),
            [](const TRecord* a, const TRecord* b) { return a->Number() < b->Number(); });
  return ordered;
}

void TRecordCache::Renumber(const std::vector<TRecord*>& order) {
  std::vector<TRecord*> keep(order.begin(), order.end());
  std::sort(keep.begin(), keep.end());
  std::vector<TRecord*> drop;
  records_.ForEach([&](TRecord* record) {
    if (!std::binary_search(keep.begin(), keep.end(), record)) drop.push_back(record);
  });
  for (TRecord* record : drop) Remove(record);
  records_.Clear();
  for (size_t i = 0; i < order.size(); ++i) {
    order[i]->number_ = static_cast<int32_t>(i + 1);
    records_.Insert(order[i]->number_, order[i]);
  }
}

}  // namespace ficha
