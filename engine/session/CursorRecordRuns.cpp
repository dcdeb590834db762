// Runs of record slots read straight from the data file, for callers that
// walk a whole table in record-number order (a scan whose condition no
// index answers) rather than entry by entry through an index.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/data/DataFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataTable.h"

namespace ficha {

int TDataCursor::RecordsPerRead() const {
  RequireOpenCursor();
  return table_->DataFile().RecordsPerRead();
}

int TDataCursor::ReadRecordSlots(int32_t first, int count, std::vector<uint8_t>* out) {
  int got = 0;
  Navigate([&] {
    TDataFile& data = table_->DataFile();
    // The change check may have re-read the header: the slot count is taken
    // inside the operation.
    got = static_cast<int>(
        std::clamp<int64_t>(int64_t{data.RecordSlotCount()} - first + 1, 0, int64_t{count}));
    if (got > 0 && !data.ReadRecordRun(this, first, got, out)) throw TWalkRestart();
  });
  return got;
}

}  // namespace ficha
