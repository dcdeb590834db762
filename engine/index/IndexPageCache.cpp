// TIndexFile: page allocation, free chains and the per-index page caches.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/data/DataFile.h"
#include "engine/data/Scramble.h"
#include "engine/index/IndexFile.h"

namespace ficha {

namespace {
constexpr int32_t kMaxPageNumber = 2000000000;
constexpr int64_t kMaxFileBytes = 4000000000LL;
constexpr size_t kMaxSparePages = 4;
// Pages added beyond a list's capacity at least, when every page is held.
constexpr size_t kCacheGrowthStep = 4;

bool Evictable(const TPage* page) { return !page->Dirty() && page->Pins() == 0; }
}  // namespace

TPage* TIndexFile::TakeSparePage() {
  if (spare_.empty()) {
    TPage* page = new TPage();
    page->SetBusyCount(&busy_pages_);
    return page;
  }
  TPage* page = spare_.back().release();
  spare_.pop_back();
  return page;
}

void TIndexFile::ReturnSparePage(TPage* page) {
  // A spare page holds nothing: it no longer counts as busy.
  page->Reset(0, page->Format());
  if (spare_.size() < kMaxSparePages)
    spare_.emplace_back(page);
  else
    delete page;
}

void TIndexFile::Unchain(TPageList& list, TPage* page) { list.chain.Remove(page); }

void TIndexFile::Touch(TPageList& list, TPage* page) { list.chain.Touch(page); }

void TIndexFile::RemoveFromList(TPageList& list, TPage* page) {
  if (!list.pages.Erase(page)) RaiseTable(FICHA_INDEXCORRUPT);
  Unchain(list, page);
}

TPage* TIndexFile::FindCached(int index, int32_t p) {
  TPageList& list = caches_[index];
  TPage* newest = list.chain.Newest();
  if (newest && newest->Number() == p) return newest;
  TPage* second = newest ? TEvictionChain<TPage>::Older(newest) : nullptr;
  if (second && second->Number() == p) return second;
  return list.pages.Find(p);
}

void TIndexFile::Evict(int index, TPage* page) {
  RemoveFromList(caches_[index], page);
  if (IsTemporaryIndex(index)) {
    ReturnSparePage(page);
  } else {
    kept_.Keep(page);
  }
}

TPage* TIndexFile::MakeCacheEntry(int index, int32_t p, TPage* revived) {
  TPageList& list = caches_[index];
  TPage* page = nullptr;
  if (list.pages.size() >= list.capacity) {
    // Inside a transaction a list full of dirty pages grows. Outside one
    // (an exclusive table, or one long change) it grows too, up to
    // kMaxPagesBeforeWriting, so that a bulk load does not write and read
    // back the same pages over and over; beyond that the dirty pages are
    // written first.
    page = list.chain.MakeRoom(&list.capacity, kCacheGrowthStep, Evictable, [&] {
      return !owner_->InTransaction() && list.capacity >= max_pages_before_writing_ &&
             FlushPages(IsTemporaryIndex(index));
    });
    if (page != nullptr) {
      Evict(index, page);
      page = nullptr;
    }
  }
  if (revived != nullptr) {
    page = revived;
  } else {
    page = TakeSparePage();
    page->Reset(p, FormatOf(index));
  }
  list.pages.Insert(page);
  list.chain.AddNewest(page);
  return page;
}

void TIndexFile::ReadPageImage(int index, int32_t p, uint8_t* image) {
  TFileHandler& file = FileOf(index);
  // Pages beyond the end exist only when this process appended them and has
  // not written them yet.
  const bool allow_short = &file != this || (owner_->ModifiedByThisProcess() &&
                                             (owner_->Exclusive() || owner_->InTransaction()));
  int64_t n;
  {
    TFileAccess access(file);
    file.SeekTo(0, static_cast<int64_t>(p) * kIndexPageSize);
    n = file.ReadData(image, kIndexPageSize, allow_short);
  }
  if (n < 0) n = 0;
  // Only the bytes read are unscrambled; the missing tail reads as zeros.
  if (encrypted_ && n > 0) ScrambleBlock(image, static_cast<size_t>(n));
  if (n < kIndexPageSize) std::memset(image + n, 0, static_cast<size_t>(kIndexPageSize - n));
  ++counters_.disk_reads;
}

bool TIndexFile::GetPage(TRequestingCursor* cursor, int index, int32_t p, TPage** page) {
  *page = nullptr;
  ++counters_.requests;
  if (p <= 0 || index < 0 || index >= kIndexSlotCount) RaiseTable(FICHA_INDEXCORRUPT);
  const bool temporary = IsTemporaryIndex(index) && temp_file_;
  const int32_t next = temporary ? temp_next_page_ : NextPageNumber();
  if (p == next) {
    if (p > kMaxPageNumber ||
        static_cast<int64_t>(p) * kIndexPageSize + kIndexPageSize > kMaxFileBytes)
      RaiseTable(FICHA_TABLEFULL);
    if (!temporary) kept_.Forget(p);
    TPage* fresh = MakeCacheEntry(index, p);
    fresh->Pin();
    fresh->SetDirty();
    if (temporary) {
      ++temp_next_page_;
    } else {
      PutI32(header_.data() + kIdxHdrNextPage, next + 1);
      MarkChanged();
    }
    *page = fresh;
    return true;
  }
  if (p > next) RaiseTable(FICHA_INDEXCORRUPT);
  if (TPage* cached = FindCached(index, p)) {
    Touch(caches_[index], cached);
    cached->Pin();
    ++counters_.hits;
    *page = cached;
    return true;
  }
  if (cursor != nullptr && !owner_->StrictChangeDetection() && cursor->CheckChangesBeforeRead())
    return false;
  // A kept page stands for the disk read, after the same check for changes.
  if (!IsTemporaryIndex(index)) {
    if (TPage* kept = kept_.Revive(index, p)) {
      TPage* page_in = MakeCacheEntry(index, p, kept);
      page_in->Pin();
      ++counters_.kept_hits;
      *page = page_in;
      return true;
    }
  }
  std::array<uint8_t, kIndexPageSize> image;
  ReadPageImage(index, p, image.data());
  TPage* read = MakeCacheEntry(index, p);
  if (read->Decode(image.data()) < 0) {
    RemoveFromList(caches_[index], read);
    ReturnSparePage(read);
    RaiseTable(FICHA_INDEXCORRUPT);
  }
  read->Pin();
  *page = read;
  return true;
}

void TIndexFile::ReleasePage(TPage* page) {
  if (page == nullptr) return;
  page->Unpin();
  if (Evictable(page)) caches_[page->Index()].chain.ReturnOldest(page);
}

TPage* TIndexFile::NewPage(int index) {
  int32_t first = FirstFreePage(index);
  TPage* page = nullptr;
  const bool temporary = IsTemporaryIndex(index) && temp_file_;
  const int32_t next = temporary ? temp_next_page_ : NextPageNumber();
  if (first != 0 && first == next) {
    // A chain head naming the next page number is a page not yet in the
    // file: it is taken as a new page, which leaves the chain empty.
    PutI32(Slot(index) + 90, 0);
    MarkChanged();
    first = 0;
  }
  if (first != 0) {
    if (first < 0 || first > next) RaiseTable(FICHA_INDEXCORRUPT);
    GetPage(nullptr, index, first, &page);
    // A free chain that leads into a live page is damaged; using the page
    // would destroy its keys.
    if (!page->Freed()) {
      page->Unpin();
      RaiseTable(FICHA_INDEXCORRUPT);
    }
    PutI32(Slot(index) + 90, page->Next());
    MarkChanged();
    page->Renew(FormatOf(index));
    return page;
  }
  GetPage(nullptr, index, next, &page);
  page->Renew(FormatOf(index));
  return page;
}

void TIndexFile::FreePage(TPage* page) {
  const int index = page->Index();
  const int32_t first = FirstFreePage(index);
  const bool temporary = IsTemporaryIndex(index) && temp_file_;
  const int32_t next = temporary ? temp_next_page_ : NextPageNumber();
  page->Clear();
  page->SetPrev(0);
  page->SetNext(first == 0 || first == next ? 0 : first);
  page->SetFreed(true);
  page->SetDirty();
  PutI32(Slot(index) + 90, page->Number());
  MarkChanged();
  page->Unpin();
}

void TIndexFile::WritePages(std::vector<TPage*>& pages, TFileHandler& file) {
  std::sort(pages.begin(), pages.end(),
            [](const TPage* a, const TPage* b) { return a->Number() < b->Number(); });
  size_t i = 0;
  while (i < pages.size()) {
    size_t j = i + 1;
    // A long run goes in pieces: no copy of all dirty pages at once.
    while (j < pages.size() && pages[j]->Number() == pages[j - 1]->Number() + 1 &&
           (j - i + 1) * kIndexPageSize <= kMaxWriteBytes) {
      ++j;
    }
    const size_t run = j - i;
    if (io_buffer_.size() < run * kIndexPageSize) io_buffer_.resize(run * kIndexPageSize);
    for (size_t k = 0; k < run; ++k) {
      uint8_t* image = io_buffer_.data() + k * kIndexPageSize;
      pages[i + k]->Encode(image);
      if (encrypted_) ScrambleBlock(image, kIndexPageSize);
    }
    {
      TFileAccess access(file);
      file.SeekTo(0, static_cast<int64_t>(pages[i]->Number()) * kIndexPageSize);
      file.WriteData(io_buffer_.data(), static_cast<int64_t>(run * kIndexPageSize));
    }
    for (size_t k = 0; k < run; ++k) pages[i + k]->SetDirty(false);
    counters_.pages_written += static_cast<int64_t>(run);
    i = j;
  }
}

bool TIndexFile::FlushPages(bool temporary) {
  if (temporary && !temp_file_) return false;
  std::vector<TPage*> dirty;
  for (int i = 0; i < kIndexSlotCount; ++i) {
    if (IsTemporaryIndex(i) != temporary) continue;
    for (TPage* page : caches_[i].pages)
      if (page->Dirty() && page->Pins() == 0) dirty.push_back(page);
  }
  if (dirty.empty()) return false;
  WritePages(dirty, temporary ? *temp_file_ : static_cast<TFileHandler&>(*this));
  // The pages written are candidates for eviction again.
  for (int i = 0; i < kIndexSlotCount; ++i)
    if (IsTemporaryIndex(i) == temporary) caches_[i].chain.Reclaim(Evictable);
  if (!temporary) owner_->MarkModified();
  return true;
}

void TIndexFile::DiscardPages() {
  kept_.ForgetAll();
  for (TPageList& list : caches_) {
    list.chain.Clear();
    for (TPage* page : list.pages) ReturnSparePage(page);
    list.pages.Clear();
    list.capacity = InitialCacheCapacity();
  }
}

void TIndexFile::TrimPageCache() {
  const size_t limit = InitialCacheCapacity();
  for (int i = 0; i < kIndexSlotCount; ++i) {
    TPageList& list = caches_[i];
    if (list.pages.size() > limit) {
      list.chain.Reclaim(Evictable);
      while (list.pages.size() > limit) {
        TPage* victim = list.chain.TakeVictim(Evictable);
        if (victim == nullptr) break;
        Evict(i, victim);
      }
    }
    // A list that could not get down to the limit keeps its room, so that
    // the next page added does not sweep its parked pages again.
    list.capacity = list.pages.size() <= limit ? limit : std::max(list.capacity, list.pages.size());
    list.pages.ShrinkToFit();
  }
}

void TIndexFile::PendingRegions(bool write_header, std::vector<TFileRegion>* out) const {
  if (write_header || header_changed_) out->push_back({0, kIndexHeaderSize});
  for (int i = 0; i < kIndexSlotCount; ++i) {
    if (IsTemporaryIndex(i)) continue;
    for (const TPage* page : caches_[i].pages) {
      if (page->Dirty()) {
        out->push_back({static_cast<int64_t>(page->Number()) * kIndexPageSize, kIndexPageSize});
      }
    }
  }
}

bool TIndexFile::FlushBuffers(bool write_header, bool force_os_flush, bool trim) {
  if (owner_->InTransaction()) {
    // A change of the pages alone must reach the header too: its change
    // count is what tells other programs that their cached pages are stale.
    if (write_header || header_changed_) MarkIndexHeaderChanged();
    return false;
  }
  bool wrote = FlushPages(false);
  FlushPages(true);
  wrote = WriteIndexHeader(write_header) || wrote;
  // Earlier writes that were not flushed count too: a forced flush means
  // that everything written so far is on the device.
  if ((wrote || HasUnsyncedWrites()) && (force_os_flush || owner_->ForceBufferFlush())) FlushData();
  if (trim) TrimPageCache();
  return wrote;
}

}  // namespace ficha
