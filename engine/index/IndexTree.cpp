// TIndexFile: the B-tree operations (search, insert with splits, delete with
// merges and redistribution) and the text index's settings chain.
//
// Every walk keeps the pages it visits pinned until it ends, so that the
// cache never evicts a page an operation still holds. Inner entries carry
// the first key of their child; their counts equal the keys below them.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/data/Scramble.h"
#include "engine/index/IndexFile.h"

namespace ficha {

// Pages pinned by one operation, unpinned when it ends (also on errors). A
// descent pins a page per level, so the usual count fits in place and a
// lookup allocates nothing for them.
struct TIndexFile::TPinnedPages {
  // Up to 16 pins fit in the array. A walk that holds more (a deep split cascade, or the
  // neighbours picked up by a rebalance) spills the rest into more.
  static constexpr size_t kInPlace = 16;
  TPage* in_place[kInPlace];
  size_t count = 0;
  std::vector<TPage*> more;
  TPinnedPages() = default;
  TPinnedPages(const TPinnedPages&) = delete;
  TPinnedPages& operator=(const TPinnedPages&) = delete;
  // Each Add stands for one pin taken by GetPage. A page added twice is therefore unpinned twice,
  // matching the two pins it holds.
  ~TPinnedPages() {
    for (size_t i = 0; i < count; ++i) in_place[i]->Unpin();
    for (TPage* p : more) p->Unpin();
  }
  void Add(TPage* page) {
    if (count < kInPlace) {
      in_place[count++] = page;
    } else {
      more.push_back(page);
    }
  }
  // Forgets one pin of page (the caller dropped it); the order of the pins
  // does not matter.
  void Forget(TPage* page) {
    // The spill list is searched before the array, and only one occurrence is dropped. A page
    // pinned twice stays recorded once.
    auto it = std::find(more.begin(), more.end(), page);
    if (it != more.end()) {
      more.erase(it);
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      if (in_place[i] != page) continue;
      // The last array entry fills the hole. For example, pins [A, B, C] with A forgotten leave
      // [C, B] and count 2.
      in_place[i] = in_place[--count];
      return;
    }
  }
};

// Fetches a page reached through a tree link, records its pin in pins and checks it. Callers never
// release the page themselves.
TPage* TIndexFile::TreePage(int index, int32_t p, TPinnedPages& pins) {
  const bool temporary = IsTemporaryIndex(index) && temp_file_;
  const int32_t next = temporary ? temp_next_page_ : NextPageNumber();
  // A link to the next page number is rejected here because GetPage would treat that number as a
  // request to append a fresh page rather than to read one.
  if (p <= 0 || p >= next) RaiseTable(FICHA_INDEXCORRUPT);
  TPage* page = nullptr;
  GetPage(nullptr, index, p, &page);
  // The pin is recorded before the checks below, so the destructor of pins still unpins the page
  // when a check raises.
  pins.Add(page);
  // A freed or empty page inside a tree means broken links.
  if (page->Freed() || page->Count() == 0) RaiseTable(FICHA_INDEXCORRUPT);
  return page;
}

// Binary search over positions 1..Count(). An exact hit returns the equal entry it lands on, which
// need not be the first of several equal ones. Otherwise the loop ends with lo = hi + 1: every
// position up to hi compared negative and every later one positive. Example: signs [-, -, +] over
// three entries return 2.
int TIndexFile::SearchPage(const TSearchKey& key, const TPage* page, bool* exact) {
  int lo = 1, hi = page->Count();
  *exact = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = key.CompareWith(page->Key(mid));
    if (c < 0) {
      lo = mid + 1;
    } else if (c == 0) {
      *exact = true;
      return mid;
    } else {
      hi = mid - 1;
    }
  }
  // A result of 0 means every entry compared positive, so the key lies before the page's first
  // entry.
  return hi;
}

// Fills path with (page, position) pairs from the root to a leaf. It returns false, with path
// cleared, only when GetPage declines a disk read for the cursor's change check; the caller then
// has to search again.
bool TIndexFile::Search(TRequestingCursor* cursor, int index, const uint8_t* key, int n,
                        std::vector<TIndexPathStep>* path, bool* exact) {
  path->clear();
  *exact = false;
  int32_t p = RootPage(index);
  // An empty index gives true with an empty path and exact false.
  if (p == 0) return true;
  const TSearchKey search(Keys(index), key, n);
  TPinnedPages pins;
  const bool temporary = IsTemporaryIndex(index) && temp_file_;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxIndexDepth) RaiseTable(FICHA_INDEXCORRUPT);
    const int32_t next = temporary ? temp_next_page_ : NextPageNumber();
    // Checked before GetPage for the same reason as in TreePage: p equal to the next page number
    // would append a page instead of reading one.
    if (p <= 0 || p >= next) RaiseTable(FICHA_INDEXCORRUPT);
    TPage* page = nullptr;
    // Only the page actually read from disk can trigger the cursor's change check. Cached and kept
    // pages are returned without it.
    if (!GetPage(cursor, index, p, &page)) {
      path->clear();
      return false;
    }
    pins.Add(page);
    // The root flag must be set exactly at depth 0. A non-root page at the top, or a root further
    // down, means broken links.
    if (page->Freed() || page->Count() == 0 || page->IsRoot() != (depth == 0))
      RaiseTable(FICHA_INDEXCORRUPT);
    bool hit = false;
    int pos = SearchPage(search, page, &hit);
    // At a leaf the position may be 0 when the key lies below every entry. It is stored as it is,
    // unlike the inner-page case below.
    if (page->IsLeaf()) {
      path->push_back({p, pos});
      *exact = hit;
      return true;
    }
    // A key below an inner page's first separator still belongs to the first child, whose subtree
    // holds the smallest keys. For example, position 0 becomes 1.
    if (pos < 1) pos = 1;
    path->push_back({p, pos});
    p = page->Value(pos);
  }
}

// Copies pages[l]'s first key into its parent's entry and climbs further only while that entry is
// the parent's first one, since only then does the parent's own first key change. Example: a leaf
// at parent position 3 stops after one level.
void TIndexFile::UpdateSeparators(std::vector<TPage*>& pages, std::vector<int>& positions,
                                  int level) {
  for (int l = level; l > 0; --l) {
    TPage* parent = pages[l - 1];
    const int pos = positions[l - 1];
    parent->ReplaceKey(pos, pages[l]->Key(1));
    parent->SetDirty();
    if (pos != 1) break;
  }
}

void TIndexFile::InsertKey(int index, const uint8_t* key, int32_t record) {
  if (!IndexInUse(index)) RaiseTable(FICHA_INDEXCORRUPT);
  const TKeyDescriptor& keys = Keys(index);
  const int32_t root = RootPage(index);
  if (root == 0) {
    TPage* page = NewPage(index);
    page->SetType(kPageRootLeaf);
    // Leaf entries carry no key count, hence 0.
    page->InsertEntry(1, key, record, 0);
    page->SetDirty();
    SetRootPage(index, page->Number());
    // NewPage returned the page pinned. With no TPinnedPages here, ReleasePage drops that pin and
    // may return the page to the oldest end of the eviction chain.
    ReleasePage(page);
    return;
  }
  TPinnedPages pins;
  std::vector<TPage*> pages;
  std::vector<int> positions;
  DescendToLeaf(index, root, keys, key, pages, positions, pins);
  TPage* page = pages.back();
  const int level = static_cast<int>(pages.size()) - 1;
  // Example: SearchPage position 0, a key below the whole leaf, becomes 1. The entry is then the
  // leaf's new first entry and triggers the separator update below. After an exact hit the new key
  // goes right after the equal entry found.
  ++positions[level];  // the new entry goes after the last one not above it
  // Every ancestor entry on the path gains one. A later split restates the direct parent's counts
  // from the two halves' totals, while higher levels keep this +1, because a split moves keys
  // without changing how many lie below them.
  AdjustCountsAbove(pages, positions, level, +1);
  page->InsertEntry(positions[level], key, record, 0);
  page->SetDirty();
  if (positions[level] == 1) UpdateSeparators(pages, positions, level);
  // pages and positions still hold the descent path, which is what SplitPage climbs when a split
  // reaches the parent.
  if (page->Overflows()) SplitPage(index, pages, positions, level, pins);
}

// Follows the last entry on each level without comparing any keys. A key is therefore placed
// correctly only when it is not below any key already present, as in a load in index order.
void TIndexFile::AppendKey(int index, const uint8_t* key, int32_t record) {
  if (!IndexInUse(index)) RaiseTable(FICHA_INDEXCORRUPT);
  const int32_t root = RootPage(index);
  if (root == 0) {
    // The first key goes through InsertKey, which builds the root leaf.
    InsertKey(index, key, record);
    return;
  }
  TPinnedPages pins;
  std::vector<TPage*> pages;
  std::vector<int> positions;
  // The last entry of every page on the way down is the one a search for a
  // key above all others stops at.
  for (int32_t p = root;;) {
    if (static_cast<int>(pages.size()) >= kMaxIndexDepth) RaiseTable(FICHA_INDEXCORRUPT);
    TPage* page = TreePage(index, p, pins);
    if (page->IsRoot() != pages.empty()) RaiseTable(FICHA_INDEXCORRUPT);
    pages.push_back(page);
    // Storing Count() makes the increment below give Count() + 1, the position just after the last
    // entry.
    positions.push_back(page->Count());
    if (page->IsLeaf()) break;
    if (page->Count() < 1) RaiseTable(FICHA_INDEXCORRUPT);
    p = page->Value(page->Count());
  }
  TPage* page = pages.back();
  const int level = static_cast<int>(pages.size()) - 1;
  ++positions[level];
  AdjustCountsAbove(pages, positions, level, +1);
  page->InsertEntry(positions[level], key, record, 0);
  page->SetDirty();
  if (positions[level] == 1) UpdateSeparators(pages, positions, level);
  if (page->Overflows()) SplitPage(index, pages, positions, level, pins);
}

bool TIndexFile::DescendToLeaf(int index, int32_t root, const TKeyDescriptor& keys,
                               const uint8_t* key, std::vector<TPage*>& pages,
                               std::vector<int>& positions, TPinnedPages& pins) {
  // The whole key is compared, unlike Search, which may take only a leading part.
  const TSearchKey search(keys, key, keys.KeySize());
  // One allocation each for the depth of any usual tree.
  constexpr size_t kUsualDepth = 8;
  pages.reserve(kUsualDepth);
  positions.reserve(kUsualDepth);
  int32_t p = root;
  for (;;) {
    // Bounds the descent, so that child links running in a circle raise an error instead of
    // looping forever.
    if (static_cast<int>(pages.size()) >= kMaxIndexDepth) RaiseTable(FICHA_INDEXCORRUPT);
    TPage* page = TreePage(index, p, pins);
    if (page->IsRoot() != pages.empty()) RaiseTable(FICHA_INDEXCORRUPT);
    bool exact;
    int pos = SearchPage(search, page, &exact);
    if (page->IsLeaf()) {
      pages.push_back(page);
      positions.push_back(pos);
      return exact;
    }
    if (pos < 1) pos = 1;
    pages.push_back(page);
    positions.push_back(pos);
    p = page->Value(pos);
  }
}

// Changes the count of the entry followed on each level above level. Pages whose format keeps no
// counts are skipped. Example: a change at level 2 adjusts one root entry and one level-1 entry.
void TIndexFile::AdjustCountsAbove(std::vector<TPage*>& pages, const std::vector<int>& positions,
                                   int level, int delta) {
  for (int l = 0; l < level; ++l) {
    if (!pages[l]->HasCounts()) continue;
    pages[l]->SetKeyCount(positions[l], pages[l]->KeyCount(positions[l]) + delta);
    pages[l]->SetDirty();
  }
}

void TIndexFile::SplitPage(int index, std::vector<TPage*>& pages, std::vector<int>& positions,
                           int level, TPinnedPages& pins) {
  TPage* x = pages[level];
  const bool was_root = x->IsRoot();
  const bool leaf = x->IsLeaf();
  // Take every page needed before changing anything; the new sibling comes
  // before a new root in the page numbering.
  TPage* next = x->Next() != 0 ? TreePage(index, x->Next(), pins) : nullptr;
  // NewPage returns its page pinned. Recording the pin makes the operation's end release it.
  TPage* y = NewPage(index);
  pins.Add(y);
  TPage* root = nullptr;
  if (was_root) {
    root = NewPage(index);
    pins.Add(root);
  }

  const int n = x->Count();
  // The upper half moves to the new right sibling. Example: n = 9 gives move = 4, so entries 6..9
  // become y's 1..4 and x keeps 5.
  const int move = n / 2;
  x->MoveEntriesTo(*y, n - move + 1, move, 1);
  // A root that splits becomes an ordinary page of the same kind, and the new root above it takes
  // the root type.
  x->SetType(leaf ? kPageLeaf : kPageInner);
  y->SetType(leaf ? kPageLeaf : kPageInner);
  if (next != nullptr) {
    next->SetPrev(y->Number());
    next->SetDirty();
  }
  y->SetPrev(x->Number());
  y->SetNext(x->Next());
  x->SetNext(y->Number());
  x->SetDirty();
  y->SetDirty();
  // Compressed leaves differ in byte size per entry, so halving by count can leave one side too
  // full. Single entries are then shifted: x's last entries go to y's front, and y's first entries
  // go to x's end. If either side still overflows at one entry, the index is treated as corrupt.
  if (leaf && x->IsCompressedLeaf()) {
    while (x->Overflows() && x->Count() > 1) x->MoveEntriesTo(*y, x->Count(), 1, 1);
    while (y->Overflows() && y->Count() > 1) y->MoveEntriesTo(*x, 1, 1, x->Count() + 1);
    if (x->Overflows() || y->Overflows()) RaiseTable(FICHA_INDEXCORRUPT);
  }
  const bool counts = !x->Format().no_counts;
  if (was_root) {
    root->SetType(kPageRootInner);
    // The new root gets two entries, each counting the keys below its child when the format keeps
    // counts.
    root->InsertEntry(1, x->Key(1), x->Number(), counts ? static_cast<int32_t>(x->Total()) : 0);
    root->InsertEntry(2, y->Key(1), y->Number(), counts ? static_cast<int32_t>(y->Total()) : 0);
    root->SetDirty();
    SetRootPage(index, root->Number());
    return;
  }
  TPage* parent = pages[level - 1];
  const int pos = positions[level - 1];
  // x lost the moved entries, so its parent entry's count is restated from what x now holds.
  if (counts) parent->SetKeyCount(pos, static_cast<int32_t>(x->Total()));
  parent->InsertEntry(pos + 1, y->Key(1), y->Number(),
                      counts ? static_cast<int32_t>(y->Total()) : 0);
  parent->SetDirty();
  // A full parent splits in turn, using the same path one level up. This can cascade to the root.
  if (parent->Overflows()) SplitPage(index, pages, positions, level - 1, pins);
}

void TIndexFile::DeleteKey(int index, const uint8_t* key) {
  if (!IndexInUse(index)) RaiseTable(FICHA_INDEXCORRUPT);
  const TKeyDescriptor& keys = Keys(index);
  const int k = keys.KeySize();
  const int32_t root = RootPage(index);
  if (root == 0) RaiseTable(FICHA_INDEXCORRUPT);
  TPinnedPages pins;
  std::vector<TPage*> pages;
  std::vector<int> positions;
  const bool exact = DescendToLeaf(index, root, keys, key, pages, positions, pins);
  TPage* page = pages.back();
  const int level = static_cast<int>(pages.size()) - 1;
  // The key must be in the index exactly. Deleting a key that was never inserted is treated as
  // corruption.
  if (!exact) RaiseTable(FICHA_INDEXCORRUPT);
  // Keys that compare equal under a locale may still differ in their bytes;
  // take the entry that is the very key when there is one.
  int pos = positions[level];
  // Only entries in the same leaf that compare equal are scanned. If none matches byte for byte,
  // the entry SearchPage found is removed.
  if (std::memcmp(page->Key(pos), key, static_cast<size_t>(k)) != 0) {
    for (int q = pos - 1; q >= 1 && keys.Compare(page->Key(q), key, k) == 0; --q)
      if (std::memcmp(page->Key(q), key, static_cast<size_t>(k)) == 0) pos = q;
    for (int q = pos + 1; q <= page->Count() && keys.Compare(page->Key(q), key, k) == 0; ++q)
      if (std::memcmp(page->Key(q), key, static_cast<size_t>(k)) == 0) pos = q;
  }
  positions[level] = pos;
  // Counts above are lowered before the entry goes, while positions still name the followed
  // entries.
  AdjustCountsAbove(pages, positions, level, -1);
  page->RemoveEntry(positions[level]);
  page->SetDirty();
  AfterRemove(index, pages, positions, level, positions[level], pins);
}

// Repairs the tree after the entry at position removed left pages[level]. An emptied root empties
// the index, and an inner root left with one child collapses. A removed first entry updates the
// separators above. A compressed leaf is taken out only when empty. Any other page below half
// capacity is rebalanced.
void TIndexFile::AfterRemove(int index, std::vector<TPage*>& pages, std::vector<int>& positions,
                             int level, int removed, TPinnedPages& pins) {
  TPage* x = pages[level];
  if (level == 0) {
    if (x->Count() == 0) {
      // FreePage drops the page's pin itself. Forgetting the pin first stops the destructor of
      // pins from unpinning it a second time.
      pins.Forget(x);
      FreePage(x);
      SetRootPage(index, 0);
    } else if (!x->IsLeaf() && x->Count() == 1) {
      CollapseRoot(index, pins);
    }
    return;
  }
  // The check on Count() guards Key(1), which does not exist on an emptied page.
  if (x->Count() > 0 && removed == 1) UpdateSeparators(pages, positions, level);
  if (x->IsCompressedLeaf()) {
    // Compressed leaves are only taken out when they run empty.
    if (x->Count() == 0) {
      // The siblings are relinked before the page is freed, so that walks along the level skip it.
      Unlink(index, x, pins);
      pins.Forget(x);
      FreePage(x);
      TPage* parent = pages[level - 1];
      const int pos = positions[level - 1];
      parent->RemoveEntry(pos);
      parent->SetDirty();
      AfterRemove(index, pages, positions, level - 1, pos, pins);
    }
    return;
  }
  // Example: with capacity 100, a page with 50 entries stays as it is, and one with 49 is
  // rebalanced.
  if (x->Count() >= x->Capacity() / 2) return;
  Rebalance(index, pages, positions, level, pins);
}

void TIndexFile::Rebalance(int index, std::vector<TPage*>& pages, std::vector<int>& positions,
                           int level, TPinnedPages& pins) {
  TPage* x = pages[level];
  TPage* parent = pages[level - 1];
  const int pos = positions[level - 1];
  // Only a parent's own children are combined; a non-root inner page always
  // has several of them.
  if (parent->Count() < 2) return;
  const bool with_next = pos == 1;
  const int npos = with_next ? 2 : pos - 1;
  TPage* n = TreePage(index, parent->Value(npos), pins);
  // The neighbour must be of the same kind and linked to x by the sibling pointer on the matching
  // side. Anything else means the links disagree with the parent.
  if (n->IsLeaf() != x->IsLeaf() || (with_next ? x->Next() : x->Prev()) != n->Number())
    RaiseTable(FICHA_INDEXCORRUPT);
  const bool counts = parent->HasCounts();
  if (x->Count() + n->Count() < x->Capacity()) {
    // Everything goes into the neighbour; x leaves the level.
    const int32_t other = with_next ? x->Prev() : x->Next();
    TPage* o = other != 0 ? TreePage(index, other, pins) : nullptr;
    if (with_next) {
      x->MoveEntriesTo(*n, 1, x->Count(), 1);
      n->SetPrev(other);
      if (o) o->SetNext(n->Number());
      // Merging into the next sibling gives it x's old first key, so its separator changes.
      // Merging into the previous sibling leaves that sibling's first key as it was.
      parent->ReplaceKey(npos, n->Key(1));
    } else {
      x->MoveEntriesTo(*n, 1, x->Count(), n->Count() + 1);
      n->SetNext(other);
      if (o) o->SetPrev(n->Number());
    }
    n->SetDirty();
    if (o) o->SetDirty();
    if (counts) parent->SetKeyCount(npos, static_cast<int32_t>(n->Total()));
    pins.Forget(x);
    FreePage(x);
    // Removing x's parent entry may leave the parent under half, and the recursive call handles
    // that. When pos is 1, n's entry becomes the parent's first, so the separator above is updated
    // as well.
    parent->RemoveEntry(pos);
    parent->SetDirty();
    AfterRemove(index, pages, positions, level - 1, pos, pins);
    return;
  }
  // Redistribution. With the next sibling, x keeps total / 2: x 10 and n 41 give keep 25, so 15
  // entries move from n's front to x's end. With the previous sibling, n keeps (total + 1) / 2:
  // the same sizes give 26, so 15 entries move from n's end to x's front.
  const int total = x->Count() + n->Count();
  if (with_next) {
    const int keep = total / 2;
    if (x->Count() < keep)
      n->MoveEntriesTo(*x, 1, keep - x->Count(), x->Count() + 1);
    else if (x->Count() > keep)
      x->MoveEntriesTo(*n, keep + 1, x->Count() - keep, 1);
    parent->ReplaceKey(npos, n->Key(1));
  } else {
    const int keep = (total + 1) / 2;
    if (n->Count() > keep)
      n->MoveEntriesTo(*x, keep + 1, n->Count() - keep, 1);
    else if (n->Count() < keep)
      x->MoveEntriesTo(*n, 1, keep - n->Count(), n->Count() + 1);
    // x received entries at its front, so its separator changes.
    parent->ReplaceKey(pos, x->Key(1));
  }
  if (counts) {
    parent->SetKeyCount(pos, static_cast<int32_t>(x->Total()));
    parent->SetKeyCount(npos, static_cast<int32_t>(n->Total()));
  }
  x->SetDirty();
  n->SetDirty();
  parent->SetDirty();
}

// Relinks the page's neighbours on its level around it. Parent entries are left to the caller.
void TIndexFile::Unlink(int index, TPage* page, TPinnedPages& pins) {
  TPage* prev = page->Prev() != 0 ? TreePage(index, page->Prev(), pins) : nullptr;
  TPage* next = page->Next() != 0 ? TreePage(index, page->Next(), pins) : nullptr;
  if (prev) {
    prev->SetNext(page->Next());
    prev->SetDirty();
  }
  if (next) {
    next->SetPrev(page->Prev());
    next->SetDirty();
  }
}

// Repeatedly replaces an inner root with a single child by that child. The guard bounds the loop
// at the maximum tree depth.
void TIndexFile::CollapseRoot(int index, TPinnedPages& pins) {
  for (int guard = 0; guard < kMaxIndexDepth; ++guard) {
    TPage* root = TreePage(index, RootPage(index), pins);
    if (root->IsLeaf() || root->Count() != 1) return;
    TPage* child = TreePage(index, root->Value(1), pins);
    // The child becomes the only page on its level, so it takes the root type and loses its
    // sibling links.
    child->SetType(child->IsLeaf() ? kPageRootLeaf : kPageRootInner);
    child->SetPrev(0);
    child->SetNext(0);
    child->SetDirty();
    pins.Forget(root);
    FreePage(root);
    SetRootPage(index, child->Number());
  }
}

int64_t TIndexFile::KeyCount(int index) {
  const int32_t root = RootPage(index);
  if (root == 0) return 0;
  TPinnedPages pins;
  TPage* page = TreePage(index, root, pins);
  if (page->IsLeaf()) return page->Count();
  // A root with counts holds in Total() the sum of its children's counts, so no walk is needed.
  if (page->HasCounts()) return page->Total();
  // No counts: walk down the left edge, then along the leaves.
  for (int depth = 0; !page->IsLeaf(); ++depth) {
    if (depth >= kMaxIndexDepth) RaiseTable(FICHA_INDEXCORRUPT);
    page = TreePage(index, page->Value(1), pins);
  }
  int64_t total = 0;
  // One step per page that can exist. More steps than that means the leaf links form a circle.
  const int32_t limit = NextPageNumber() + temp_next_page_;
  for (int32_t steps = 0;; ++steps) {
    if (steps > limit) RaiseTable(FICHA_INDEXCORRUPT);  // the links run in a circle
    total += page->Count();
    const int32_t next = page->Next();
    if (next == 0) break;
    // Each leaf is released as the walk moves on, so a long leaf chain never holds all its pages
    // pinned. Forgetting the pin first avoids a second unpin at the end.
    pins.Forget(page);
    page->Unpin();
    page = TreePage(index, next, pins);
  }
  return total;
}

// Frees children before their parent. Each call holds only its own pins, so at most one page per
// level is pinned at a time.
void TIndexFile::FreeSubtree(int index, int32_t p, int depth) {
  if (depth >= kMaxIndexDepth) RaiseTable(FICHA_INDEXCORRUPT);
  TPinnedPages pins;
  TPage* page = TreePage(index, p, pins);
  if (!page->IsLeaf()) {
    std::vector<int32_t> children;
    for (int i = 1; i <= page->Count(); ++i) children.push_back(page->Value(i));
    for (int32_t child : children) FreeSubtree(index, child, depth + 1);
  }
  pins.Forget(page);
  FreePage(page);
}

void TIndexFile::FreeIndexPages(int index) {
  const int32_t root = RootPage(index);
  if (root == 0) return;
  FreeSubtree(index, root, 0);
  SetRootPage(index, 0);
}

// ---------------------------------------------------------------- text settings

TTextIndexSettings TIndexFile::ReadTextIndexSettings() {
  // The slot's field at offset 96 heads the settings chain. 0 means no chain, which stands for the
  // default settings.
  const int32_t first = GetI32(Slot(kSysTextIndex) + 96);
  if (first == 0) return TTextIndexSettings::Defaults();
  std::array<uint8_t, kIndexPageSize> image;
  std::set<int32_t> visited;
  int32_t next = first;
  // Supplies the payload of each page in the chain to Decode. It stops on a number out of range, a
  // page already visited, or a page whose type byte is not raw. The next link is read at offset 7,
  // where WriteTextIndexSettings stores it.
  auto source = [&](int, const uint8_t** data) {
    if (next <= 0 || next >= NextPageNumber() || !visited.insert(next).second) return false;
    ReadPageImage(kSysTextIndex, next, image.data());
    if (image[0] != kPageRaw) return false;
    next = GetI32(image.data() + 7);
    *data = image.data() + kPageHeaderSize;
    return true;
  };
  TTextIndexSettings settings;
  // A chain that fails to decode is treated as index corruption.
  if (TTextIndexSettings::Decode(source, &settings) < 0) RaiseTable(FICHA_INDEXCORRUPT);
  return settings;
}

std::vector<int32_t> TIndexFile::TextIndexSettingsPages() {
  std::vector<int32_t> pages;
  std::array<uint8_t, kIndexPageSize> image;
  std::set<int32_t> visited;
  int32_t p = GetI32(Slot(kSysTextIndex) + 96);
  // The walk stops quietly on the same conditions that end the source in ReadTextIndexSettings,
  // returning the pages found up to that point.
  while (p > 0 && p < NextPageNumber() && visited.insert(p).second) {
    ReadPageImage(kSysTextIndex, p, image.data());
    if (image[0] != kPageRaw) break;
    pages.push_back(p);
    p = GetI32(image.data() + 7);
  }
  return pages;
}

int32_t TIndexFile::AllocateRawPage(int index) {
  // The page leaves the cache at once: raw pages are written directly.
  TPage* page = NewPage(index);
  const int32_t number = page->Number();
  // The pin is dropped directly rather than through ReleasePage, because the page leaves the cache
  // on the next line.
  page->Unpin();
  RemoveFromList(caches_[index], page);
  ReturnSparePage(page);
  return number;
}

void TIndexFile::WriteTextIndexSettings(const TTextIndexSettings& settings) {
  // Free the old chain first.
  for (int32_t p : TextIndexSettingsPages()) {
    // FreePage needs a cache entry. A page not cached gets a blank one, since FreePage clears the
    // contents anyway.
    TPage* page = FindCached(kSysTextIndex, p);
    if (page == nullptr) page = MakeCacheEntry(kSysTextIndex, p);
    page->Pin();
    FreePage(page);
  }
  std::array<uint8_t, kIndexPageSize> image;
  // The head is cleared before anything returns, so default settings leave no chain behind.
  PutI32(Slot(kSysTextIndex) + 96, 0);
  MarkChanged();
  if (settings == TTextIndexSettings::Defaults()) return;
  const std::vector<std::vector<uint8_t>> payloads = settings.Encode();
  std::vector<int32_t> numbers;
  // All page numbers are taken before any page is written, because each page stores the numbers of
  // both its neighbours. NewPage may hand back pages of the old chain that were just freed.
  for (size_t i = 0; i < payloads.size(); ++i) numbers.push_back(AllocateRawPage(kSysTextIndex));
  for (size_t i = 0; i < payloads.size(); ++i) {
    image.fill(0);
    // Raw page layout: type byte, the value 1 at offset 1, previous page at offset 3, next page at
    // offset 7, and the payload after the page header.
    image[0] = kPageRaw;
    PutU16(image.data() + 1, 1);
    PutI32(image.data() + 3, i > 0 ? numbers[i - 1] : 0);
    PutI32(image.data() + 7, i + 1 < numbers.size() ? numbers[i + 1] : 0);
    std::memcpy(image.data() + kPageHeaderSize, payloads[i].data(), kPageDataSize);
    if (encrypted_) ScrambleBlock(image.data(), kIndexPageSize);
    {
      TFileAccess access(*this);
      SeekTo(0, static_cast<int64_t>(numbers[i]) * kIndexPageSize);
      WriteData(image.data(), kIndexPageSize);
    }
  }
  // The chain head is set only after every page of the chain has been written.
  PutI32(Slot(kSysTextIndex) + 96, numbers.front());
  // These pages were written straight to the file, not through FlushPages, so the owner is marked
  // modified here.
  owner_->MarkModified();
  MarkChanged();
}

}  // namespace ficha
