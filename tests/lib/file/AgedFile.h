// Waiting for the clock to pass a file's change time, so that a look at the
// file is one a later change cannot leave unnoticed (see TPhysicalFile).
#pragma once

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace ficha {

// Returns once the coarse clock is past os_path's change time (at most
// about a second).
inline void WaitPastChangeTime(const std::string& os_path) {
  struct stat st;
  if (stat(os_path.c_str(), &st) != 0) return;
  for (int i = 0; i < 500; ++i) {
    decltype(st.st_ctim) now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec ||
        (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
      return;
    usleep(2000);
  }
}

}  // namespace ficha
