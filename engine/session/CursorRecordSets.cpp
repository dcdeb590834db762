// The record sets of a cursor and its filter list.
//
// live set:    the records not deleted: every slot when the live count in
//              the index file header equals the number of slots, else the
//              complement of the slots the record-status index lists as
//              deleted;
// range set:   the records whose entry of the active index lies in the
//              range (built from the complement when that is the smaller
//              walk);
// visible set: live AND range AND the result of every active filter.
//
// The sets are marked stale by everything that can change them and built
// on first use: index order without filters walks the index between the
// range bounds and never needs them.
#include <algorithm>
#include <optional>

#include "common/Fichacn.h"
#include "engine/data/DataFile.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataTable.h"
#include "engine/session/ExpressionFilter.h"
#include "lib/bitmap/RecordsBitmap.h"
#include "lib/bitmap/RecordsBitmapStack.h"

namespace ficha {

namespace {

// Selects another index of the cursor for the span of a walk.
class TIndexSwitch {
 public:
  TIndexSwitch(uint8_t& active, uint8_t index) : active_(active), saved_(active) {
    active_ = index;
  }
  ~TIndexSwitch() { active_ = saved_; }
  TIndexSwitch(const TIndexSwitch&) = delete;
  TIndexSwitch& operator=(const TIndexSwitch&) = delete;

 private:
  uint8_t& active_;
  uint8_t saved_;
};

// A bitmap of the pool for a scope.
class TPooledBitmap {
 public:
  TPooledBitmap() : bitmap_(RecordsBitmapPool().Acquire()) {}
  ~TPooledBitmap() { RecordsBitmapPool().Release(bitmap_); }
  TPooledBitmap(const TPooledBitmap&) = delete;
  TPooledBitmap& operator=(const TPooledBitmap&) = delete;
  TRecordsBitmap& operator*() const { return *bitmap_; }
  TRecordsBitmap* operator->() const { return bitmap_.get(); }

 private:
  std::unique_ptr<TRecordsBitmap> bitmap_;
};

}  // namespace

bool TDataCursor::Filtered() const {
  if (InRecordOrder()) return true;
  return std::any_of(filters_.begin(), filters_.end(),
                     [](const TFilterEntry& f) { return f.active; });
}

void TDataCursor::EnsureSets() {
  if (sets_stale_ && !building_sets_) BuildSets();
}

void TDataCursor::BuildSets() {
  building_sets_ = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{building_sets_};
  const int32_t slots = table_->DataFile().RecordSlotCount();
  // Every set is written whole below (filled, copied or cleared before a
  // walk): no clearing pass here, which on a large table costs as much as
  // the filter itself.
  for (TRecordsBitmap* set : {live_set_.get(), range_set_.get(), visible_set_.get()})
    set->SetSize(slots);
  const bool range = range_active_ && !InRecordOrder();
  bool any_filter = false;
  if (slots > 0) {
    BuildLiveSet(slots);
    if (range || range_set_used_) range_set_->ClearAll();
    range_set_used_ = range;
    if (range) BuildRangeSet();
    // The candidates every filter starts from: the live set itself when no
    // range narrows it, saving a copy.
    std::optional<TPooledBitmap> narrowed;
    const TRecordsBitmap* candidates = live_set_.get();
    if (range) {
      narrowed.emplace();
      (*narrowed)->Assign(*live_set_);
      (*narrowed)->IntersectWith(*range_set_);
      candidates = &**narrowed;
    }
    for (size_t i = 0; i < filters_.size(); ++i) {
      TFilterEntry& entry = filters_[i];
      if (!entry.active) continue;
      TRecordsBitmap& result = *entry.result;
      result.Assign(*candidates);
      if (entry.filter->Late() &&
          entry.filter->OptimizationLevel() != TCursorFilter::kFullyOptimized) {
        for (size_t j = 0; j < i; ++j)
          if (filters_[j].active) result.IntersectWith(*filters_[j].result);
      }
      entry.filter->Evaluate(*this, result);
      // A filter only clears candidates: its result lies within them.
      if (any_filter) {
        visible_set_->IntersectWith(result);
      } else {
        visible_set_->Assign(result);
      }
      any_filter = true;
    }
    if (!any_filter) visible_set_->Assign(*candidates);
  } else {
    for (TRecordsBitmap* set : {live_set_.get(), range_set_.get(), visible_set_.get()})
      set->ClearAll();
    range_set_used_ = false;
  }
  visible_counted_in_set_ = false;
  if (slots <= 0) {
    visible_count_ = 0;
  } else if (InRecordOrder() && !any_filter) {
    visible_count_ = table_->IndexFile().ActiveRecords();
  } else {
    visible_count_ = visible_set_->MemberCount();
    visible_counted_in_set_ = true;
  }
  sets_stale_ = false;
  ++set_builds_;
  ++visible_version_;
}

void TDataCursor::BuildLiveSet(int32_t slots) {
  TIndexFile& index = table_->IndexFile();
  if (index.ActiveRecords() == slots) {
    live_set_->SetAll();
    return;
  }
  // Deleted slots have record-status keys starting with the deleted flag 1,
  // after every live one.
  live_set_->ClearAll();
  TIndexSwitch use(active_index_, kSysDeletedIndex);
  const uint8_t deleted[kSysDeletedKeySize] = {1, 0, 0, 0, 0};
  const TEntry first = LowerBound(deleted, kSysDeletedKeySize);
  if (first.page != 0) CollectEntries(first.ordinal, EntryCount(), *live_set_);
  live_set_->Invert();
}

void TDataCursor::BuildRangeSet() {
  if (range_first_ == 0 || range_last_ < range_first_) return;
  const int64_t inside = int64_t{range_last_} - range_first_ + 1;
  const int64_t live = table_->IndexFile().ActiveRecords();
  if (ActiveKeys().Language().IsAnsi() && inside > live / 2) {
    // The smaller walk: the entries outside the range.
    CollectEntries(1, int64_t{range_first_} - 1, *range_set_);
    CollectEntries(int64_t{range_last_} + 1, EntryCount(), *range_set_);
    range_set_->Invert();
    return;
  }
  CollectEntries(range_first_, range_last_, *range_set_);
}

bool TDataCursor::CountWithoutSets(int64_t* count) {
  if (!sets_stale_ || building_sets_ || InRecordOrder() || range_active_) return false;
  TCursorFilter* only = nullptr;
  for (const TFilterEntry& entry : filters_) {
    if (!entry.active) continue;
    if (only != nullptr) return false;
    only = entry.filter.get();
  }
  return only != nullptr && only->CountLive(*this, count);
}

int32_t TDataCursor::VisibleCount() {
  if (Filtered()) {
    // A count alone needs no record sets when the one filter is an index
    // range: no whole-table bitmaps for COUNT(*) of a key prefix.
    int64_t count = 0;
    if (CountWithoutSets(&count)) return static_cast<int32_t>(count);
    EnsureSets();
    return visible_count_;
  }
  if (range_first_ == 0 || range_last_ == 0) return 0;
  return range_last_ - range_first_ + 1;
}

const TRecordsBitmap& TDataCursor::LiveSet() {
  Navigate([&] { EnsureSets(); });
  return *live_set_;
}

const TRecordsBitmap& TDataCursor::RangeSet() {
  Navigate([&] { EnsureSets(); });
  return *range_set_;
}

const TRecordsBitmap& TDataCursor::VisibleSet() {
  Navigate([&] { EnsureSets(); });
  return *visible_set_;
}

void TDataCursor::UpdateSetsForRecord(int32_t record, const uint8_t* data, bool index_changed) {
  Navigate([&] {
    if (index_changed) {
      // The one entry of a range (a key looked up) deleted leaves the range
      // empty, as a descent for its bounds would find again.
      const bool range_emptied =
          data == nullptr && range_active_ && !InRecordOrder() && range_first_ != 0 &&
          range_first_ == range_last_ && range_first_entry_.page != 0 &&
          range_first_entry_.ordinal == range_first_ && range_first_entry_.record == record;
      if (range_emptied) {
        range_first_entry_.page = 0;
        range_first_ = 0;
        range_last_ = 0;
      } else {
        ComputeRangeBounds();
      }
    }
    if (sets_stale_ || record < 1) return;
    const int32_t slots = table_->DataFile().RecordSlotCount();
    if (record > slots) return;
    // The visible count follows the record's change rather than being
    // counted over the whole set again, when it is that set's count.
    bool count_follows = visible_counted_in_set_;
    if (slots != visible_set_->Size()) {
      count_follows = count_follows && slots > visible_set_->Size();
      for (TRecordsBitmap* set : {live_set_.get(), range_set_.get(), visible_set_.get()})
        set->SetSize(slots);
      for (TFilterEntry& entry : filters_) entry.result->SetSize(slots);
    }
    const bool was_visible = visible_set_->IsMember(record);
    bool visible = data != nullptr;
    if (visible) {
      live_set_->Include(record);
    } else {
      live_set_->Exclude(record);
    }
    const bool range = range_active_ && !InRecordOrder();
    if (range) {
      bool inside = visible;
      if (inside) {
        std::vector<uint8_t> key(static_cast<size_t>(ActiveKeySize()));
        ActiveKeys().BuildKey(data, key.data());
        const TKeyDescriptor& keys = ActiveKeys();
        inside = (!range_has_start_ || keys.Compare(key.data(), range_start_key_.data()) >= 0) &&
                 (!range_has_end_ || keys.Compare(key.data(), range_end_key_.data()) <= 0);
      }
      range_set_used_ = true;
      if (inside) {
        range_set_->Include(record);
      } else {
        range_set_->Exclude(record);
      }
      visible = visible && inside;
    }
    bool any_filter = false;
    bool passed_so_far = visible;
    for (TFilterEntry& entry : filters_) {
      if (!entry.active) continue;
      any_filter = true;
      bool passes = visible && entry.filter->Passes(*this, record, data);
      // A late filter that is not fully optimised saw only what the filters
      // before it passed.
      if (entry.filter->Late() &&
          entry.filter->OptimizationLevel() != TCursorFilter::kFullyOptimized)
        passes = passes && passed_so_far;
      if (passes) {
        entry.result->Include(record);
      } else {
        entry.result->Exclude(record);
      }
      passed_so_far = passed_so_far && passes;
    }
    if (passed_so_far) {
      visible_set_->Include(record);
    } else {
      visible_set_->Exclude(record);
    }
    ++visible_version_;
    if (InRecordOrder() && !any_filter) {
      visible_count_ = table_->IndexFile().ActiveRecords();
      visible_counted_in_set_ = false;
    } else {
      visible_count_ = count_follows
                           ? visible_count_ + (passed_so_far ? 1 : 0) - (was_visible ? 1 : 0)
                           : visible_set_->MemberCount();
      visible_counted_in_set_ = true;
    }
  });
}

// ---- Filters ----

TDataCursor::TFilterHandle TDataCursor::AddFilter(std::unique_ptr<TCursorFilter> filter) {
  RequireOpenCursor();
  if (filters_.size() >= kMaxFilters) Raise(FICHA_INTERNALLIMIT);
  if (!filter) Raise(FICHA_INVALIDFILTER);
  TFilterEntry entry;
  entry.handle = next_filter_handle_++;
  entry.result = RecordsBitmapPool().Acquire();
  const bool late = filter->Late();
  entry.filter = std::move(filter);
  const TFilterHandle handle = entry.handle;
  auto at = late ? filters_.end()
                 : std::find_if(filters_.begin(), filters_.end(),
                                [](const TFilterEntry& f) { return f.filter->Late(); });
  filters_.insert(at, std::move(entry));
  return handle;
}

size_t TDataCursor::FilterSlot(TFilterHandle handle) const {
  for (size_t i = 0; i < filters_.size(); ++i)
    if (filters_[i].handle == handle) return i;
  Raise(FICHA_NOSUCHFILTER);
}

void TDataCursor::ActivateFilter(TFilterHandle handle) {
  RequireOpenCursor();
  TFilterEntry& entry = filters_[FilterSlot(handle)];
  if (entry.active) return;
  entry.active = true;
  AfterFilterChange();
}

void TDataCursor::DeactivateFilter(TFilterHandle handle) {
  RequireOpenCursor();
  TFilterEntry& entry = filters_[FilterSlot(handle)];
  if (!entry.active) return;
  entry.active = false;
  AfterFilterChange();
}

void TDataCursor::DropFilter(TFilterHandle handle) {
  RequireOpenCursor();
  const size_t slot = FilterSlot(handle);
  const bool was_active = filters_[slot].active;
  RecordsBitmapPool().Release(filters_[slot].result);
  filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(slot));
  if (was_active) AfterFilterChange();
}

void TDataCursor::ReplaceFilterExpression(TFilterHandle handle, TExpTokenPtr prepared) {
  RequireOpenCursor();
  TFilterEntry& entry = filters_[FilterSlot(handle)];
  auto* expression = dynamic_cast<TExpressionFilter*>(entry.filter.get());
  if (!entry.active || expression == nullptr) Raise(FICHA_NOSUCHFILTER);
  expression->ReplaceExpression(*this, std::move(prepared));
  AfterFilterChange();
}

void TDataCursor::AfterFilterChange() {
  Navigate([&] {
    MarkSetsStale();
    // The current record again, or the next one the filters let through.
    const TBookmark bookmark = PositionBookmark();
    if (CurrentRecordNumber() == 0 || bookmark.empty()) {
      // Nothing to find again: the sets wait for their next use, so that
      // dropping the last filter after a walk costs no rebuild.
      MarkPositionNone(false);
      return;
    }
    EnsureSets();
    GotoBookmarkInternal(bookmark, true);
  });
}

void TDataCursor::ReleaseNavigation() {
  for (TFilterEntry& entry : filters_) RecordsBitmapPool().Release(entry.result);
  filters_.clear();
  text_search_.reset();
  for (TRecordsBitmap* set : {live_set_.get(), range_set_.get(), visible_set_.get()}) {
    if (set != nullptr) set->SetSize(0);
  }
  sets_stale_ = true;
  visible_count_ = 0;
  visible_counted_in_set_ = false;
  range_active_ = false;
  range_has_start_ = false;
  range_has_end_ = false;
  range_first_ = 0;
  range_last_ = 0;
  range_first_entry_.page = 0;
  position_ = TPosition();
}

}  // namespace ficha
