// A disk file, opened once per process whatever the number of its users.
//
// Sharing with other processes: a shared open takes flock(LOCK_SH), an
// exclusive open or a create flock(LOCK_EX), both without waiting, on the
// one descriptor of the process; a refusal is 11013 (access denied). All
// handles share one file position. Byte-range locks are open-file-description
// locks (F_OFD_SETLK, F_WRLCK), which conflict between processes, plus the
// file's lock entries, which make overlapping locks fail within the process
// too. A temporary file that was opened (not created) is removed at its last
// close; one that was created is left for its owner to delete.
//
// Idle descriptor: a last close that asks for it (CloseKeepingIdle) gives up
// the sharing lock but keeps the descriptor, so that the next open of the
// same file costs a lock and a look at the path, not an open. Without the
// sharing lock an idle descriptor does not stand in the way of another
// process's exclusive open. The next open takes it up only when the name
// still leads to that very file with the same read-only attribute, else it
// closes it and opens afresh.
//
// That look at the name is a path lookup, unless the file's change time
// answers it: renaming, linking, unlinking the file and changing its
// attributes all set the change time, so while it is the one of the last
// look that found the name leading to the file, the name still does. Only
// on local file systems known to keep that rule, for a name that is not a
// symbolic link, and only a change time from before the clock tick of that
// look (a change in the same tick could leave the time as it was). Not
// noticed that way: the directory itself moved away with the file and
// another put in its place.
//
// A take-up by the change time also tells that nobody wrote the file since
// that last check (every write sets the change time too; a program writing
// through a shared memory mapping could change a page again without it, and
// no program of the table protocol writes so): UntouchedLook numbers the
// check, so that a user that has checked the content since can skip
// checking it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/file/AbstractFile.h"

struct stat;

namespace ficha {

class TPhysicalFile : public TAbstractFile {
 public:
  TPhysicalFile(std::string_view name, bool exclusive, bool temporary);
  ~TPhysicalFile() override;  // closes the descriptor if still open

  bool InMemory() const override { return false; }
  int64_t Size() override;
  int32_t Create() override;
  // Without handles yet: opens read-write, retries read-only once when that
  // is refused, reads the read-only attribute (owner write bit) from the
  // open file and opens read-only when it is set, then takes the sharing
  // lock. Fails with the mapped OS error (a directory: access denied).
  int32_t Open() override;
  void Close(int32_t id) override;
  // Keeps the descriptor idle when no range lock is held and the file is
  // not to be deleted at its close.
  bool CloseKeepingIdle(int32_t id) override;
  bool Idle() const override { return idle_; }
  int Rename(std::string_view new_name) override;
  int Delete() override;
  int64_t Read(int32_t id, void* buffer, int64_t count) override;
  int64_t Write(int32_t id, const void* buffer, int64_t count) override;
  int Flush() override;
  bool HasUnsyncedWrites() const override { return unsynced_; }
  bool Identity(TFileIdentity* identity) override;
  bool IdentityIfUnwritten(TFileIdentity* identity) override;
  uint64_t TrustedLook() const override;
  uint64_t UntouchedLook() const override;
  int64_t Seek(int32_t id, int origin, int64_t offset) override;
  bool LockRange(int32_t id, int64_t offset, int64_t length) override;
  bool UnlockRange(int32_t id, int64_t offset, int64_t length) override;
  int64_t UnlockRangesWithin(int32_t id, int64_t first, int64_t last) override;
  bool LockRangeOver(int32_t id, int64_t first, int64_t last) override;
  bool UnlockRangeExcept(int32_t id, int64_t offset, int64_t length,
                         const std::vector<int64_t>& kept) override;

  // The operating-system descriptor; 0 when not open at that level.
  int Descriptor() const { return fd_ < 0 ? 0 : fd_; }

  // Operating-system operations on a file that is not in the list. Both fail
  // with -11013 while another process has the file open (tables in use must
  // not vanish under their other users), and a rename never
  // replaces an existing file (-11047, OS error EEXIST).
  static int RenameOnDisk(std::string_view name, std::string_view new_name);
  static int DeleteOnDisk(std::string_view name);
  // A second name for an existing file (a hard link); fails where the file
  // system has none, and when new_name exists (-11047, OS error EEXIST).
  static int LinkOnDisk(std::string_view name, std::string_view new_name);

 private:
  // Opens path as Open describes, setting read_only_, read_only_attribute_
  // and unwritten_identity_; the descriptor, or -errno.
  int OpenWithAttribute(const std::string& path);
  // Takes the idle descriptor up for an open; false (the descriptor closed)
  // when it no longer serves, *result the open's outcome otherwise.
  bool TakeUpIdle(int32_t* result);
  // The look st found the name leading to fd_'s file: notes its change
  // time for the next take-up when it can answer for the name.
  void NoteNameLook(const struct stat& st);
  // fd_'s file is, by its change time, still the one the name leads to.
  bool NameStillLeadsHere(struct stat* st) const;
  void CloseDescriptor();

  int fd_ = -1;
  bool idle_ = false;    // fd_ kept without handles and without sharing lock
  uint64_t device_ = 0;  // the file fd_ was opened on (0: not known)
  uint64_t inode_ = 0;
  int64_t position_ = 0;  // the one file position shared by all handles
  bool delete_on_close_ = false;
  bool unsynced_ = false;  // written since the last successful Flush
  std::string os_path_;    // resolved path the descriptor was opened with
  // fd_'s file system sets the change time as NoteNameLook relies on
  // (unknown until a look needs it).
  std::optional<bool> change_time_follows_name_;
  // The change time noted by NoteNameLook, until this process writes or
  // renames the file or closes the descriptor.
  std::optional<std::pair<int64_t, int64_t>> named_change_;
  // The number of the look that noted named_change_ (0: none).
  uint64_t named_look_ = 0;
  // The last open took the idle descriptor up by the change time: nobody
  // wrote the file since look named_look_. Until this process writes.
  bool untouched_since_look_ = false;
  // The identity read when the descriptor was opened or taken up, until
  // this process writes or renames the file or closes the descriptor.
  std::optional<TFileIdentity> unwritten_identity_;
  // No handle has asked for the identity since that look (a second handle
  // opening counts as asking): the next Identity takes the look.
  bool open_look_unasked_ = false;
};

}  // namespace ficha
