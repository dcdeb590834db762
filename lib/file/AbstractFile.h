// A file shared by every user of one name within the process.
//
// TFileList keeps one TAbstractFile per (name, kind); each user holds a
// logical handle on it (ids 1, 2, ... never reused while the object lives),
// and each handle has its own position for in-memory files. Disk files share
// one file position among all handles, as the operating system does, which is
// why callers bracket seek-then-transfer pairs with Enter/Leave
// (TFileHandler::BeginAccess/EndAccess).
//
// Byte-range locks are exclusive and never wait. The file keeps the ranges it
// holds in its lock entries, sorted by first byte so that a process holding
// many record locks tests a new one in logarithmic time: a request overlapping
// a held range fails, even from the same handle. Disk files also lock the
// range at the operating-system level so that other processes are kept out.
//
// Every operation enters the file's recursive lock for its whole duration.
// Results: 0 (or a handle id, a count, a position) on success, a negated
// engine code on failure, unless stated otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ficha {

// See TAbstractFile::Identity.
struct TFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t change_seconds = 0;
  int64_t change_nanoseconds = 0;
  bool operator==(const TFileIdentity&) const = default;
};

class TAbstractFile {
 public:
  struct HandleEntry {
    int32_t id;
    int64_t position;
  };
  struct LockEntry {
    int64_t first;  // first locked byte
    int64_t last;   // first + length - 1
    int64_t length;
    int32_t handle;  // the handle that took it
  };

  TAbstractFile(std::string_view name, bool exclusive, bool temporary);
  virtual ~TAbstractFile();

  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // True for TMemoryFile.
  virtual bool InMemory() const = 0;

  // Size in bytes (negated code when a disk file cannot tell).
  virtual int64_t Size();

  // Empties the file (creating it on disk) and opens a handle at position 0.
  // Returns the handle id.
  virtual int32_t Create();

  // Opens a new logical handle at position 0 and returns its id. A disk file
  // without handles first opens the operating-system file (see TPhysicalFile).
  virtual int32_t Open();

  // Closes the handle; unknown ids are ignored and leave the open count as
  // it is.
  virtual void Close(int32_t id);

  // Closes the handle like Close; when it was the last one, a disk file may
  // keep its descriptor idle instead of closing it (see TPhysicalFile) and
  // returns true. The next Open takes the idle descriptor up again.
  virtual bool CloseKeepingIdle(int32_t id) {
    Close(id);
    return false;
  }
  // Whether the file has no handles and keeps an idle descriptor.
  virtual bool Idle() const { return false; }

  // Renames the file; an in-memory file only takes the new name.
  virtual int Rename(std::string_view new_name);

  // Deletes the file's content (disk: removes it from the directory). Does
  // nothing for in-memory files; TFileList discards the object.
  virtual int Delete();

  // Reads up to count bytes at the handle's position into buffer and advances
  // the position; returns the number read, or -1 on an operating-system
  // failure or an unknown handle.
  virtual int64_t Read(int32_t id, void* buffer, int64_t count);

  // Writes count bytes at the handle's position and advances it; count 0 sets
  // the end of file at the position (truncate or extend). Returns the number
  // written (0 for a truncation), or -1 on failure.
  virtual int64_t Write(int32_t id, const void* buffer, int64_t count);

  // Has the operating system write its buffers to the device.
  virtual int Flush();

  // What tells this file's content apart from any other state of it: device,
  // inode, size and change time of a disk file (the change time moves with
  // every write, by any process). False when the file cannot tell (in-memory
  // files, failure).
  virtual bool Identity(TFileIdentity* /*identity*/) { return false; }
  // The identity the open of the file saw, while this process has not
  // written it since: a later identity equal to it means nobody changed the
  // file meanwhile, and one that differs means somebody did. Spares a look
  // at the file when a reader lets it go. False when there is none (written
  // since, or a file that cannot tell).
  virtual bool IdentityIfUnwritten(TFileIdentity* /*identity*/) { return false; }
  // Looks at a disk file that can vouch for its content are numbered, each
  // number once in the process. TrustedLook: the number of the last such
  // look while the file has not been written since by any process as far
  // as this one knows, else 0. UntouchedLook: that number when the last
  // open of the file took it up without anyone having written it since
  // that look, else 0; content checked after that look is still current.
  virtual uint64_t TrustedLook() const { return 0; }
  virtual uint64_t UntouchedLook() const { return 0; }

  // Whether anything was written (or the end of file moved) since the last
  // successful Flush; always false for files that never reach a device.
  virtual bool HasUnsyncedWrites() const { return false; }

  // Moves the handle's position: origin 0 from the start, 1 from the current
  // position, 2 from the end. Returns the new position, or -1 for an unknown
  // handle or a position that would fall below 0.
  virtual int64_t Seek(int32_t id, int origin, int64_t offset);

  // Exclusive, non-waiting lock of [offset, offset + length - 1]; true when
  // granted. Fails for an unknown handle, a length below 1, or an overlap
  // with any range already held in this process (or, for disk files, in
  // another process).
  virtual bool LockRange(int32_t id, int64_t offset, int64_t length);

  // Releases the range whose first byte and length equal the arguments
  // exactly; false when there is none.
  virtual bool UnlockRange(int32_t id, int64_t offset, int64_t length);

  // Releases every range this handle holds lying wholly in [first, last] at
  // once (disk files: one operating-system call, however many ranges, plus
  // one per range of another handle inside the span, which stays held).
  // Returns the number of ranges released, or -1 for an unknown handle, an
  // empty span or a held range that reaches across either end of the span
  // (then nothing is released).
  virtual int64_t UnlockRangesWithin(int32_t id, int64_t first, int64_t last);

  // Locks [first, last] as one range that takes over the ranges this handle
  // holds wholly inside it (disk files: one operating-system call, and no
  // moment in which those bytes are free). False, with nothing changed, when
  // a range of another handle lies inside, a held range reaches across
  // either end, or (disk files) another process holds a byte of the span.
  virtual bool LockRangeOver(int32_t id, int64_t first, int64_t last);

  // Releases the held range that starts at offset with length, except the
  // single bytes of kept (ascending, inside the range), which stay held by
  // this handle as ranges of their own without a moment in which they are
  // free. False, with nothing changed, when there is no such range.
  virtual bool UnlockRangeExcept(int32_t id, int64_t offset, int64_t length,
                                 const std::vector<int64_t>& kept);

  // The file's recursive lock, for callers spanning several operations.
  void Enter() { lock_.lock(); }
  void Leave() { lock_.unlock(); }

  // The name as given (full path for disk files), never cut short: a
  // shortened path would name another file.
  const std::string& Name() const { return name_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return read_only_; }
  bool ReadOnlyAttribute() const { return read_only_attribute_; }
  bool Temporary() const { return temporary_; }
  uint16_t OpenCount() const { return open_count_; }

  // Flags TFileList sets before it (re)creates or opens a file without
  // handles.
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  void SetTemporary(bool temporary) { temporary_ = temporary; }

 protected:
  // Index of handle id in the handle entries; -1 when no handle is open or
  // the id is unknown. REQUIRES: lock_ held (every read, write, seek and
  // lock call checks its handle under the lock it holds already).
  int FindHandle(int32_t id) const;
  // Adds a handle entry with the next id at position 0 and returns the id.
  int32_t AddHandle();
  // Position of handle entry index i (REQUIRES: 0 <= i < handle count).
  int64_t& PositionAt(int i) { return handles_[i].position; }
  // True when [first, last] overlaps a held range.
  bool Overlaps(int64_t first, int64_t last) const;
  void AddLockEntry(int32_t id, int64_t offset, int64_t length);
  // Removes the exactly matching entry; false when there is none.
  bool RemoveLockEntry(int64_t offset, int64_t length);
  // Removes handle id's entries lying wholly in [first, last] and returns
  // their count; -1 (removing nothing) when an entry reaches across either
  // end. When kept is given it receives the entries of other handles inside
  // the span, in order.
  int64_t RemoveLockEntriesWithin(int32_t id, int64_t first, int64_t last,
                                  std::vector<LockEntry>* kept);
  // Whether LockRangeOver may take [first, last] as far as this process's
  // entries go.
  bool CanTakeOver(int32_t id, int64_t first, int64_t last) const;
  // Replaces the entries inside [first, last] by one for the whole span.
  void TakeOverEntries(int32_t id, int64_t first, int64_t last);
  // Replaces the exactly matching entry by one-byte entries for kept; false
  // when there is none or a kept byte lies outside it.
  bool SplitLockEntry(int32_t id, int64_t offset, int64_t length, const std::vector<int64_t>& kept);

  mutable std::recursive_mutex lock_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool read_only_attribute_ = false;
  bool temporary_ = false;
  std::string name_;
  int64_t size_ = 0;                    // in-memory files only
  std::map<int64_t, LockEntry> locks_;  // by first byte; never overlapping
  uint16_t open_count_ = 0;
  std::vector<HandleEntry> handles_;
  int32_t last_handle_id_ = 0;
};

}  // namespace ficha
