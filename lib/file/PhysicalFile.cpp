#include "lib/file/PhysicalFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "common/ErrorCodes.h"
#include "lib/file/DiskEvents.h"
#include "lib/file/OsError.h"
#include "lib/file/OsPath.h"

namespace ficha {

namespace {

TFileIdentity IdentityOf(const struct stat& st) {
  TFileIdentity identity;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<int64_t>(st.st_size);
  identity.change_seconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  identity.change_nanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
  return identity;
}

// The file fd was opened on by path lies on a local file system that sets
// a file's change time whenever it is renamed, linked or unlinked, as well
// as when its attributes change, and path names it directly (a symbolic
// link may be pointed elsewhere without a change to the file).
bool ChangeTimeFollowsName(int fd, const std::string& path) {
  constexpr int64_t kExt = 0xEF53;
  constexpr int64_t kXfs = 0x58465342;
  constexpr int64_t kBtrfs = 0x9123683E;
  constexpr int64_t kTmpfs = 0x01021994;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  const int64_t type = static_cast<int64_t>(fs.f_type);
  if (type != kExt && type != kXfs && type != kBtrfs && type != kTmpfs) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int OpenDescriptor(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int Flock(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Takes the sharing lock without waiting; on refusal closes fd and returns the
// mapped error (access denied).
int TakeSharing(int fd, bool exclusive) {
  if (Flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
  int err = errno;
  ::close(fd);
  return FailWithOsError(err == EWOULDBLOCK ? EACCES : err);
}

// -11013 when another process holds the file open (its sharing lock), else 0.
// Files we cannot open for the test are left to the operation itself.
int CheckNotInUse(const std::string& path) {
  int fd = OpenDescriptor(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return 0;
  int r = Flock(fd, LOCK_EX | LOCK_NB);
  ::close(fd);
  return r == 0 ? 0 : FailWithOsError(EACCES);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool ValidRange(int64_t offset, int64_t length) {
  return length >= 1 && offset >= 0 && offset <= INT64_MAX - length;
}

int SetRangeLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  int r;
  do {
    r = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

TPhysicalFile::TPhysicalFile(std::string_view name, bool exclusive, bool temporary)
    : TAbstractFile(name, exclusive, temporary) {}

TPhysicalFile::~TPhysicalFile() { CloseDescriptor(); }

int64_t TPhysicalFile::Size() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (fd_ < 0) return FailWithOsError(EBADF);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return FailWithOsError(errno);
  return st.st_size;
}

int32_t TPhysicalFile::Create() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CloseDescriptor();
  os_path_ = ResolveOsPath(name_);
  // Truncate only once no other process can be using the file.
  int fd = OpenDescriptor(os_path_, O_RDWR | O_CREAT);
  if (fd < 0) return FailWithOsError(errno);
  if (int r = TakeSharing(fd, true); r < 0) return r;
  if (::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return FailWithOsError(err);
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  // Known at the first look that needs it: most created files (journals)
  // are never taken up again.
  change_time_follows_name_.reset();
  position_ = 0;
  read_only_ = false;
  read_only_attribute_ = false;
  delete_on_close_ = false;  // a created temporary file is deleted by its owner
  return AddHandle();
}

int TPhysicalFile::OpenWithAttribute(const std::string& path) {
  int fd = OpenDescriptor(path, O_RDWR);
  read_only_ = false;
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = OpenDescriptor(path, O_RDONLY);
    read_only_ = true;
  }
  if (fd < 0) return errno == EISDIR ? -EACCES : -errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return -err;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -EACCES;
  }
  unwritten_identity_ = IdentityOf(st);
  open_look_unasked_ = true;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  change_time_follows_name_ = ChangeTimeFollowsName(fd, path);
  NoteNameLook(st);
  // The owner's write bit stands for the read-only attribute; root could
  // write anyway, so the bit is checked rather than the open's success.
  if ((st.st_mode & S_IWUSR) == 0) {
    read_only_attribute_ = true;
    if (!read_only_) {
      ::close(fd);
      fd = OpenDescriptor(path, O_RDONLY);
      if (fd < 0) return -errno;
      read_only_ = true;
    }
  }
  return fd;
}

bool TPhysicalFile::TakeUpIdle(int32_t* result) {
  idle_ = false;
  // The lock first, then the look: the file the name leads to once the
  // lock is held is the one to compare with.
  if (Flock(fd_, (exclusive_ ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    CloseDescriptor();
    return false;
  }
  struct stat named;
  const bool untouched = NameStillLeadsHere(&named);
  if (!untouched &&
      (::stat(os_path_.c_str(), &named) != 0 || named.st_dev != device_ || named.st_ino != inode_ ||
       ((named.st_mode & S_IWUSR) == 0) != read_only_attribute_)) {
    CloseDescriptor();
    return false;
  }
  if (!untouched) NoteNameLook(named);
  untouched_since_look_ = untouched;
  unwritten_identity_ = IdentityOf(named);
  open_look_unasked_ = true;
  position_ = 0;
  delete_on_close_ = temporary_;
  *result = AddHandle();
  return true;
}

void TPhysicalFile::NoteNameLook(const struct stat& st) {
  static std::atomic<uint64_t> looks{0};
  named_change_.reset();
  named_look_ = 0;
  if (!change_time_follows_name_) change_time_follows_name_ = ChangeTimeFollowsName(fd_, os_path_);
  if (!*change_time_follows_name_) return;
  // The clock the kernel stamps changes with: a change time from an
  // earlier tick differs from that of any change to come.
  decltype(st.st_ctim) now;  // a clock reading in the change time's form
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return;
  const bool before_this_tick =
      st.st_ctim.tv_sec < now.tv_sec ||
      (st.st_ctim.tv_sec == now.tv_sec && st.st_ctim.tv_nsec < now.tv_nsec);
  if (!before_this_tick) return;
  named_change_.emplace(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  named_look_ = ++looks;
}

uint64_t TPhysicalFile::TrustedLook() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return named_change_ ? named_look_ : 0;
}

uint64_t TPhysicalFile::UntouchedLook() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return named_change_ && untouched_since_look_ ? named_look_ : 0;
}

bool TPhysicalFile::NameStillLeadsHere(struct stat* st) const {
  if (!named_change_) return false;
  if (::fstat(fd_, st) != 0 || st->st_nlink == 0) return false;
  return named_change_->first == st->st_ctim.tv_sec && named_change_->second == st->st_ctim.tv_nsec;
}

int32_t TPhysicalFile::Open() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Only a take-up looks at the file: another open of it says nothing of
  // writes since.
  untouched_since_look_ = false;
  if (open_count_ > 0 && fd_ >= 0) {
    open_look_unasked_ = false;
    return AddHandle();
  }
  if (idle_) {
    int32_t id = 0;
    if (TakeUpIdle(&id)) return id;
  }
  read_only_attribute_ = false;
  // The name is tried as it is written first: resolving it (letter case)
  // would give that very path whenever it exists. The file's attributes are
  // read from the open descriptor, which leaves no gap between look and open.
  os_path_ = ToOsPath(name_);
  int fd = OpenWithAttribute(os_path_);
  if (fd == -ENOENT || fd == -ENOTDIR) {
    os_path_ = ResolveOsPath(name_);
    fd = OpenWithAttribute(os_path_);
  }
  if (fd < 0) return FailWithOsError(-fd);
  if (int r = TakeSharing(fd, exclusive_); r < 0) {
    unwritten_identity_.reset();
    return r;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  position_ = 0;
  delete_on_close_ = temporary_;
  return AddHandle();
}

void TPhysicalFile::Close(int32_t id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TAbstractFile::Close(id);
  if (open_count_ == 0) CloseDescriptor();
}

bool TPhysicalFile::CloseKeepingIdle(int32_t id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TAbstractFile::Close(id);
  if (open_count_ > 0) return false;
  if (fd_ < 0 || inode_ == 0 || !locks_.empty() || delete_on_close_ || temporary_ ||
      Flock(fd_, LOCK_UN) != 0) {
    CloseDescriptor();
    return false;
  }
  idle_ = true;
  return true;
}

void TPhysicalFile::CloseDescriptor() {
  if (fd_ < 0) return;
  // Delete-on-close: the file goes once no process has it open any more; when
  // another process still shares it, its last close removes it.
  if (delete_on_close_ && Flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(os_path_.c_str());
  ::close(fd_);  // also drops the range locks and the sharing lock
  fd_ = -1;
  idle_ = false;
  device_ = 0;
  inode_ = 0;
  unwritten_identity_.reset();
  named_change_.reset();
  untouched_since_look_ = false;
  locks_.clear();
  delete_on_close_ = false;
}

int TPhysicalFile::Rename(std::string_view new_name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  unwritten_identity_.reset();
  named_change_.reset();
  untouched_since_look_ = false;
  if (int r = RenameOnDisk(name_, new_name); r < 0) return r;
  name_ = std::string(new_name);
  return 0;
}

int TPhysicalFile::Delete() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (fd_ >= 0) return FailWithOsError(EACCES);
  return DeleteOnDisk(name_);
}

int TPhysicalFile::RenameOnDisk(std::string_view name, std::string_view new_name) {
  std::string from = ResolveOsPath(name);
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return FailWithOsError(errno);
  // The target directory as it exists, the target name as written (a rename
  // may change only the case of a name).
  std::string target = ToOsPath(new_name);
  size_t cut = target.find_last_of('/');
  if (cut != std::string::npos) {
    target = ResolveOsPath(target.substr(0, cut + 1)) + target.substr(cut + 1);
  }
  if (target == from) return 0;
  std::string existing = ResolveOsPath(new_name);
  struct stat se;
  if (::stat(existing.c_str(), &se) == 0 && !SameFile(existing, from)) {
    return FailWithOsError(EEXIST);
  }
  if (int r = CheckNotInUse(from); r < 0) return r;
  int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(),
                      existing == from ? 0 : RENAME_NOREPLACE);
  if (r != 0) return FailWithOsError(errno);
  return 0;
}

int TPhysicalFile::DeleteOnDisk(std::string_view name) {
  std::string path = ResolveOsPath(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FailWithOsError(errno);
  if (!S_ISREG(st.st_mode)) return FailWithOsError(EACCES);
  if (int r = CheckNotInUse(path); r < 0) return r;
  if (::unlink(path.c_str()) != 0) return FailWithOsError(errno);
  return 0;
}

int TPhysicalFile::LinkOnDisk(std::string_view name, std::string_view new_name) {
  std::string from = ResolveOsPath(name);
  std::string target = ToOsPath(new_name);
  size_t cut = target.find_last_of('/');
  if (cut != std::string::npos) {
    target = ResolveOsPath(target.substr(0, cut + 1)) + target.substr(cut + 1);
  }
  if (::link(from.c_str(), target.c_str()) != 0) return FailWithOsError(errno);
  return 0;
}

int64_t TPhysicalFile::Read(int32_t id, void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0 || fd_ < 0 || count < 0) {
    SetLastFileOsError(EBADF);
    return -1;
  }
  char* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), position_ + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastFileOsError(errno);
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

int64_t TPhysicalFile::Write(int32_t id, const void* buffer, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0 || fd_ < 0 || count < 0) {
    SetLastFileOsError(EBADF);
    return -1;
  }
  // Set before the write: a write that fails half-way may still have
  // changed the file.
  unsynced_ = true;
  unwritten_identity_.reset();
  named_change_.reset();
  untouched_since_look_ = false;
  TDiskEventHook* hook = DiskEventHook();
  if (hook != nullptr) hook->BeforeWrite(fd_, position_, count);
  if (count == 0) {
    if (::ftruncate(fd_, position_) != 0) {
      SetLastFileOsError(errno);
      return -1;
    }
    if (hook != nullptr) hook->AfterWrite(fd_);
    return 0;
  }
  const char* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(count - done), position_ + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastFileOsError(errno);
      position_ += done;
      return -1;
    }
    done += n;
  }
  position_ += done;
  if (hook != nullptr) hook->AfterWrite(fd_);
  return done;
}

int TPhysicalFile::Flush() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (fd_ < 0) return FailWithOsError(EBADF);
  if (::fdatasync(fd_) != 0) return FailWithOsError(errno);
  unsynced_ = false;
  if (TDiskEventHook* hook = DiskEventHook()) hook->AfterFlush(fd_);
  return 0;
}

int64_t TPhysicalFile::Seek(int32_t id, int origin, int64_t offset) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0 || fd_ < 0) {
    SetLastFileOsError(EBADF);
    return -1;
  }
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = position_ + offset;
      break;
    case 2: {
      int64_t size = Size();
      if (size < 0) return -1;
      target = size + offset;
      break;
    }
    default:
      SetLastFileOsError(EINVAL);
      return -1;
  }
  if (target < 0) {
    SetLastFileOsError(EINVAL);
    return -1;
  }
  position_ = target;
  return position_;
}

bool TPhysicalFile::LockRange(int32_t id, int64_t offset, int64_t length) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0 || fd_ < 0 || !ValidRange(offset, length)) return false;
  if (Overlaps(offset, offset + length - 1)) return false;
  // A write lock needs a descriptor open for writing; a file open read-only
  // falls back to a read lock, which still keeps writers' locks out.
  if (SetRangeLock(fd_, F_WRLCK, offset, length) != 0) {
    if (errno != EBADF || !read_only_ || SetRangeLock(fd_, F_RDLCK, offset, length) != 0) {
      return false;
    }
  }
  AddLockEntry(id, offset, length);
  return true;
}

bool TPhysicalFile::UnlockRange(int32_t id, int64_t offset, int64_t length) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0 || fd_ < 0) return false;
  if (!RemoveLockEntry(offset, length)) return false;
  SetRangeLock(fd_, F_UNLCK, offset, length);
  return true;
}

int64_t TPhysicalFile::UnlockRangesWithin(int32_t id, int64_t first, int64_t last) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0 || fd_ < 0 || first < 0 || last < first || last == INT64_MAX) return -1;
  std::vector<LockEntry> kept;
  int64_t count = RemoveLockEntriesWithin(id, first, last, &kept);
  if (count <= 0) return count;
  // The gaps between the ranges are held by no handle of this file, so
  // unlocking the whole span, around the ranges other handles keep,
  // releases exactly the ranges removed; the kernel walks its lock list
  // once per call instead of once per range.
  int64_t from = first;
  for (const LockEntry& other : kept) {
    if (other.first > from) SetRangeLock(fd_, F_UNLCK, from, other.first - from);
    from = other.last + 1;
  }
  if (from <= last) SetRangeLock(fd_, F_UNLCK, from, last - from + 1);
  return count;
}

bool TPhysicalFile::LockRangeOver(int32_t id, int64_t first, int64_t last) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0 || fd_ < 0 || !CanTakeOver(id, first, last)) return false;
  // The kernel merges this description's own locks inside the span into the
  // new one, and grants or refuses the whole span at once.
  const int64_t length = last - first + 1;
  if (SetRangeLock(fd_, F_WRLCK, first, length) != 0) {
    if (errno != EBADF || !read_only_ || SetRangeLock(fd_, F_RDLCK, first, length) != 0) {
      return false;
    }
  }
  TakeOverEntries(id, first, last);
  return true;
}

bool TPhysicalFile::UnlockRangeExcept(int32_t id, int64_t offset, int64_t length,
                                      const std::vector<int64_t>& kept) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (FindHandle(id) < 0 || fd_ < 0) return false;
  if (!SplitLockEntry(id, offset, length, kept)) return false;
  // Unlocking the gaps splits the kernel's lock and leaves the kept bytes
  // held throughout.
  int64_t from = offset;
  for (int64_t byte : kept) {
    if (byte > from) SetRangeLock(fd_, F_UNLCK, from, byte - from);
    from = byte + 1;
  }
  if (from < offset + length) SetRangeLock(fd_, F_UNLCK, from, offset + length - from);
  return true;
}

bool TPhysicalFile::Identity(TFileIdentity* identity) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (fd_ < 0) return false;
  // The look the open took serves the first question after it, while the
  // file is unwritten.
  if (open_look_unasked_ && unwritten_identity_) {
    *identity = *unwritten_identity_;
    open_look_unasked_ = false;
    return true;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) return false;
  *identity = IdentityOf(st);
  return true;
}

bool TPhysicalFile::IdentityIfUnwritten(TFileIdentity* identity) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (fd_ < 0 || !unwritten_identity_) return false;
  *identity = *unwritten_identity_;
  return true;
}

}  // namespace ficha
