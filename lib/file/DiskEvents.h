// The operating-system changes of disk files, as a process-wide hook for
// tests that stop a process at a chosen write or flush (the crash tests of
// the rollback journal).
//
// TPhysicalFile calls the installed hook around every pwrite, ftruncate and
// fdatasync, and SyncDirectory around its fsync. No hook is installed unless
// a test installs one; the hook is not owned.
#pragma once

#include <cstdint>
#include <string_view>

namespace ficha {

class TDiskEventHook {
 public:
  virtual ~TDiskEventHook() = default;
  // Before fd gets count bytes at offset; count 0: before its end of file is
  // set at offset.
  virtual void BeforeWrite(int fd, int64_t offset, int64_t count) = 0;
  // After that write or end-of-file change was made.
  virtual void AfterWrite(int fd) = 0;
  // After fd was flushed to the device (-1: a directory was).
  virtual void AfterFlush(int fd) = 0;
};

// Installs hook (nullptr: none) for the whole process.
void SetDiskEventHook(TDiskEventHook* hook);
// The hook installed, or nullptr.
TDiskEventHook* DiskEventHook();

// Flushes the directory that holds path to the device, so that files
// created, linked or removed in it stay so after a power failure. 0, or a
// negated engine code.
int SyncDirectoryOf(std::string_view path);

}  // namespace ficha
