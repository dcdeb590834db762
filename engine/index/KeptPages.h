// TKeptPages: the second tier of an index file's page cache. Clean pages
// that a page list evicts keep their decoded entries here, up to kKeptBytes
// per file (the least recently kept go first), so that an index read again,
// in this statement or a later one, needs neither a disk read nor a decode
// while nothing changed.
//
// A page number is in one tier at a time: the file revives a kept page (or
// forgets it) before the number enters a page list again, and forgets the
// whole tier whenever it drops its lists unwritten (another program's change,
// a rollback, a close). The tier owns its pages. Not thread-safe; not
// copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "engine/data/EvictionChain.h"
#include "engine/index/Page.h"

namespace ficha {

class TKeptPages {
 public:
  static constexpr size_t kKeptBytes = size_t{32} << 20;

  TKeptPages() = default;
  ~TKeptPages();
  TKeptPages(const TKeptPages&) = delete;
  TKeptPages& operator=(const TKeptPages&) = delete;

  // Takes page (replacing a kept page of its number), leaving the oldest
  // kept pages out until the tier is within its budget; a page larger than
  // the whole budget is simply deleted.
  // REQUIRES: page is clean, unpinned and on no list.
  void Keep(TPage* page);
  // The kept page `number` of slot `index`, handed back to the caller, or
  // null. A kept page of that number but of another slot is forgotten.
  TPage* Revive(int index, int32_t number);
  void Forget(int32_t number);
  void ForgetAll();
  size_t Count() const { return pages_.size(); }
  size_t Bytes() const { return bytes_; }

 private:
  // Takes page off the order and the byte count (not off pages_).
  void Detach(TPage* page);

  std::unordered_map<int32_t, TPage*> pages_;
  TEvictionChain<TPage> order_;  // oldest kept first out
  size_t bytes_ = 0;
};

}  // namespace ficha
