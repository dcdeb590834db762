// Navigation of a cursor: the active index, the ends, stepping, the current
// record, sequence numbers and counts, bookmarks and the re-positioning
// after changes made by others.
#include <algorithm>
#include <cstring>

#include "common/Fichacn.h"
#include "engine/data/DataFile.h"
#include "engine/data/RecordLayout.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "engine/session/TableNames.h"
#include "lib/bitmap/RecordsBitmap.h"

namespace ficha {

namespace {
// A walk restarts once another program's change was found and the read
// lock is held; more restarts than this mean something else is wrong.
constexpr int kMaxRestarts = 16;
}  // namespace

// Every public entry point below checks this first, so a closed cursor raises FICHA_NOTINITIALIZED
// before any operation or change check is begun.
void TDataCursor::RequireOpenCursor() const {
  if (!open_) Raise(FICHA_NOTINITIALIZED);
}

void TDataCursor::NavigateStep(void (*invoke)(void*), void* step) {
  RequireOpenCursor();
  TCursorOperation operation(*this);
  CheckChangesBeforeNavigation();
  // A try that meets another program's change throws TWalkRestart; tries 0 to 15 retry, and the
  // one numbered 16 raises FICHA_INDEXCORRUPT, so a step gets at most 17 tries.
  for (int attempt = 0;; ++attempt) {
    // Saved afresh for each try, so that moves a failed try made part way are undone before the
    // position is re-established.
    TPosition saved = position_;
    try {
      invoke(step);
      break;
    } catch (const TWalkRestart&) {
      if (attempt >= kMaxRestarts) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
      position_ = std::move(saved);
      // The saved position's bookmark is handed on, so that the next try starts from the same
      // place as the failed one.
      Reposition(PositionBookmark());
    }
  }
  // Reached only after a try that completed without a restart.
  operation.Finish();
}

bool TDataCursor::InRecordOrder() const {
  // With no index the walk follows record numbers; with the primary index it does so only when the
  // index file has no primary index, and a missing table keeps it in index order.
  if (active_index_ == kNoIndex) return true;
  return active_index_ == kPrimaryIndex && table_ != nullptr &&
         table_->IndexFile().NoPrimaryIndex();
}

void TDataCursor::MarkPositionNone(bool at_end) {
  // Ordinal 0 leaves the crack without a boundary record, so LeaveCrack returns false afterwards;
  // at_end picks eof over bof.
  position_ = TPosition();
  position_.bof = !at_end;
  position_.eof = at_end;
}

// ---- Hooks of the locking layer ----

TBookmark TDataCursor::PositionBookmark() const {
  // A closed cursor, or one that never stood on an entry, gives an empty bookmark, which
  // re-positioning treats as a crack.
  if (!open_ || position_.ordinal == 0) return {};
  if (InRecordOrder()) {
    // In record order the bookmark is the record number in 4 bytes; otherwise it is the entry's
    // key, which a page of 0 shows was never taken from the index.
    if (position_.record == 0) return {};
    TBookmark bookmark(4);
    PutI32(bookmark.data(), position_.record);
    return bookmark;
  }
  if (position_.page == 0) return {};
  return TBookmark(position_.key.data(), position_.key.data() + position_.key.size());
}

int32_t TDataCursor::CurrentRecordNumber() const {
  // On either crack this is 0, even when the crack keeps the record it was put beside.
  if (position_.bof || position_.eof || position_.ordinal == 0) return 0;
  return position_.record;
}

void TDataCursor::RepositionOnBookmark(const TBookmark& bookmark) {
  if (!open_) return;
  // A lock this re-positioning takes on the way (a disk read that found
  // yet another change) is its own.
  TCursorOperation operation(*this);
  // Read before the loop, so that a retry judges by where the cursor stood when the change was
  // noticed.
  const bool on_crack = position_.bof || position_.eof;
  // Eof counts as the end only when bof is not also set: both together mean there are no records,
  // and that case is put back on the bof side.
  const bool at_end = position_.eof && !position_.bof;
  for (int attempt = 0;; ++attempt) {
    try {
      // Another program's change can move both the range's ordinals and the visible set, so both
      // are worked out again before the bookmark is sought.
      ComputeRangeBounds();
      MarkSetsStale();
      if (on_crack || bookmark.empty()) {
        MarkPositionNone(at_end);
      } else {
        const bool exact = GotoBookmarkInternal(bookmark, true);
        // The record went away: the cursor now stands in its gap, so that
        // neither neighbour is skipped by the next step.
        if (!exact && !position_.bof && !position_.eof) position_.between = true;
      }
      break;
    } catch (const TWalkRestart&) {
      if (attempt >= kMaxRestarts) Raise(FICHA_INDEXCORRUPT, {}, index_name_);
      // After a restart a snapshot is taken again before the next try.
      TakeSnapshot();
    }
  }
  operation.Finish();
}

// ---- Index selection ----

void TDataCursor::SetIndexByName(std::string_view name) {
  RequireOpenCursor();
  // A blank name selects the primary index; any other name must map to a secondary index numbered
  // 1 to SecondaryCount.
  int number = kPrimaryIndex;
  if (!TrimName(name).empty()) {
    number = Index().IndexNumber(name);
    if (number < 1 || number > Index().SecondaryCount())
      Raise(FICHA_INVALIDINDEXNAME, {}, TrimName(name));
  }
  SetIndexByNumber(number);
}

void TDataCursor::SetIndexByNumber(int index) {
  RequireOpenCursor();
  // The fixed numbers are always accepted; a secondary number must lie in range and be in use.
  const bool valid = index == kNoIndex || index == kPrimaryIndex || index == kSysDeletedIndex ||
                     index == kSysTextIndex ||
                     (index >= 1 && index <= Index().SecondaryCount() && Index().IndexInUse(index));
  if (!valid) Raise(FICHA_INVALIDINDEXNAME, {}, std::to_string(index));
  // Choosing the index already active neither moves the cursor nor clears its range.
  if (index == active_index_) return;
  Navigate([&] { SelectIndex(index); });
}

void TDataCursor::LoadIndexDescriptor() {
  if (InRecordOrder()) {
    // Record order has no key, so the descriptor is emptied and counted as unique.
    index_name_.clear();
    key_length_ = 0;
    key_field_count_ = 0;
    descending_ = false;
    unique_ = true;
    case_insensitive_ = false;
    return;
  }
  const TIndexDef def = Index().IndexDefinition(active_index_);
  index_name_ = def.name;
  key_length_ = def.key_size;
  key_field_count_ = def.field_count;
  descending_ = def.descending;
  unique_ = def.unique;
  case_insensitive_ = def.case_insensitive;
}

void TDataCursor::SelectIndex(int index) {
  // Both are read before active_index_ changes, since InRecordOrder, and with it how the position
  // is read, depends on the index.
  const bool had_record = CurrentRecordNumber() != 0;
  const int32_t record = position_.record;
  range_active_ = false;
  range_has_start_ = false;
  range_has_end_ = false;
  std::fill(range_start_key_.begin(), range_start_key_.end(), 0);
  // A start of all zeros and an end of all 0xFF bytes leave the new index with no range limit.
  std::fill(range_end_key_.begin(), range_end_key_.end(), 0xFF);
  active_index_ = static_cast<uint8_t>(index);
  LoadIndexDescriptor();
  ComputeRangeBounds();
  MarkSetsStale();
  // A cursor on a crack, or standing nowhere, does not keep that place across the change of index:
  // it goes to the start.
  if (!had_record) {
    MarkPositionNone(false);
    return;
  }
  // The current record, found again in the new order.
  if (InRecordOrder()) {
    TBookmark bookmark(4);
    PutI32(bookmark.data(), record);
    GotoBookmarkInternal(bookmark, true);
  } else {
    // The key is built from the record already in the buffer, in the new index's order, and the
    // search lands on the first entry at or after it.
    std::vector<uint8_t> key(static_cast<size_t>(ActiveKeySize()));
    ActiveKeys().BuildKey(record_buffer_.data(), key.data());
    SearchKey(key.data(), ActiveKeySize());
    if (!position_.bof && !position_.eof) LoadCurrentRecord(TTravel::kForward);
  }
}

// ---- Ends and steps ----

bool TDataCursor::PositionFirst() {
  if (InRecordOrder()) {
    EnsureSets();
    int32_t record = 0;
    int32_t counter = 0;
    // Starting from record 0 and counter 0, one step gives the first visible record and its
    // ordinal.
    if (!visible_set_->NextMembers(&record, 1, &counter)) {
      MarkPositionNone(false);
      // With bof already set this gives bof and eof together, the state GetCurrent reports as no
      // current record.
      position_.eof = true;
      return false;
    }
    position_ = TPosition();
    position_.record = record;
    position_.ordinal = counter;
    position_.bof = false;
    return true;
  }
  TEntry entry;
  // A range of first 0, or with last below first, holds no entry.
  if (range_first_ > 0 && range_last_ >= range_first_) {
    // The range's first entry, as its bounds found it, while its leaf holds
    // it there still: no descent to find it again.
    if (range_first_entry_.ordinal == range_first_ && StillInPlace(range_first_entry_)) {
      entry = range_first_entry_;
    } else {
      entry = EntryAt(range_first_);
    }
  }
  // SettleOnVisible moves to the nearest entry the filters let through within the range, forward
  // first, then back.
  if (entry.ordinal == 0 || !SettleOnVisible(&entry)) {
    MarkPositionNone(false);
    position_.eof = true;
    return false;
  }
  position_ = TPosition();
  TakeEntry(entry);
  position_.bof = false;
  return true;
}

bool TDataCursor::PositionLast() {
  if (InRecordOrder()) {
    EnsureSets();
    // Starting one past the last slot and one past the member count, one step back should give the
    // last visible record with its ordinal.
    int32_t record = visible_set_->Size() + 1;
    int32_t counter = visible_set_->MemberCount() + 1;
    if (!visible_set_->PriorMembers(&record, 1, &counter)) {
      MarkPositionNone(false);
      position_.eof = true;
      return false;
    }
    position_ = TPosition();
    position_.record = record;
    position_.ordinal = counter;
    position_.bof = false;
    return true;
  }
  TEntry entry;
  if (range_first_ > 0 && range_last_ >= range_first_) entry = EntryAt(range_last_);
  if (entry.ordinal == 0 || !SettleOnVisible(&entry)) {
    MarkPositionNone(false);
    position_.eof = true;
    return false;
  }
  position_ = TPosition();
  TakeEntry(entry);
  position_.bof = false;
  return true;
}

bool TDataCursor::LeaveCrack() {
  // A crack keeps the boundary record it was put beside (SetToBegin,
  // SetToEnd, a step off an end); every change that could move the
  // boundary leaves the crack without one.
  if (position_.ordinal == 0 || (position_.bof && position_.eof)) return false;
  if (!InRecordOrder()) {
    // In index order the entry is looked up again, since its leaf may have changed; if it has
    // gone, the caller moves to the end instead.
    const TEntry entry = CurrentEntry();
    if (entry.ordinal == 0) return false;
    TakeEntry(entry);
  }
  position_.bof = position_.eof = position_.between = false;
  return true;
}

bool TDataCursor::Step(TTravel travel) {
  const bool forward = travel == TTravel::kForward;
  auto fail = [&] {
    // A step that fails leaves the cursor on the crack at the end it was heading for.
    position_.bof = !forward;
    position_.eof = forward;
    position_.between = false;
    return false;
  };
  if (InRecordOrder()) {
    EnsureSets();
    int32_t record = position_.record;
    int32_t counter = position_.ordinal;
    const bool found = forward ? visible_set_->NextMembers(&record, 1, &counter)
                               : visible_set_->PriorMembers(&record, 1, &counter);
    if (!found) return fail();
    position_.record = record;
    position_.ordinal = counter;
    position_.bof = position_.eof = position_.between = false;
    return true;
  }
  TEntry next;
  if (NeighbourOnLeaf(travel, &next)) {
    // The usual step: on along the same leaf.
  } else if (TEntry entry = CurrentEntry(); entry.ordinal != 0) {
    next = Neighbour(entry, travel);
  } else {
    // The entry went away without the change being noticed: its gap is
    // found again by its key.
    const int key_size = ActiveKeySize();
    // A stored key of another length cannot be searched for, so the step ends.
    if (static_cast<int>(position_.key.size()) != key_size) return fail();
    // The first entry at or after the lost key is the next one forward; backward, its neighbour
    // before it is taken, or EntryAt(-1) when no entry lies at or after the key.
    TEntry after = LowerBound(position_.key.data(), key_size);
    if (forward) {
      next = after.page != 0 ? after : TEntry();
    } else {
      next = after.page != 0 ? Neighbour(after, travel) : EntryAt(-1);
    }
  }
  // The step may not leave the range; a range with first 0 is empty.
  if (next.ordinal == 0 || next.ordinal < range_first_ || next.ordinal > range_last_ ||
      range_first_ == 0)
    return fail();
  // A filtered cursor goes on in the same direction to the next visible entry.
  if (Filtered() && !SeekVisible(&next, travel)) return fail();
  TakeEntry(next);
  position_.bof = position_.eof = position_.between = false;
  return true;
}

void TDataCursor::RequireRecordSlot(int32_t record) const {
  // An entry naming a slot the data file does not hold must not make the
  // read append one.
  if (record < 1 || record > table_->DataFile().RecordSlotCount())
    Raise(FICHA_INDEXCORRUPT, {}, index_name_);
}

void TDataCursor::RestartWalk() {
  // Setting this to -1 empties the read-ahead block, so the next load decides its run again.
  ahead_last_ = -1;
  throw TWalkRestart();
}

void TDataCursor::LoadCurrentRecord(TTravel travel) {
  TDataFile& data = table_->DataFile();
  const int32_t record = position_.record;
  RequireRecordSlot(record);
  // Inside the block the last read-ahead fetched the record is cached: the
  // run is worked out only when a read is due.
  const bool forward = travel == TTravel::kForward;
  int run = 1;
  // Inside the block the run stays 1 and no read-ahead is decided.
  if (record < ahead_first_ || record > ahead_last_) {
    if (data.IsCached(record)) {
      // Held in memory: no read is due.
      if (!InRecordOrder()) ReadScatteredAhead(travel, true);
    } else {
      if (InRecordOrder()) EnsureSets();
      run = std::min(ReadAheadRun(travel), data.ReadAheadRoom());
      if (run == 1 && !InRecordOrder()) ReadScatteredAhead(travel, false);
    }
  }
  const int64_t reads = data.DiskReads();
  // A record met alone brings its page's neighbours into the second tier.
  const int read_ahead = run == 1 ? kReadAround : (forward ? run : -run);
  if (!data.CopyRecord(this, record, read_ahead,
                       std::span(record_buffer_.data(), data_record_size_)))
    RestartWalk();
  if (data.DiskReads() != reads) {
    // Recorded only when the disk was read: forward from record 100 with a run of 8 the block is
    // 100 to 107; backward it is 93 to 100.
    ahead_first_ = forward ? record : record - run + 1;
    ahead_last_ = forward ? record + run - 1 : record;
  }
  ComputeCalculatedFields(record_buffer_.data());
}

void TDataCursor::BringRecordIn(int32_t record) {
  TDataFile& data = table_->DataFile();
  RequireRecordSlot(record);
  if (data.IsCached(record)) return;
  TRecord* loaded = nullptr;
  // The record is got and released again only so that the cache holds it; its bytes are not copied
  // anywhere.
  if (!data.GetRecord(this, record, kReadAround, &loaded)) RestartWalk();
  data.ReleaseRecord(loaded);
}

void TDataCursor::ReadScatteredAhead(TTravel travel, bool cached) {
  const int32_t ordinal = position_.ordinal;
  // A load counts as a step only when its ordinal is next to the last load's in the direction of
  // travel; any jump sets the count back to 0.
  const bool step = last_load_ordinal_ != 0 &&
                    ordinal == last_load_ordinal_ + (travel == TTravel::kForward ? 1 : -1);
  last_load_ordinal_ = ordinal;
  step_loads_ = step ? step_loads_ + 1 : 0;
  TDataFile& data = table_->DataFile();
  // The first load of a run reads nothing ahead.
  if (step_loads_ == 0) return;
  if (cached) {
    // Records kept in memory but scattered: their bytes are asked for
    // ahead of use, so that the walk does not wait on each in turn.
    if (step_loads_ % kPrefetchRun == 1) {
      LeafRecordsAhead(travel, kPrefetchRun * 2, &scattered_);
      data.PrefetchKept(scattered_);
    }
    return;
  }
  // 4, 8, 16 ... records, as far as the cache has room for.
  const int cap = std::min(data.ReadAheadRoom(), 2 << std::min(step_loads_, 12));
  if (cap < 2) return;
  LeafRecordsAhead(travel, cap, &scattered_);
  if (scattered_.size() < 2) return;
  if (!data.ReadScattered(this, &scattered_)) RestartWalk();
}

void TDataCursor::CopyRecordOut(uint8_t* out) const {
  // The caller's buffer must hold record_buffer_.size() bytes; a null buffer is skipped.
  if (out != nullptr) std::memcpy(out, record_buffer_.data(), record_buffer_.size());
}

void TDataCursor::ClearRecordOut(uint8_t* out) const {
  if (out != nullptr) std::memset(out, 0, record_buffer_.size());
}

void TDataCursor::SetToBegin() {
  Navigate([&] {
    if (!PositionFirst()) return;
    LoadCurrentRecord(TTravel::kForward);
    // The first record is loaded and then kept as the crack's boundary record, so the next GetNext
    // returns it through LeaveCrack without a step.
    position_.bof = true;
  });
}

void TDataCursor::SetToEnd() {
  Navigate([&] {
    if (!PositionLast()) return;
    LoadCurrentRecord(TTravel::kBackward);
    // As with SetToBegin, the last record is kept as the eof crack's boundary for the next
    // GetPrior.
    position_.eof = true;
  });
}

int TDataCursor::GetNext(uint8_t* out) {
  int status = 0;
  Navigate([&] {
    bool moved;
    if (position_.bof) {
      // From bof, the kept boundary record is returned if it can be; otherwise the first record.
      moved = LeaveCrack() || PositionFirst();
    } else if (position_.eof) {
      moved = false;
    } else if (position_.between) {
      // RepositionOnBookmark already put the cursor on the record after a deleted one, so that
      // record is returned without stepping past it.
      position_.between = false;
      moved = true;
    } else {
      moved = Step(TTravel::kForward);
    }
    if (!moved) {
      // Failing leaves eof set and the caller's buffer zeroed, with FICHA_EOF as the status.
      position_.eof = true;
      status = FICHA_EOF;
      ClearRecordOut(out);
      return;
    }
    LoadCurrentRecord(TTravel::kForward);
    CopyRecordOut(out);
  });
  return status;
}

int TDataCursor::GetPrior(uint8_t* out) {
  int status = 0;
  Navigate([&] {
    bool moved;
    if (position_.eof) {
      // From eof, the kept boundary record or else the last record.
      moved = LeaveCrack() || PositionLast();
    } else if (position_.bof) {
      moved = false;
    } else {
      moved = Step(TTravel::kBackward);
    }
    if (!moved) {
      // Failing leaves bof set, zeroes the caller's buffer and returns FICHA_BOF.
      position_.bof = true;
      status = FICHA_BOF;
      ClearRecordOut(out);
      return;
    }
    LoadCurrentRecord(TTravel::kBackward);
    CopyRecordOut(out);
  });
  return status;
}

int TDataCursor::GetCurrent(uint8_t* out, bool lock) {
  int status = 0;
  Navigate([&] {
    // A cursor that never stood anywhere tells an empty set by counting.
    const bool none = position_.ordinal == 0 && VisibleCount() == 0;
    // Both flags, or either crack with a cursor that never stood anywhere and no visible records,
    // give FICHA_NOCURRREC; either crack alone gives FICHA_BOF or FICHA_EOF.
    if ((position_.bof && position_.eof) || ((position_.bof || position_.eof) && none)) {
      status = FICHA_NOCURRREC;
    } else if (position_.bof) {
      status = FICHA_BOF;
    } else if (position_.eof) {
      status = FICHA_EOF;
    }
    if (status != 0) {
      ClearRecordOut(out);
      return;
    }
    if (lock) {
      const int32_t record = position_.record;
      const bool pessimistic =
          database_->Session()->LockProtocol() == TDataLockProtocol::kPessimistic;
      // Under the pessimistic protocol the lock is taken before the record is read again, so that
      // the bytes compared are the ones now locked.
      if (pessimistic) CursorLockRecord(record);
      LoadCurrentRecord(TTravel::kForward);
      // The caller's buffer holds the copy it read before; if the cursor has moved or the fresh
      // bytes differ, the record was changed by someone else.
      const bool changed =
          position_.record != record ||
          (out != nullptr && std::memcmp(out, record_buffer_.data(), data_record_size_) != 0);
      if (!exclusive_ && changed) {
        // The lock just taken is given back before raising, so that a failed call leaves no lock
        // behind.
        if (pessimistic) CursorUnlockRecord(record);
        Raise(FICHA_KEYORRECDELETED);
      }
    } else {
      LoadCurrentRecord(TTravel::kForward);
    }
    CopyRecordOut(out);
  });
  return status;
}

// ---- Sequence numbers and counts ----

int32_t TDataCursor::SequenceNumber() {
  int32_t number = 0;
  Navigate([&] {
    // A crack that keeps its boundary record still reports that record's number.
    if (position_.ordinal == 0) return;
    // In index order the number counts from the range start: with range_first_ 41 and ordinal 45
    // it is 5.
    number = InRecordOrder() ? position_.ordinal : position_.ordinal - range_first_ + 1;
  });
  return number;
}

int32_t TDataCursor::RecordNumber() {
  int32_t number = 0;
  Navigate([&] {
    // A single crack reports its boundary record; bof and eof together report 0.
    if (position_.ordinal == 0 || (position_.bof && position_.eof)) return;
    number = position_.record;
  });
  return number;
}

int32_t TDataCursor::RecordCount() {
  int32_t count = 0;
  Navigate([&] { count = VisibleCount(); });
  return count;
}

bool TDataCursor::SetToSequenceNumber(int32_t n) {
  bool reached = false;
  Navigate([&] {
    if (n < 1) {
      // Numbers below 1 put the cursor at the start and report false.
      MarkPositionNone(false);
      return;
    }
    if (InRecordOrder()) {
      EnsureSets();
      int32_t record = 0;
      int32_t counter = 0;
      // Stepping n members on from record 0 lands on the n-th visible record.
      if (!visible_set_->NextMembers(&record, n, &counter)) {
        MarkPositionNone(true);
        return;
      }
      position_ = TPosition();
      position_.record = record;
      position_.ordinal = counter;
      position_.bof = false;
    } else {
      const int64_t count =
          range_first_ == 0 || range_last_ == 0 ? 0 : int64_t{range_last_} - range_first_ + 1;
      if (n > count) {
        MarkPositionNone(true);
        return;
      }
      TEntry entry = EntryAt(int64_t{range_first_} + n - 1);
      // Settling may move to another visible entry, so whether n was reached is checked again once
      // the record is loaded.
      if (entry.ordinal == 0 || !SettleOnVisible(&entry)) {
        MarkPositionNone(false);
        position_.eof = true;
        return;
      }
      position_ = TPosition();
      TakeEntry(entry);
      position_.bof = false;
    }
    LoadCurrentRecord(TTravel::kForward);
    const int32_t now = InRecordOrder() ? position_.ordinal : position_.ordinal - range_first_ + 1;
    reached = now == n;
  });
  return reached;
}

// ---- Bookmarks ----

bool TDataCursor::GotoBookmarkInternal(const TBookmark& bookmark, bool nearest) {
  if (InRecordOrder()) {
    // A record-order bookmark must be 4 bytes and name a record other than 0.
    if (bookmark.size() != 4) return false;
    const int32_t wanted = GetI32(bookmark.data());
    if (wanted == 0) return false;
    EnsureSets();
    const int32_t slots = table_->DataFile().RecordSlotCount();
    if (slots < 1) {
      MarkPositionNone(false);
      position_.eof = true;
      return false;
    }
    // Out-of-range numbers are clamped: asking for 500 with 300 slots starts at 300.
    const int32_t record = std::clamp(wanted, 1, slots);
    position_ = TPosition();
    position_.bof = false;
    if (visible_set_->IsMember(record)) {
      position_.record = record;
      position_.ordinal = visible_set_->MembersBefore(record) + 1;
    } else {
      // A record the cursor cannot visit: the next one it can, else the end.
      int32_t next = record;
      int32_t counter = visible_set_->MembersBefore(record);
      // The counter starts at the members before the record, so the next member's ordinal comes
      // out right.
      if (visible_set_->NextMembers(&next, 1, &counter)) {
        position_.record = next;
        position_.ordinal = counter;
      } else if (!PositionLast()) {
        return false;
      } else {
        // Nothing visible lies after the record: the cursor stays on the last record, as the eof
        // crack's boundary.
        position_.eof = true;
      }
    }
    if (!position_.eof) LoadCurrentRecord(TTravel::kForward);
    // True only when the wanted record itself was reached; landing on a neighbour still moves the
    // cursor.
    return position_.record == wanted && !position_.eof;
  }
  const int key_size = ActiveKeySize();
  // An index bookmark must be exactly one key long; SearchKey lands on the first visible entry at
  // or after it, and the result tells whether its key matched.
  if (static_cast<int>(bookmark.size()) != key_size) return false;
  const bool hit = SearchKey(bookmark.data(), key_size);
  if (!position_.bof && !position_.eof) LoadCurrentRecord(TTravel::kForward);
  (void)nearest;
  return hit;
}

bool TDataCursor::GotoBookmark(const TBookmark& bookmark, bool nearest) {
  bool result = false;
  // With nearest, success is reported wherever the cursor came to stand.
  Navigate([&] { result = GotoBookmarkInternal(bookmark, nearest) || nearest; });
  return result;
}

int TDataCursor::SetToCursor(TDataCursor& other) {
  int status = FICHA_RECNOTFOUND;
  Navigate([&] {
    const int32_t record = other.CurrentRecordNumber();
    // The other cursor must be open, over the same table and on a record.
    if (!other.IsOpen() || other.Table() != table_ || record == 0) return;
    if (InRecordOrder()) {
      TBookmark bookmark(4);
      PutI32(bookmark.data(), record);
      GotoBookmarkInternal(bookmark, true);
    } else {
      std::vector<uint8_t> key(static_cast<size_t>(ActiveKeySize()));
      // The key is built from the other cursor's record buffer, so this cursor lands on the entry
      // matching that record in its own index.
      ActiveKeys().BuildKey(other.record_buffer_.data(), key.data());
      SearchKey(key.data(), ActiveKeySize());
      if (!position_.bof && !position_.eof) LoadCurrentRecord(TTravel::kForward);
    }
    // Only landing on the other cursor's record number gives status 0; anything else reports
    // FICHA_RECNOTFOUND, though the cursor has still moved.
    if (!position_.bof && !position_.eof && position_.record == record) status = 0;
  });
  return status;
}

}  // namespace ficha
