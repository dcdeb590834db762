// TCursorFilter: one filter of a cursor as navigation sees it.
//
// A filter turns a set of candidate records into the set of those it lets
// through, once per rebuild of the cursor's record sets; navigation then
// only visits records that every active filter passed. The expression and
// callback filters implement this interface; navigation owns the filter
// objects it is given and calls them from its own thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace ficha {

class TDataCursor;
class TRecordsBitmap;

class TCursorFilter {
 public:
  // How much of the condition the indexes answer.
  static constexpr uint8_t kNotOptimized = 0;
  static constexpr uint8_t kPartlyOptimized = 1;
  static constexpr uint8_t kFullyOptimized = 2;

  TCursorFilter() = default;
  virtual ~TCursorFilter() = default;

  TCursorFilter(const TCursorFilter&) = delete;
  TCursorFilter& operator=(const TCursorFilter&) = delete;

  virtual uint8_t OptimizationLevel() const = 0;
  // A late filter is placed after every other one and, unless fully
  // optimised, only sees the records that the active filters before it
  // passed (callback filters are late).
  virtual bool Late() const = 0;
  // result holds the candidate records on entry (sized to the table's
  // record slots); clears the bit of every record that does not pass.
  // Records read on behalf of the cursor may report another program's
  // change (GetRecord returns false): read them again, the read lock is
  // then held. Raises the filter's engine error on failure.
  virtual void Evaluate(TDataCursor& cursor, TRecordsBitmap& result) = 0;
  // Whether record (its bytes: data) passes; for the re-evaluation of the
  // one record a cursor changed.
  virtual bool Passes(TDataCursor& cursor, int32_t record, const uint8_t* data) = 0;
  // The number of live records that pass, when the indexes alone can tell
  // it without the records' set; false (nothing counted) otherwise.
  // REQUIRES: within a navigation operation of cursor.
  virtual bool CountLive(TDataCursor& /*cursor*/, int64_t* /*count*/) { return false; }
  // A filter of the same condition, for a clone of the cursor.
  virtual std::unique_ptr<TCursorFilter> Clone() const = 0;
};

}  // namespace ficha
