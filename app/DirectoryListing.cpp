/*
 * Lists, deletes and reads the utility's files through POSIX calls, and every path goes through
 * ResolveOsPath first. Reading takes a non-blocking shared lock, so a file that another program
 * holds exclusively is refused rather than read half written. Each open, lock or read failure
 * becomes one Exception that names the resolved path.
 */
#include "app/DirectoryListing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/EngineError.h"
#include "lib/file/OsPath.h"

namespace ficha {

std::vector<std::string> ListFiles(std::string_view pattern) {
  std::vector<std::string> names;
  for (std::string& name : FindFiles(pattern)) {
    // Names starting with '.' are dropped here, after FindFiles has matched the pattern.
    if (name.front() != '.') names.push_back(std::move(name));
  }
  return names;
}

bool IsOtherProgramsDataFile(const std::string& name) {
  for (const char* prefix : {"RC16", "RC32", "LOG-", "RBK-"}) {
    // The comparison is case-sensitive. A name shorter than four characters compares unequal, so
    // it gives false.
    if (name.compare(0, 4, prefix) == 0) return true;
  }
  return false;
}

bool DeleteFile(std::string_view path) { return ::unlink(ResolveOsPath(path).c_str()) == 0; }

std::string ReadTextFile(std::string_view path) {
  const std::string os_path = ResolveOsPath(path);
  auto fail = [&](const char* reason) {
    throw Exception(MessageText()
                        .Append("Cannot open file \"")
                        .AppendUtf8(os_path)
                        .Append("\". ")
                        .Append(reason));
  };
  const int fd = ::open(os_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::strerror(errno));
  // Shared with readers, as the engine shares its files: a writer that
  // holds the file exclusively keeps it from being read half written.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    fail(error == EWOULDBLOCK ? "The process cannot access the file because it is being used by "
                                "another process"
                              : std::strerror(error));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read cut short by a signal is retried, not reported.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      fail(std::strerror(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace ficha
