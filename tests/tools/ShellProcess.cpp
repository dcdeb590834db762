/*
 * Runs the ficha binary named by FICHA_BINARY as a child process, in one of two ways.
 * RunFichaProcess joins the child to three pipes, feeds it the input and drains standard output
 * and errors together with poll. TTerminalSession starts the child under forkpty and gathers
 * everything read from the master side into one screen string. Both set HOME in the child before
 * execv and reap it through ExitStatus. A session is driven by Type, then WaitFor, which matches
 * text after its last match, and ends with WaitExit or the destructor, which kills a child not yet
 * reaped.
 */
#include "tests/tools/ShellProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace ficha::testing {

namespace {

// Long enough for a loaded machine; only a hung program reaches it.
constexpr int kGuardMs = 60000;

// Runs only in the forked child. argv[0] is the binary path, followed by copies of args, because
// execv needs non-const char pointers. If the exec fails, _exit(127) ends the child without
// running the parent's destructors or atexit handlers.
[[noreturn]] void ExecFicha(const std::vector<std::string>& args, const std::string& home) {
  setenv("HOME", home.c_str(), 1);
  std::vector<char*> argv;
  std::string program = FICHA_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies(args);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Retries waitpid when a signal interrupts it. It returns the exit code, or -1 when the child
// ended by a signal, such as the destructor's SIGKILL.
int ExitStatus(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

// Reading both outputs in the same loop that writes the input, and writing only when poll reports
// space, keeps a child that fills its output pipe before reading all its input from deadlocking
// against the parent.
TProcessResult RunFichaProcess(const std::vector<std::string>& args, const std::string& input,
                               const std::string& home) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Leaves only descriptors 0, 1 and 2 open in the child; a leftover copy of in_pipe[1] would
    // keep the child's standard input from ever reaching end-of-file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    ExecFicha(args, home);
  }
  // The parent closes the child's ends, so its reads see end-of-file once the child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // With SIGPIPE ignored, writing to a child that stopped reading makes write fail, which closes
  // in_fd below, instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  TProcessResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // Empty input closes standard input at once, so the child reads end-of-file immediately.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // A timeout or a poll error ends the loop with whatever was read so far; the child is still
    // awaited below.
    if (poll(fds, in_fd >= 0 ? 3 : 2, kGuardMs) <= 0) break;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      // A read of 0 (end-of-file) or an error marks that stream finished; the loop ends when both
      // are finished.
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        fds[i].fd = -1;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
    }
    if (in_fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A short write advances written and waits for the next POLLOUT. A failed write, or the last
      // byte written, closes the pipe and gives the child end-of-file.
      if (n <= 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    // poll ignores a negative descriptor, so a finished stream is no longer polled.
    if (!out_open) out_pipe[0] = -1;
    if (!err_open) err_pipe[0] = -1;
  }
  if (in_fd >= 0) close(in_fd);
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  if (err_pipe[0] >= 0) close(err_pipe[0]);
  result.status = ExitStatus(pid);
  return result;
}

TTerminalSession::TTerminalSession(const std::vector<std::string>& args, const std::string& home) {
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 200;
  // forkpty gives the child the slave side as its standard input, output and errors, in a 40 by
  // 200 window; the parent keeps master_ to type into and read from.
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    setenv("TERM", "dumb", 1);
    ExecFicha(args, home);
  }
}

TTerminalSession::~TTerminalSession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    ExitStatus(pid_);
  }
  if (master_ >= 0) close(master_);
}

void TTerminalSession::Type(const std::string& keys) {
  // Keys typed before the line editor has switched the terminal out of
  // canonical mode can be lost in the switch (an end-of-file key above
  // all), so wait until the editor has it, for a bounded time.
  for (int waited = 0; waited < 5000; ++waited) {
    termios mode{};
    // Stops waiting as soon as ICANON is clear or tcgetattr fails; 5000 rounds of about 1 ms bound
    // the wait to roughly five seconds.
    if (tcgetattr(master_, &mode) != 0 || (mode.c_lflag & ICANON) == 0) break;
    usleep(1000);
  }
  size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    // A failed write drops the rest of the keys; a later WaitFor then times out or sees the
    // program end.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool TTerminalSession::ReadSome() {
  pollfd fd{master_, POLLIN, 0};
  // Returns false on the guard timeout, so every loop built on ReadSome ends even when the program
  // hangs.
  if (poll(&fd, 1, kGuardMs) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO: the program has ended
  screen_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool TTerminalSession::WaitFor(const std::string& text) {
  for (;;) {
    // Searching from seen_ means a match is never found twice. Waiting twice for a prompt needs
    // two prompts on screen: after a match ending at offset 20, the next search starts at 20.
    const size_t at = screen_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (!ReadSome()) return false;
  }
}

int TTerminalSession::WaitExit() {
  // Drains the output until end-of-file or the guard timeout, then reaps the child. pid_ = -1
  // keeps the destructor from killing it or waiting again.
  while (ReadSome()) {
  }
  const int status = ExitStatus(pid_);
  pid_ = -1;
  return status;
}

}  // namespace ficha::testing
