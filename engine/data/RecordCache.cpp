// The record cache: a hash of record number to record, and the eviction
// chain through the records. The four newest entries are looked at before
// the hash because cursors mostly revisit the record they are on or its
// neighbours. Record-number order is made only where it is needed (the
// write-back and the sorting of result tables).
#include "engine/data/RecordCache.h"

#include <algorithm>
#include <cstring>
#include <utility>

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
  if (kept_count_ > 0) Forget(n);
  if (records_.size() >= capacity_) {
    record = chain_.MakeRoom(&capacity_, kGrowthStep, Evictable, write_back);
    if (record != nullptr) {
      records_.Erase(record->Number());
      Keep(record);
    }
  }
  if (record == nullptr) record = pool_.Take(file).release();
  record->Reset(file, n, record_size);
  records_.Insert(n, record);
  chain_.AddNewest(record);
  return record;
}

TRecord* TRecordCache::Revive(TDataFile* file, int32_t n, uint32_t record_size,
                              const std::function<bool()>& write_back) {
  // Copied out first: making room may keep another record in its slot.
  if (revived_.size() < record_size) revived_.resize(record_size);
  if (!CopyKept(n, record_size, std::span(revived_.data(), record_size))) return nullptr;
  Forget(n);
  TRecord* record = Add(file, n, record_size, write_back);
  std::memcpy(record->Data(), revived_.data(), std::min<size_t>(record->Size(), record_size));
  return record;
}

bool TRecordCache::CopyKept(int32_t n, uint32_t record_size, std::span<uint8_t> out) {
  if (!Kept(n)) return false;
  if (kept_size_ != record_size) {
    ForgetAll();
    return false;
  }
  std::memcpy(out.data(), KeptRecord(n), std::min<size_t>(out.size(), kept_size_));
  return true;
}

void TRecordCache::PrefetchKept(std::span<const int32_t> numbers) const {
  for (const int32_t n : numbers) {
    if (!Kept(n)) continue;
    const uint8_t* bytes = KeptRecord(n);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + kept_size_ - 1);
  }
}

void TRecordCache::Keep(const TRecord* record) {
  KeepBytes(record->Number(), record->Data(), static_cast<uint32_t>(record->Size()));
}

void TRecordCache::KeepBytes(int32_t n, const uint8_t* data, uint32_t size) {
  if (size == 0 || size > kKeptChunk || n < 0 || n >= kMaxKeptNumber) return;
  if (size != kept_size_) {
    ForgetAll();
    kept_chunks_.clear();
    kept_size_ = size;
    kept_shift_ = 0;
    while ((size_t{2} << kept_shift_) * size <= kKeptChunk) ++kept_shift_;
  }
  Forget(n);
  uint32_t slot;
  if (!kept_free_.empty()) {
    slot = kept_free_.back();
    kept_free_.pop_back();
  } else {
    // Full: a scan larger than the budget would only churn it.
    if ((size_t{kept_used_} + 1) * size > kKeptBytes) ForgetAll();
    slot = kept_used_++;
    AddChunkFor(slot);
  }
  std::memcpy(KeptBytes(slot), data, size);
  ReachSlotTable(static_cast<size_t>(n) + 1);
  kept_slot_[static_cast<size_t>(n)] = slot + 1;
  ++kept_count_;
}

void TRecordCache::KeepRun(int32_t first, const uint8_t* data, int count, uint32_t size) {
  const uint32_t slot = kept_used_;
  const uint32_t last_slot = slot + static_cast<uint32_t>(count) - 1;
  bool one_copy = count > 1 && size == kept_size_ && kept_free_.empty() && first >= 0 &&
                  int64_t{first} + count <= kMaxKeptNumber &&
                  (size_t{last_slot} + 1) * size <= kKeptBytes &&
                  (slot >> kept_shift_) == (last_slot >> kept_shift_) &&
                  (slot >> kept_shift_) <= kept_chunks_.size();
  for (int i = 0; one_copy && i < count; ++i) one_copy = !Kept(first + i);
  if (!one_copy) {
    for (int i = 0; i < count; ++i) KeepBytes(first + i, data + size_t{size} * i, size);
    return;
  }
  AddChunkFor(slot);
  std::memcpy(KeptBytes(slot), data, size_t{size} * static_cast<size_t>(count));
  ReachSlotTable(static_cast<size_t>(first) + static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    kept_slot_[static_cast<size_t>(first) + static_cast<size_t>(i)] =
        slot + 1 + static_cast<uint32_t>(i);
  kept_used_ += static_cast<uint32_t>(count);
  kept_count_ += static_cast<size_t>(count);
}

void TRecordCache::AddChunkFor(uint32_t slot) {
  if ((slot >> kept_shift_) >= kept_chunks_.size())
    kept_chunks_.emplace_back(size_t{kept_size_} << kept_shift_,
                              large_file_ || !kept_chunks_.empty());
}

void TRecordCache::ReachSlotTable(size_t end) {
  if (end <= kept_slot_size_) return;
  if (end > kept_slot_capacity_) {
    constexpr size_t kLeastEntries = 4096;
    const size_t capacity =
        std::min(size_t{kMaxKeptNumber},
                 std::max({end + end / 2, file_slots_ + file_slots_ / 4, kLeastEntries}));
    TLargeBlock bigger(sizeof(uint32_t) * capacity, large_file_);
    auto* slots = reinterpret_cast<uint32_t*>(bigger.Data());
    if (kept_slot_size_ > 0) std::copy(kept_slot_, kept_slot_ + kept_slot_size_, slots);
    kept_slot_block_ = std::move(bigger);
    kept_slot_ = slots;
    kept_slot_capacity_ = capacity;
  }
  kept_slot_size_ = end;
}

void TRecordCache::Forget(int32_t n) {
  if (!Kept(n)) return;
  uint32_t& slot = kept_slot_[static_cast<size_t>(n)];
  kept_free_.push_back(slot - 1);
  slot = 0;
  --kept_count_;
}

void TRecordCache::ForgetAll() {
  if (kept_count_ > 0) std::fill(kept_slot_, kept_slot_ + kept_slot_size_, 0);
  kept_free_.clear();
  kept_used_ = 0;
  kept_count_ = 0;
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
  // The file closes or starts afresh: the slot table goes back to the
  // kernel rather than be zeroed (megabytes for a large file), and is
  // mapped again when records are kept again.
  kept_slot_block_ = TLargeBlock();
  kept_slot_ = nullptr;
  kept_slot_size_ = 0;
  kept_slot_capacity_ = 0;
  ForgetAll();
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
      Keep(victim);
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
  ForgetAll();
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
