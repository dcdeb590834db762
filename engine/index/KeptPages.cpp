/*
 * Keeps evicted pages in a map by page number, with an eviction chain that orders them oldest
 * first and a running byte total. Keep trims the oldest pages until the new one fits the budget.
 * Revive and Forget detach a page from the chain and the byte total, then either hand it back or
 * delete it.
 */
#include "engine/index/KeptPages.h"

namespace ficha {

namespace {
// Victim filter that accepts every page, so TakeVictim yields the oldest.
bool Always(const TPage*) { return true; }
}  // namespace

TKeptPages::~TKeptPages() { ForgetAll(); }

void TKeptPages::Keep(TPage* page) {
  Forget(page->Number());  // never two pages of one number
  const size_t bytes = page->MemoryBytes();
  if (bytes > kKeptBytes) {
    delete page;
    return;
  }
  while (bytes_ + bytes > kKeptBytes) {
    TPage* oldest = order_.TakeVictim(Always);
    // An empty chain ends the loop even if the budget is still exceeded.
    if (oldest == nullptr) break;
    pages_.erase(oldest->Number());
    bytes_ -= oldest->MemoryBytes();  // already off the chain
    delete oldest;
  }
  pages_.emplace(page->Number(), page);
  order_.AddNewest(page);
  bytes_ += bytes;
}

TPage* TKeptPages::Revive(int index, int32_t number) {
  auto it = pages_.find(number);
  if (it == pages_.end()) return nullptr;
  TPage* page = it->second;
  pages_.erase(it);
  Detach(page);
  // A page with this number but another slot's index is stale, so it is deleted rather than
  // returned.
  if (page->Index() == index) return page;
  delete page;
  return nullptr;
}

void TKeptPages::Forget(int32_t number) {
  auto it = pages_.find(number);
  if (it == pages_.end()) return;
  Detach(it->second);
  delete it->second;
  pages_.erase(it);
}

void TKeptPages::ForgetAll() {
  // The chain is cleared before the pages are deleted, so it holds no dangling pointers.
  order_.Clear();
  for (auto& [number, page] : pages_) delete page;
  pages_.clear();
  bytes_ = 0;
}

void TKeptPages::Detach(TPage* page) {
  order_.Remove(page);
  bytes_ -= page->MemoryBytes();
}

}  // namespace ficha
