/*
 * Keeps the per-process state of one shared file: the logical handles with their positions, and
 * the byte ranges locked through them. Handle ids come from a counter and sit in a small vector
 * searched in order. Locks sit in a map keyed by first byte whose entries never overlap, so the
 * only neighbours that matter are found with lower_bound and upper_bound. Each public method takes
 * the recursive mutex and checks the handle with FindHandle before calling the protected helpers,
 * which assume the mutex is held. The base holds no content of its own: reads and writes fail,
 * while delete and flush succeed without doing anything.
 */
#include "lib/file/AbstractFile.h"

#include <algorithm>
#include <iterator>

#include "common/ErrorCodes.h"

namespace ficha {

TAbstractFile::TAbstractFile(std::string_view name, bool exclusive, bool temporary)
    : exclusive_(exclusive), temporary_(temporary), name_(name) {}

TAbstractFile::~TAbstractFile() = default;

int TAbstractFile::FindHandle(int32_t id) const {
  if (open_count_ == 0) return -1;
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

int64_t TAbstractFile::Size() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return size_;
}

int32_t TAbstractFile::Create() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  size_ = 0;
  return AddHandle();
}

int32_t TAbstractFile::Open() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return AddHandle();
}

int32_t TAbstractFile::AddHandle() {
  ++open_count_;
  // Pre-increment makes the first id 1 and each later one new, so 0 never names a handle.
  handles_.push_back(HandleEntry{++last_handle_id_, 0});
  return last_handle_id_;
}

void TAbstractFile::Close(int32_t id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // An id this file never gave out closes nothing: counting it would close
  // the file under the users of its real handles.
  int i = FindHandle(id);
  if (i < 0) return;
  handles_.erase(handles_.begin() + i);
  --open_count_;
  // Ranges a process forgets to unlock die with its last handle, as the
  // operating system drops them when the file is closed.
  if (open_count_ == 0) locks_.clear();
}

int TAbstractFile::Rename(std::string_view new_name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  name_ = std::string(new_name);
  return 0;
}

int TAbstractFile::Delete() { return 0; }

// The base holds no content, so reads and writes through it fail with -1.
int64_t TAbstractFile::Read(int32_t, void*, int64_t) { return -1; }

int64_t TAbstractFile::Write(int32_t, const void*, int64_t) { return -1; }

int TAbstractFile::Flush() { return 0; }

int64_t TAbstractFile::Seek(int32_t id, int origin, int64_t offset) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  int i = FindHandle(id);
  if (i < 0) return -1;
  // A reference, but the new position is stored only after the target passes the check below.
  // Example: at position 100, Seek(id, 1, -150) aims at -50, returns -1 and keeps 100.
  int64_t& p = PositionAt(i);
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = p + offset;
      break;
    case 2:
      // Size() takes the recursive mutex again, which this thread already holds, and is the
      // derived file's size when overridden.
      target = Size() + offset;
      break;
    default:
      return -1;
  }
  if (target < 0) return -1;
  p = target;
  return p;
}

bool TAbstractFile::Overlaps(int64_t first, int64_t last) const {
  // Held ranges never overlap one another, so only the last one starting at
  // or before `last` can reach into [first, last].
  auto it = locks_.upper_bound(last);
  // Example: with [10,19] and [30,39] held, a request for [15,25] gets 30 from upper_bound(25);
  // stepping back gives [10,19], and 19 >= 15 reports an overlap.
  if (it == locks_.begin()) return false;
  --it;
  return it->second.last >= first;
}

void TAbstractFile::AddLockEntry(int32_t id, int64_t offset, int64_t length) {
  // emplace leaves an existing entry with the same first byte in place, so callers rule out
  // overlaps before adding.
  locks_.emplace(offset, LockEntry{offset, offset + length - 1, length, id});
}

bool TAbstractFile::RemoveLockEntry(int64_t offset, int64_t length) {
  auto it = locks_.find(offset);
  // The length must match too: unlocking [10,14] does not release a held [10,19].
  if (it == locks_.end() || it->second.length != length) return false;
  locks_.erase(it);
  return true;
}

int64_t TAbstractFile::RemoveLockEntriesWithin(int32_t id, int64_t first, int64_t last,
                                               std::vector<LockEntry>* kept) {
  auto begin = locks_.lower_bound(first);
  // Both straddle checks run before any erase, so -1 leaves every entry in place. Only the entry
  // just before begin can start before first and still reach it. Example: with [5,9] held and span
  // [7,20], 9 >= 7 gives -1.
  if (begin != locks_.begin() && std::prev(begin)->second.last >= first) return -1;
  auto end = locks_.upper_bound(last);
  if (end != locks_.begin() && std::prev(end)->second.last > last) return -1;
  int64_t count = 0;
  for (auto it = begin; it != end;) {
    if (it->second.handle == id) {
      it = locks_.erase(it);
      ++count;
    } else {
      if (kept != nullptr) kept->push_back(it->second);
      ++it;
    }
  }
  return count;
}

bool TAbstractFile::CanTakeOver(int32_t id, int64_t first, int64_t last) const {
  // last == INT64_MAX is refused so that last - first + 1 in TakeOverEntries cannot overflow.
  if (first < 0 || last < first || last == INT64_MAX) return false;
  auto begin = locks_.lower_bound(first);
  if (begin != locks_.begin() && std::prev(begin)->second.last >= first) return false;
  auto end = locks_.upper_bound(last);
  if (end != locks_.begin() && std::prev(end)->second.last > last) return false;
  for (auto it = begin; it != end; ++it) {
    if (it->second.handle != id) return false;
  }
  return true;
}

void TAbstractFile::TakeOverEntries(int32_t id, int64_t first, int64_t last) {
  // Valid only after CanTakeOver has confirmed that every entry in the span is this handle's and
  // none straddles. Example: held [10,10] and [12,12] with span [10,15] become one entry [10,15]
  // of length 6.
  locks_.erase(locks_.lower_bound(first), locks_.upper_bound(last));
  AddLockEntry(id, first, last - first + 1);
}

bool TAbstractFile::SplitLockEntry(int32_t id, int64_t offset, int64_t length,
                                   const std::vector<int64_t>& kept) {
  auto it = locks_.find(offset);
  if (it == locks_.end() || it->second.length != length || it->second.handle != id) return false;
  const int64_t last = it->second.last;
  // Every kept byte is checked before the erase, so a failure changes nothing; a byte listed twice
  // yields one entry, since emplace skips the repeated key.
  for (int64_t byte : kept) {
    if (byte < offset || byte > last) return false;
  }
  locks_.erase(it);
  for (int64_t byte : kept) AddLockEntry(id, byte, 1);
  return true;
}

bool TAbstractFile::LockRangeOver(int32_t id, int64_t first, int64_t last) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0 || !CanTakeOver(id, first, last)) return false;
  TakeOverEntries(id, first, last);
  return true;
}

bool TAbstractFile::UnlockRangeExcept(int32_t id, int64_t offset, int64_t length,
                                      const std::vector<int64_t>& kept) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0) return false;
  return SplitLockEntry(id, offset, length, kept);
}

bool TAbstractFile::LockRange(int32_t id, int64_t offset, int64_t length) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // offset > INT64_MAX - length keeps offset + length - 1 from overflowing.
  if (FindHandle(id) < 0 || length < 1 || offset < 0 || offset > INT64_MAX - length) return false;
  if (Overlaps(offset, offset + length - 1)) return false;
  AddLockEntry(id, offset, length);
  return true;
}

bool TAbstractFile::UnlockRange(int32_t id, int64_t offset, int64_t length) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0) return false;
  return RemoveLockEntry(offset, length);
}

int64_t TAbstractFile::UnlockRangesWithin(int32_t id, int64_t first, int64_t last) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0 || first < 0 || last < first) return -1;
  return RemoveLockEntriesWithin(id, first, last, nullptr);
}

}  // namespace ficha
