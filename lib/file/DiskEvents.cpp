/*
 * Holds the process-wide disk event hook in an atomic pointer, and flushes the directory of a path
 * by opening it read-only, calling fsync and reporting the flush to the hook as fd -1.
 */
#include "lib/file/DiskEvents.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "lib/file/OsError.h"
#include "lib/file/OsPath.h"

namespace ficha {

namespace {

std::atomic<TDiskEventHook*> installed_hook{nullptr};

}  // namespace

void SetDiskEventHook(TDiskEventHook* hook) { installed_hook.store(hook); }

TDiskEventHook* DiskEventHook() { return installed_hook.load(std::memory_order_relaxed); }

int SyncDirectoryOf(std::string_view path) {
  std::string os_path = ResolveOsPath(path);
  size_t cut = os_path.find_last_of('/');
  // cut + 1 keeps the slash, so "/db" gives "/"; a name without a slash uses the current
  // directory.
  std::string directory = cut == std::string::npos ? "." : os_path.substr(0, cut + 1);
  int fd;
  do {
    fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailWithOsError(errno);
  int r = ::fsync(fd);
  // errno is saved before close, which may overwrite it.
  int err = errno;
  ::close(fd);
  if (r != 0) return FailWithOsError(err);
  if (TDiskEventHook* hook = DiskEventHook()) hook->AfterFlush(-1);
  return 0;
}

}  // namespace ficha
