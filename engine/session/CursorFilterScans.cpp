// What the filters of a cursor read: index range scans and counts over any
// index of the table, and records by number.
#include <algorithm>
#include <cstring>
#include <functional>

#include "common/Fichacn.h"
#include "engine/data/DataFile.h"
#include "engine/data/Record.h"
#include "engine/index/IndexFile.h"
#include "engine/index/IndexKey.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataTable.h"
#include "lib/bitmap/RecordsBitmap.h"

namespace ficha {

namespace {

// Selects another index of the cursor for the span of a scan.
class TScanIndex {
 public:
  TScanIndex(uint8_t& active, int index) : active_(active), saved_(active) {
    active_ = static_cast<uint8_t>(index);
  }
  ~TScanIndex() { active_ = saved_; }
  TScanIndex(const TScanIndex&) = delete;
  TScanIndex& operator=(const TScanIndex&) = delete;

 private:
  uint8_t& active_;
  uint8_t saved_;
};

}  // namespace

void TDataCursor::RunFilterStep(const std::function<void()>& step) {
  Navigate([&] { step(); });
}

const TKeyDescriptor& TDataCursor::IndexKeys(int index) const { return Index().Keys(index); }

bool TDataCursor::IndexKeepsCounts(int index) const {
  return !Index().IndexDefinition(index).no_counts;
}

int64_t TDataCursor::LiveRecordCount() const { return Index().ActiveRecords(); }

TDataCursor::TIndexSpan TDataCursor::IndexRange(int index, const uint8_t* low, int low_n,
                                                bool low_strict, const uint8_t* high, int high_n,
                                                bool high_strict) {
  TScanIndex use(active_index_, index);
  TIndexSpan span;
  span.total = EntryCount();
  if (low != nullptr) {
    span.first = low_strict ? UpperBound(low, low_n).ordinal + 1 : LowerBound(low, low_n).ordinal;
  }
  span.last = span.total;
  if (high != nullptr) {
    span.last =
        high_strict ? LowerBound(high, high_n).ordinal - 1 : UpperBound(high, high_n).ordinal;
  }
  return span;
}

void TDataCursor::CollectIndexEntries(int index, int64_t first, int64_t last, TRecordsBitmap& set) {
  TScanIndex use(active_index_, index);
  CollectEntries(first, last, set);
}

const uint8_t* TDataCursor::ReadRecordForFilter(int32_t record, int run) {
  TDataFile& data = table_->DataFile();
  if (record < 1 || record > data.RecordSlotCount()) return nullptr;
  TRecord* loaded = nullptr;
  // Another program's change met before the read: the operation starts
  // again with the sets rebuilt.
  if (!data.GetRecord(this, record, run, &loaded)) throw TWalkRestart();
  filter_record_.resize(record_buffer_.size());
  std::memcpy(filter_record_.data(), loaded->Data(),
              std::min<size_t>(filter_record_.size(), loaded->Size()));
  data.ReleaseRecord(loaded);
  if (filter_record_[0] != 0) return nullptr;  // deleted slot
  return filter_record_.data();
}

void TDataCursor::ScanRecordsForFilter(const TRecordsBitmap& records,
                                       const std::function<void(int32_t, const uint8_t*)>& visit) {
  TDataFile& data = table_->DataFile();
  const int32_t size = std::min(records.Size(), data.RecordSlotCount());
  const int32_t longest = std::max(1, data.RecordsPerRead());
  // A window of one read holding at least this many members is read in one
  // piece past the cache; sparser members (an AND's right side) go through
  // the cache, which may hold them already, instead of churning it.
  constexpr int32_t kDenseWindow = 16;
  const size_t record_size = data_record_size_;
  int32_t r = 0;
  int32_t counter = 0;
  while (records.NextMembers(&r, 1, &counter) && r <= size) {
    const int32_t window_end =
        static_cast<int32_t>(std::min<int64_t>(int64_t{r} + longest - 1, size));
    int32_t members = 1;
    int32_t probe = r;
    int32_t probe_counter = 0;
    while (members < kDenseWindow && records.NextMembers(&probe, 1, &probe_counter) &&
           probe <= window_end)
      ++members;
    if (members < kDenseWindow) {
      // Consecutive members are read along with the first.
      int32_t run = 1;
      while (r + run <= window_end && records.IsMember(r + run)) ++run;
      for (int32_t k = 0; k < run; ++k) visit(r + k, ReadRecordForFilter(r + k, run - k));
      r += run - 1;
      continue;
    }
    int32_t last = window_end;
    while (!records.IsMember(last)) --last;
    // Another program's change met before the read: the operation starts
    // again with the sets rebuilt.
    if (!data.ReadRecordRun(this, r, last - r + 1, &filter_run_)) throw TWalkRestart();
    for (int32_t n = r; n <= last; ++n) {
      if (!records.IsMember(n)) continue;
      const uint8_t* bytes = filter_run_.data() + static_cast<size_t>(n - r) * record_size;
      visit(n, bytes[0] != 0 ? nullptr : bytes);
    }
    r = last;
  }
}

}  // namespace ficha
