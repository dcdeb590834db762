// One user's handle on a shared file; the base of the data, index and blob
// file classes.
//
// The owner sets the name, the kind (in-memory or disk) and the exclusive and
// temporary requests, then opens or creates. A handler holds at most one
// logical handle on a file shared through FileList(); it turns the layer's
// negative results into engine errors (EFichaEngineError) that name its file.
// The destructor closes an open handle.
//
// All handles of a disk file share one file position: hold BeginAccess /
// EndAccess around every seek-then-read and seek-then-write pair.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/file/AbstractFile.h"
#include "lib/file/FileList.h"
#include "lib/file/WriteObserver.h"

namespace ficha {

class TFileHandler {
 public:
  TFileHandler();
  virtual ~TFileHandler();

  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  // Opens a handle on the file named by Name(); nothing when already open.
  // Raises 11010 when the file does not exist, else the open's error (11013
  // when it is in exclusive use, ...).
  virtual void OpenFile();
  // OpenFile without the existence test first: for a file known to have
  // been there a moment ago, whose absence the open's own error reports.
  void OpenKnownFile();

  // Closes the handle (as this class does, whatever a subclass adds) after
  // noting the file's identity; false, still open, when the file cannot
  // tell it. The descriptor of a disk file may stay idle in the file list
  // (without its sharing lock) until ReopenSameFile or CloseFile.
  // ReopenSameFile opens it again (OpenKnownFile) and tells whether it is
  // still the file noted, unchanged since.
  bool CloseNotingIdentity();
  bool ReopenSameFile();
  // After ReopenSameFile said the same file: nobody has written it since
  // this handler last called NoteContentChecked (the file vouches for it by
  // its change time), so what was checked then still holds.
  bool ReopenedUntouched() const;
  // The caller has checked what it keeps of the file against the file.
  void NoteContentChecked();
  // The three above in the order they take: ReopenSameFile; then, unless
  // ReopenedUntouched vouches for it, content_same compares what the
  // caller keeps of the file with the file. True (content noted as
  // checked) when the file and its content are the same; else the file is
  // closed.
  bool ReopenKeepingContent(const std::function<bool()>& content_same);

  // Closes the handle, if any, and an idle descriptor CloseNotingIdentity
  // left. Never raises.
  virtual void CloseFile();

  // Creates the file (emptying an existing one) and opens a handle on it.
  // An already open handle is closed first.
  virtual void CreateNewFile();

  // Deletes the named file (REQUIRES: not open through this handler).
  virtual void RemoveFile();

  // Renames the named file and takes the new name; keeps the old name when
  // the rename fails (and raises).
  virtual void RenameFile(std::string_view new_name);

  // Copies this file's whole content into a newly created file of the same
  // kind. Does nothing when no handle is open.
  virtual void CopyToFile(std::string_view destination, int step, TCopyProgress progress,
                          void* argument);

  // Overwrites this file from its first byte with the content of the named
  // file of the same kind. Does nothing when no handle is open.
  virtual void CopyFromFile(std::string_view source, int step, TCopyProgress progress,
                            void* argument);

  // Reads up to count bytes at the current position. Raises 9217 when no
  // handle is open, or when fewer bytes were read and allow_short is false;
  // with allow_short the count is returned (0 at the end, -1 after an OS
  // failure).
  virtual int64_t ReadData(void* buffer, int64_t count, bool allow_short);

  // Writes count bytes at the current position; count 0 truncates (or
  // extends) the file at the position. The observer, when set, sees the
  // change first. Raises 9218 when no handle is open or the write falls
  // short.
  virtual void WriteData(const void* buffer, int64_t count);
  // WriteData of count > 0 bytes of which only those of changed (regions
  // relative to the position, ascending) differ from what the file holds:
  // the observer sees those regions only, the file gets one write.
  void WriteDataChangedIn(const void* buffer, int64_t count,
                          const std::vector<TFileRegion>& changed);

  // Writes the file's buffers to the device. Raises 9218 on failure; nothing
  // without a handle.
  virtual void FlushData();

  // Whether the file holds writes (through any handle) that no FlushData
  // has taken to the device yet. False without a handle.
  bool HasUnsyncedWrites() const;

  // origin 0 = start, 1 = current, 2 = end. Returns the new position, 0 when
  // no handle is open. Raises 9217 for a position below 0.
  int64_t SeekTo(int origin, int64_t offset);

  // The end position; the current position is kept. 0 without a handle.
  int64_t GetFileSize();

  // Exclusive byte-range lock and unlock, tried once without waiting; true
  // on success, false on refusal or when no handle is open.
  bool LockRegion(int64_t offset, int64_t length);
  bool UnlockRegion(int64_t offset, int64_t length);
  // Releases every region this file holds that lies wholly in [first, last],
  // with one operating-system call. Returns how many were released; -1 when
  // no handle is open, the span is empty, or a held region reaches across
  // either end of it (then nothing is released).
  int64_t UnlockRegionsWithin(int64_t first, int64_t last);
  // One region over [first, last] that takes over this file's regions
  // inside it, and the way back to single bytes (see
  // TAbstractFile::LockRangeOver and UnlockRangeExcept); false when refused
  // or no handle is open.
  bool LockRegionOver(int64_t first, int64_t last);
  bool UnlockRegionExcept(int64_t offset, int64_t length, const std::vector<int64_t>& kept);

  // The open file's identity (TAbstractFile::Identity); false without a
  // handle or when the file cannot tell.
  bool FileIdentity(TFileIdentity* identity) const;

  // Enter and leave the shared file's lock; nothing without a handle.
  void BeginAccess();
  void EndAccess();

  // Whether the named file of this handler's kind exists.
  bool FileExists() const;

  // The observer of this handler's writes (not owned; nullptr: none).
  void SetWriteObserver(TWriteObserver* observer) { observer_ = observer; }
  TWriteObserver* WriteObserver() const { return observer_; }

  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) {
    if (left_idle_ && name != name_) DropIdle();
    name_ = std::string(name);
  }
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool in_memory) { in_memory_ = in_memory; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool temporary) { temporary_ = temporary; }
  bool ReadOnly() const { return read_only_; }
  bool ReadOnlyAttribute() const { return read_only_attribute_; }
  bool IsOpen() const { return open_; }
  int32_t HandleId() const { return handle_id_; }
  // The shared file while open (owned by the file list), else nullptr.
  TAbstractFile* File() const { return file_; }

 protected:
  // Raises code (given negated or not) naming this file, with the layer's
  // last OS error as the OS error code.
  [[noreturn]] void Raise(int code) const;

  bool in_memory_ = false;
  TAbstractFile* file_ = nullptr;
  std::string name_;
  int32_t handle_id_ = 0;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool read_only_attribute_ = false;
  bool open_ = false;
  bool temporary_ = false;
  TWriteObserver* observer_ = nullptr;

 private:
  // Writes count bytes at the position after telling the observer, when
  // set, of the changed regions (relative to the position).
  void WriteNotifying(const void* buffer, int64_t count, std::span<const TFileRegion> changed);
  void DropIdle();

  TFileIdentity noted_identity_;  // see CloseNotingIdentity
  uint64_t checked_look_ = 0;     // see NoteContentChecked (0: none)
  bool left_idle_ = false;        // the list may keep an idle descriptor of name_
};

// Holds a handler's shared-file lock (BeginAccess) for the guard's lifetime,
// so a seek and the read or write that follows stay together and the lock is
// left also when they raise.
class TFileAccess {
 public:
  explicit TFileAccess(TFileHandler& file) : file_(file) { file_.BeginAccess(); }
  ~TFileAccess() { file_.EndAccess(); }
  TFileAccess(const TFileAccess&) = delete;
  TFileAccess& operator=(const TFileAccess&) = delete;

 private:
  TFileHandler& file_;
};

}  // namespace ficha
