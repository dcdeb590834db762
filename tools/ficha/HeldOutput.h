// THeldOutput: a stream buffer that holds back what a statement writes until
// the statement has run to its end, so that a statement that fails half-way
// leaves nothing on standard output. Text is kept in memory up to a limit
// and beyond it in an unnamed temporary file, so that a large result costs
// no more memory than a small one.
//
// Write through an std::ostream on it; CopyTo hands the text on, Clear drops
// it. A temporary file that cannot be made or written raises
// std::runtime_error. Not copyable; used from one thread.
#pragma once

#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>

namespace ficha {

class THeldOutput : public std::streambuf {
 public:
  // Bytes kept in memory before the rest goes to a temporary file.
  static constexpr size_t kMemoryLimit = size_t{1} << 20;
  // Memory kept across Clear for the next result.
  static constexpr size_t kKeptCapacity = size_t{64} << 10;

  explicit THeldOutput(size_t memory_limit = kMemoryLimit) : memory_limit_(memory_limit) {}
  ~THeldOutput() override;
  THeldOutput(const THeldOutput&) = delete;
  THeldOutput& operator=(const THeldOutput&) = delete;

  // Writes everything held to out, in order, and drops it.
  void CopyTo(std::ostream& out);
  void Clear();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  size_t memory_limit_;
  std::string memory_;
  std::FILE* file_ = nullptr;  // past the memory limit
};

}  // namespace ficha
