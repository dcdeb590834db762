// The walks of a cursor over the B-tree of its active index: descents that
// add up the key counts of the inner entries they pass, so that the entry
// they arrive at comes with its ordinal position, and steps along the
// leaves through their sibling links.
//
// A page is held (pinned) only while it is looked at: another program's
// change found before a disk read drops every cached page, and the walk
// then starts again from the root (TWalkRestart). Indexes that keep no
// counts (the text index, no-counts indexes) get their ordinals by counting
// the leaves instead.
#include <algorithm>
#include <cstring>

#include "common/Fichacn.h"
#include "engine/data/DataFile.h"
#include "engine/index/IndexFile.h"
#include "engine/index/SearchKey.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataTable.h"
#include "lib/bitmap/RecordsBitmap.h"

namespace ficha {

// Pins one page for a scope.
class TDataCursor::TPageHold {
 public:
  TPageHold(const TDataCursor* cursor, TPage* page) : cursor_(cursor), page_(page) {}
  ~TPageHold() { Release(); }
  TPageHold(const TPageHold&) = delete;
  TPageHold& operator=(const TPageHold&) = delete;
  TPage* operator->() const { return page_; }
  TPage* get() const { return page_; }
  void Release() {
    if (page_ != nullptr) cursor_->Table()->IndexFile().ReleasePage(page_);
    page_ = nullptr;
  }
  // Holds page p instead. The page held so far goes first: a change found
  // before the read drops every cached page.
  void Refetch(int32_t p);
  // Holds page (pinned already) instead, releasing the one held so far.
  void Hold(TPage* page) {
    Release();
    page_ = page;
  }

 private:
  const TDataCursor* cursor_;
  TPage* page_;
};

TDataCursor::TEntry TDataCursor::EntryOf(int32_t ordinal, int32_t page_number, int slot,
                                         const TPage& page) {
  TEntry entry;
  entry.ordinal = ordinal;
  entry.page = page_number;
  entry.slot = slot;
  entry.record = page.Value(slot);
  entry.key.assign(page.Key(slot), page.KeySize());
  return entry;
}

TIndexFile& TDataCursor::Index() const { return table_->IndexFile(); }

const TKeyDescriptor& TDataCursor::ActiveKeys() const { return Index().Keys(active_index_); }

int TDataCursor::ActiveKeySize() const { return ActiveKeys().KeySize(); }

TPage* TDataCursor::FetchPage(int32_t p) const {
  TPage* page = nullptr;
  auto* self = const_cast<TDataCursor*>(this);
  // The next page number would be taken as a new page and appended; a link
  // to it, or beyond, is broken (temporary indexes number their own pages).
  if (p <= 0 ||
      (p >= Index().NextPageNumber() && !Index().IndexDefinition(active_index_).temporary))
    Raise(FICHA_INDEXCORRUPT, {}, index_name_);
  if (!Index().GetPage(self, active_index_, p, &page)) throw TWalkRestart();
  // A page that is not a live page of this tree means broken links.
  if (page->Freed() || page->Count() == 0 || page->Type() > kPageRootLeaf) {
    Index().ReleasePage(page);
    Raise(FICHA_INDEXCORRUPT, {}, index_name_);
  }
  return page;
}

void TDataCursor::ReleasePage(TPage* page) const { Index().ReleasePage(page); }

void TDataCursor::TPageHold::Refetch(int32_t p) {
  Release();
  page_ = cursor_->FetchPage(p);
}

int64_t TDataCursor::EntryCount() const {
  const int32_t root = Index().RootPage(active_index_);
  if (root == 0) return 0;
  int64_t total = 0;
  {
    TPageHold page(this, FetchPage(root));
    if (page->IsLeaf()) return page->Count();
    if (page->HasCounts()) return page->Total();
  }
  // No counts: the last leaf's entries and all before it.
  TEntry last = EntryAt(-1);
  total = last.ordinal;
  return total;
}

// Ordinal of the entry before the first of leaf p, for indexes without
// counts: the entries of every leaf before it.
static int64_t CountBeforeLeaf(const TDataCursor& cursor, int32_t prev,
                               const std::function<TPage*(int32_t)>& fetch,
                               const std::function<void(TPage*)>& release, int32_t page_limit) {
  int64_t before = 0;
  for (int32_t steps = 0; prev != 0; ++steps) {
    if (steps > page_limit) cursor.Raise(FICHA_INDEXCORRUPT);
    TPage* page = fetch(prev);
    before += page->Count();
    prev = page->Prev();
    release(page);
  }
  return before;
}

TDataCursor::TEntry TDataCursor::LowerBound(const uint8_t* key, int n) const {
  return const_cast<TDataCursor*>(this)->UpperBound(key, -n);
}

// One descent serves both bounds: n > 0 finds the last entry not above key,
// n < 0 (compared over -n bytes) the first entry not below it.
TDataCursor::TEntry TDataCursor::UpperBound(const uint8_t* key, int n) const {
  const bool lower = n < 0;
  if (lower) n = -n;
  TEntry found;
  const int32_t root = Index().RootPage(active_index_);
  if (root == 0) {
    found.ordinal = lower ? 1 : 0;
    return found;
  }
  const TSearchKey search(ActiveKeys(), key, n);
  int64_t before = 0;
  bool counted = true;
  int32_t p = root;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxIndexDepth) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
    TPageHold page(this, FetchPage(p));
    if (page->IsRoot() != (depth == 0)) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
    const int count = page->Count();
    // The number of entries whose key is below key (lower) or not above it.
    int lo = 0, hi = count;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      const int c = search.CompareWith(page->Key(mid + 1));
      if (lower ? c < 0 : c <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (!page->IsLeaf()) {
      const int child = lo < 1 ? 1 : lo;
      if (page->HasCounts()) {
        before += page->CountBefore(child);
      } else {
        counted = false;
      }
      p = page->Value(child);
      continue;
    }
    if (!counted) {
      const int32_t prev = page->Prev();
      page.Release();
      before = CountBeforeLeaf(
          *this, prev, [this](int32_t q) { return FetchPage(q); },
          [this](TPage* q) { ReleasePage(q); }, Index().NextPageNumber());
      page.Refetch(p);
    }
    if (lower) {
      if (lo < count) {
        found = EntryOf(static_cast<int32_t>(before + lo + 1), p, lo + 1, *page.get());
        return found;
      }
      const int32_t next = page->Next();
      found.ordinal = static_cast<int32_t>(before + count + 1);
      page.Release();
      if (next == 0) return found;
      TPageHold right(this, FetchPage(next));
      if (!right->IsLeaf()) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
      found = EntryOf(found.ordinal, next, 1, *right.get());
      return found;
    }
    if (lo >= 1) {
      found = EntryOf(static_cast<int32_t>(before + lo), p, lo, *page.get());
      return found;
    }
    const int32_t prev = page->Prev();
    page.Release();
    if (prev == 0) return found;
    TPageHold left(this, FetchPage(prev));
    if (!left->IsLeaf()) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
    const int last = left->Count();
    found = EntryOf(static_cast<int32_t>(before), prev, last, *left.get());
    return found;
  }
}

// ordinal -1 asks for the last entry.
TDataCursor::TEntry TDataCursor::EntryAt(int64_t ordinal) const {
  TEntry found;
  const int32_t root = Index().RootPage(active_index_);
  if (root == 0 || ordinal == 0 || ordinal < -1) return found;
  int32_t p = root;
  int64_t before = 0;
  int64_t wanted = ordinal;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxIndexDepth) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
    TPageHold page(this, FetchPage(p));
    if (page->IsRoot() != (depth == 0)) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
    if (page->IsLeaf()) {
      if (wanted == -1) wanted = page->Count();
      if (wanted < 1 || wanted > page->Count()) return found;
      const int slot = static_cast<int>(wanted);
      found = EntryOf(static_cast<int32_t>(before + slot), p, slot, *page.get());
      return found;
    }
    if (!page->HasCounts()) break;
    if (wanted == -1) {
      before += page->CountBefore(page->Count());
      p = page->Value(page->Count());
      continue;
    }
    // The first child whose keys reach the wanted ordinal (the last one
    // when none does).
    int low = 1;
    int high = page->Count();
    while (low < high) {
      const int mid = low + (high - low) / 2;
      if (page->CountBefore(mid + 1) < wanted) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    const int child = low;
    const int64_t skipped = page->CountBefore(child);
    wanted -= skipped;
    before += skipped;
    if (wanted > page->KeyCount(child)) return found;
    p = page->Value(child);
  }
  // No counts: along the leaves from the first (or the last).
  const bool from_end = ordinal == -1;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxIndexDepth) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
    TPageHold page(this, FetchPage(p));
    if (page->IsLeaf()) break;
    p = page->Value(from_end ? page->Count() : 1);
  }
  if (from_end) {
    TPageHold page(this, FetchPage(p));
    const int32_t prev = page->Prev();
    const int count = page->Count();
    page.Release();
    const int64_t before_leaf = CountBeforeLeaf(
        *this, prev, [this](int32_t q) { return FetchPage(q); },
        [this](TPage* q) { ReleasePage(q); }, Index().NextPageNumber());
    TPageHold again(this, FetchPage(p));
    found = EntryOf(static_cast<int32_t>(before_leaf + count), p, count, *again.get());
    return found;
  }
  const int32_t limit = Index().NextPageNumber();
  for (int32_t steps = 0; p != 0; ++steps) {
    if (steps > limit) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
    TPageHold page(this, FetchPage(p));
    if (before + page->Count() >= ordinal) {
      const int slot = static_cast<int>(ordinal - before);
      found = EntryOf(static_cast<int32_t>(ordinal), p, slot, *page.get());
      return found;
    }
    before += page->Count();
    p = page->Next();
  }
  return found;
}

TDataCursor::TEntry TDataCursor::Neighbour(const TEntry& entry, TTravel travel) const {
  TEntry found;
  TPageHold page(this, FetchPage(entry.page));
  if (!page->IsLeaf() || entry.slot < 1 || entry.slot > page->Count())
    Raise(FICHA_INDEXCORRUPT, {}, index_name_);
  int32_t p = entry.page;
  int slot = entry.slot;
  if (travel == TTravel::kForward) {
    if (slot < page->Count()) {
      ++slot;
    } else {
      p = page->Next();
      slot = 1;
    }
  } else {
    if (slot > 1) {
      --slot;
    } else {
      p = page->Prev();
      slot = 0;  // the last of the previous leaf
    }
  }
  if (p == 0) return found;
  if (p != entry.page) {
    page.Refetch(p);
    if (!page->IsLeaf()) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
    if (slot == 0) slot = page->Count();
  }
  found = EntryOf(entry.ordinal + (travel == TTravel::kForward ? 1 : -1), p, slot, *page.get());
  return found;
}

TDataCursor::TEntry TDataCursor::CurrentEntry() const {
  const TPosition& at = position_;
  TEntry entry{at.ordinal, at.page, at.slot, at.record, at.key};
  if (at.page == 0 || at.ordinal == 0) {
    entry.ordinal = 0;
    return entry;
  }
  const int key_size = ActiveKeySize();
  if (static_cast<int>(at.key.size()) == key_size) {
    // The page still holds the entry where it was: the common case.
    if (StillInPlace(entry)) return entry;
    // Found again by its key; gone when no entry has it.
    TEntry again = LowerBound(at.key.data(), key_size);
    if (again.page != 0 && ActiveKeys().Compare(again.key.data(), at.key.data()) == 0) return again;
  }
  entry.ordinal = 0;
  return entry;
}

bool TDataCursor::StillInPlace(const TEntry& entry) const {
  TPageHold page(this, nullptr);
  return StillInPlace(entry, page);
}

bool TDataCursor::StillInPlace(const TEntry& entry, TPageHold& page) const {
  const int key_size = ActiveKeySize();
  // A page freed or emptied meanwhile only means the entry moved.
  if (entry.page <= 0 || entry.page >= Index().NextPageNumber() ||
      static_cast<int>(entry.key.size()) != key_size)
    return false;
  TPage* fetched = nullptr;
  if (!Index().GetPage(const_cast<TDataCursor*>(this), active_index_, entry.page, &fetched))
    throw TWalkRestart();
  page.Hold(fetched);
  return !fetched->Freed() && fetched->IsLeaf() && entry.slot >= 1 &&
         entry.slot <= fetched->Count() && fetched->Value(entry.slot) == entry.record &&
         std::memcmp(fetched->Key(entry.slot), entry.key.data(), static_cast<size_t>(key_size)) ==
             0;
}

bool TDataCursor::NeighbourOnLeaf(TTravel travel, TEntry* next) const {
  const TPosition& at = position_;
  if (at.ordinal == 0) return false;
  const TEntry current{at.ordinal, at.page, at.slot, at.record, at.key};
  TPageHold leaf(this, nullptr);
  if (!StillInPlace(current, leaf)) return false;
  const bool forward = travel == TTravel::kForward;
  const int slot = forward ? at.slot + 1 : at.slot - 1;
  if (slot < 1 || slot > leaf->Count()) return false;
  *next = EntryOf(at.ordinal + (forward ? 1 : -1), at.page, slot, *leaf.get());
  return true;
}

int64_t TDataCursor::LastOfShortRun(const TEntry& first, const uint8_t* end_key, int n) const {
  // Further than this a descent is as cheap as the steps.
  constexpr int kMaxSteps = 8;
  TPageHold page(this, FetchPage(first.page));
  if (!page->IsLeaf() || first.slot < 1 || first.slot > page->Count()) return 0;
  const TKeyDescriptor& keys = ActiveKeys();
  const int last_slot = std::min(page->Count(), first.slot + kMaxSteps);
  for (int slot = first.slot; slot <= last_slot; ++slot) {
    if (keys.Compare(page->Key(slot), end_key, n) > 0)
      return first.ordinal + (slot - first.slot) - 1;
  }
  return 0;
}

void TDataCursor::TakeEntry(const TEntry& entry) {
  position_.ordinal = entry.ordinal;
  position_.page = entry.page;
  position_.slot = entry.slot;
  position_.record = entry.record;
  position_.key = entry.key;
}

int TDataCursor::ReadAheadRun(TTravel travel) const {
  const int limit = table_->DataFile().RecordsPerRead();
  if (limit <= 1) return 1;
  if (InRecordOrder()) {
    const TRecordsBitmap& visible = *visible_set_;
    int run = 1;
    int32_t r = position_.record;
    while (run < limit) {
      r += travel == TTravel::kForward ? 1 : -1;
      if (!visible.IsMember(r)) break;
      ++run;
    }
    return run;
  }
  // Only records the walk can reach next: inside the range and, under a
  // filter, visible (a lookup of one key reads one record, not a leaf's).
  const int64_t ahead = travel == TTravel::kForward ? int64_t{range_last_} - position_.ordinal + 1
                                                    : int64_t{position_.ordinal} - range_first_ + 1;
  const int cap = static_cast<int>(std::clamp<int64_t>(ahead, 1, limit));
  const bool filtered = Filtered() && !sets_stale_;
  TPage* page = FetchPage(position_.page);
  int run = 1;
  if (page->IsLeaf() && position_.slot >= 1 && position_.slot <= page->Count()) {
    const int step = travel == TTravel::kForward ? 1 : -1;
    for (int s = position_.slot + step; s >= 1 && s <= page->Count() && run < cap; s += step) {
      if (page->Value(s) != page->Value(s - step) + step) break;
      if (filtered && !visible_set_->IsMember(page->Value(s))) break;
      ++run;
    }
  }
  ReleasePage(page);
  return run;
}

void TDataCursor::LeafRecordsAhead(TTravel travel, int cap, std::vector<int32_t>* numbers) const {
  numbers->clear();
  if (InRecordOrder() || cap < 1 || (Filtered() && sets_stale_)) return;
  const bool filtered = Filtered();
  TPage* page = FetchPage(position_.page);
  if (page->IsLeaf() && position_.slot >= 1 && position_.slot <= page->Count()) {
    const int step = travel == TTravel::kForward ? 1 : -1;
    for (int s = position_.slot; s >= 1 && s <= page->Count(); s += step) {
      const int64_t ordinal = int64_t{position_.ordinal} + (s - position_.slot);
      if (ordinal < range_first_ || ordinal > range_last_) break;
      const int32_t record = page->Value(s);
      if (filtered && !visible_set_->IsMember(record)) continue;
      numbers->push_back(record);
      if (static_cast<int>(numbers->size()) >= cap) break;
    }
  }
  ReleasePage(page);
}

void TDataCursor::CollectEntries(int64_t first, int64_t last, TRecordsBitmap& set) const {
  if (first < 1 || last < first) return;
  TEntry entry = EntryAt(first);
  if (entry.ordinal == 0) return;
  int32_t p = entry.page;
  int slot = entry.slot;
  int64_t left = last - first + 1;
  const int32_t limit = Index().NextPageNumber();
  for (int32_t steps = 0; p != 0 && left > 0; ++steps) {
    if (steps > limit) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
    TPageHold page(this, FetchPage(p));
    if (!page->IsLeaf()) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
    for (; slot <= page->Count() && left > 0; ++slot, --left) set.Include(page->Value(slot));
    p = page->Next();
    slot = 1;
  }
}

}  // namespace ficha
