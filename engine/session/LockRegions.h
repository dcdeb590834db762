// Where the table-level locks of a shared table lie in its files (the
// protocol itself is described in DataTableLocks.cpp), for the lock code
// and for journal recovery, which takes the same locks on tables it does
// not open as cursors.
#pragma once

#include <cstdint>

namespace ficha {

// Data file: held by the transaction lock and by the write lock.
constexpr int64_t kTransactionByte = 0xFFFFFFFFLL;
// Index and blob files: the whole-file write range, which covers every
// read slot.
constexpr int64_t kWriteRangeStart = 0xFFFEFFFFLL;
constexpr int64_t kWriteRangeLength = 65536;
// Read slot s (1..65535) is at kReadSlotBase - s.
constexpr int64_t kReadSlotBase = 0xFFFFFFFFLL;
// The lock of record r is at kRecordLockBase - r in the data file.
constexpr int64_t kRecordLockBase = 0xFFFFFFFELL;

}  // namespace ficha
