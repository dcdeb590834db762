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
  for (auto& entry : records_) delete entry.second;
}

TRecord* TRecordCache::Find(int32_t n) const {
  int looked = 0;
  for (TRecord* r = chain_.Newest(); r != nullptr && looked < 4;
       r = TEvictionChain<TRecord>::Older(r), ++looked) {
    if (r->Number() == n) return r;
  }
  auto it = records_.find(n);
  return it == records_.end() ? nullptr : it->second;
}

TRecord* TRecordCache::Add(TDataFile* file, int32_t n, uint32_t record_size,
                           const std::function<bool()>& write_back) {
  TRecord* record = nullptr;
  if (records_.size() >= capacity_) {
    record = chain_.MakeRoom(&capacity_, kGrowthStep, Evictable, write_back);
    if (record != nullptr) records_.erase(record->Number());
  }
  if (record == nullptr) record = pool_.Take(file).release();
  record->Reset(file, n, record_size);
  records_.emplace(n, record);
  chain_.AddNewest(record);
  return record;
}

void TRecordCache::ReclaimReleased() { chain_.Reclaim(Evictable); }

void TRecordCache::Destroy(TRecord* record) { pool_.Give(std::unique_ptr<TRecord>(record)); }

void TRecordCache::Remove(TRecord* record) {
  auto it = records_.find(record->Number());
  if (it == records_.end() || it->second != record) return;
  records_.erase(it);
  chain_.Remove(record);
  Destroy(record);
}

void TRecordCache::Clear() {
  chain_.Clear();
  for (auto& entry : records_) Destroy(entry.second);
  records_.clear();
}

void TRecordCache::Trim(size_t limit) {
  // Parked records came back when they were released or written, so the
  // chain holds every candidate: a trim inside a transaction costs nothing.
  if (records_.size() > limit) {
    while (records_.size() > limit) {
      TRecord* victim = chain_.TakeVictim(Evictable);
      if (victim == nullptr) break;
      records_.erase(victim->Number());
      Destroy(victim);
    }
  }
  // A cache that could not get down to the limit keeps its room: shrinking
  // it to what it holds would make every later addition sweep the parked
  // records again.
  capacity_ = records_.size() <= limit ? limit : std::max(capacity_, records_.size());
}

std::vector<TRecord*> TRecordCache::Ordered() const {
  std::vector<TRecord*> ordered;
  ordered.reserve(records_.size());
  for (const auto& entry : records_) ordered.push_back(entry.second);
  std::sort(ordered.begin(), ordered.end(),
            [](const TRecord* a, const TRecord* b) { return a->Number() < b->Number(); });
  return ordered;
}

void TRecordCache::Renumber(const std::vector<TRecord*>& order) {
  std::vector<TRecord*> keep(order.begin(), order.end());
  std::sort(keep.begin(), keep.end());
  std::vector<TRecord*> drop;
  for (const auto& entry : records_) {
    if (!std::binary_search(keep.begin(), keep.end(), entry.second)) drop.push_back(entry.second);
  }
  for (TRecord* record : drop) Remove(record);
  records_.clear();
  for (size_t i = 0; i < order.size(); ++i) {
    order[i]->number_ = static_cast<int32_t>(i + 1);
    records_.emplace(order[i]->number_, order[i]);
  }
}

}  // namespace ficha
