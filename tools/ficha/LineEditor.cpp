#include "tools/ficha/LineEditor.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ficha {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
// Written by the SIGINT handler so that a key read waiting in poll wakes up:
// libedit retries a read that a signal interrupts, and a signal that comes
// just before the read would be missed altogether.
int g_wake[2] = {-1, -1};

void OnInterrupt(int) {
  const int saved = errno;
  g_interrupted = 1;
  if (g_wake[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_wake[1], &byte, 1);
  }
  errno = saved;
}

void DrainWake() {
  char buffer[64];
  while (g_wake[0] >= 0 && read(g_wake[0], buffer, sizeof buffer) > 0) {
  }
}

// The editor's key reader: one byte of the terminal, or EOF when SIGINT
// came (ReadLine then reports the line as interrupted).
int ReadKey(FILE* in) {
  const int fd = fileno(in);
  for (;;) {
    if (g_interrupted != 0) return EOF;
    pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    if (poll(fds, g_wake[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return EOF;
    }
    if (fds[1].revents != 0) {
      DrainWake();
      if (g_interrupted != 0) return EOF;
    }
    if (fds[0].revents == 0) continue;
    unsigned char key = 0;
    const ssize_t n = read(fd, &key, 1);
    if (n == 1) return key;
    if (n < 0 && errno == EINTR) continue;
    return EOF;
  }
}

constexpr int kHistoryLines = 1000;

}  // namespace

TLineEditor::TLineEditor() {
  // libedit must not install handlers of its own that would end the shell.
  rl_catch_signals = 0;
  rl_getc_function = ReadKey;
  if (g_wake[0] < 0 && pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  using_history();
  stifle_history(kHistoryLines);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    history_file_ = std::string(home) + "/.ficha_history";
    read_history(history_file_.c_str());
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the read returns so the line can go
  sigaction(SIGINT, &action, &old_action_);
}

TLineEditor::~TLineEditor() {
  if (!history_file_.empty()) write_history(history_file_.c_str());
  sigaction(SIGINT, &old_action_, nullptr);
}

TLineEditor::TRead TLineEditor::ReadLine(const char* prompt, std::string* line) {
  g_interrupted = 0;
  DrainWake();
  char* text = readline(prompt);
  if (g_interrupted != 0) {
    std::free(text);
    g_interrupted = 0;
    std::fputs("^C\n", stdout);
    std::fflush(stdout);
    return TRead::kInterrupted;
  }
  if (text == nullptr) return TRead::kEnd;
  *line = text;
  std::free(text);
  return TRead::kLine;
}

void TLineEditor::Remember(const std::string& entry) {
  if (!entry.empty()) add_history(entry.c_str());
}

const volatile std::sig_atomic_t* TLineEditor::Interrupted() { return &g_interrupted; }

void TLineEditor::ClearInterrupt() { g_interrupted = 0; }

}  // namespace ficha
