// TPageTable: the pages one index's list keeps in memory, found by page
// number.
//
// The pages sit in a dense array in no particular order (walk it to visit
// them all) beside an open-addressed table of (page number, place in the
// array) that finds one without touching any page. Adding or removing a page
// moves at most one other page's place, so a miss that brings a page in and
// pushes one out costs the same in a list of ten pages or of ten thousand.
// The table does not own its pages. Not thread-safe; copyable only as the
// list that holds it is (it is moved with it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/index/Page.h"

namespace ficha {

class TPageTable {
 public:
  using const_iterator = std::vector<TPage*>::const_iterator;

  // The page of that number, or null.
  TPage* Find(int32_t number) const;
  // REQUIRES: no page of page's number is in the table.
  void Insert(TPage* page);
  // Removes page; false (nothing changed) when it is not in the table.
  bool Erase(const TPage* page);
  void Clear();
  // Gives back the room a shrunken list no longer needs.
  void ShrinkToFit();

  size_t size() const { return pages_.size(); }
  bool empty() const { return pages_.empty(); }
  const_iterator begin() const { return pages_.begin(); }
  const_iterator end() const { return pages_.end(); }

 private:
  static constexpr int32_t kEmpty = -1;  // page numbers are never negative
  struct Slot {
    int32_t number = kEmpty;
    uint32_t place = 0;  // in pages_
  };

  size_t Home(int32_t number) const;
  // The slot holding number, or the empty slot where it would go.
  size_t Probe(int32_t number) const;
  // Remakes the slots for room pages at most half full.
  void Rehash(size_t room);

  std::vector<TPage*> pages_;
  std::vector<Slot> slots_;  // a power of two of them, or none
  int shift_ = 64;           // 64 - log2(slots_.size())
};

}  // namespace ficha
