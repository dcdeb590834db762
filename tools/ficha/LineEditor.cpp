#include "tools/ficha/LineEditor.h"

#include <editline/readline.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ficha {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

constexpr int kHistoryLines = 1000;

}  // namespace

TLineEditor::TLineEditor() {
  // libedit must not install handlers of its own that would end the shell.
  rl_catch_signals = 0;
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
