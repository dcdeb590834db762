/*
 * Holds a statement's output in a string until a write would pass the memory limit; then the
 * string is copied into a temporary file, and that write and every later one go there. CopyTo
 * replays whichever store is active and then calls Clear, which the destructor also runs to close
 * the file.
 */
#include "tools/ficha/HeldOutput.h"

#include <stdexcept>

namespace ficha {

THeldOutput::~THeldOutput() { Clear(); }

void THeldOutput::Clear() {
  // A small buffer is kept for the next result; a large one is given back.
  if (memory_.capacity() > kKeptCapacity) {
    // Swapping with an empty string frees the storage, where clear() alone would keep the large
    // capacity.
    std::string().swap(memory_);
  } else {
    memory_.clear();
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

THeldOutput::int_type THeldOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize THeldOutput::xsputn(const char* s, std::streamsize n) {
  const size_t count = static_cast<size_t>(n);
  if (file_ == nullptr && memory_.size() + count <= memory_limit_) {
    memory_.append(s, count);
    return n;
  }
  // Once a file exists, every later write goes to it, even a small one, so the text stays in
  // order.
  if (file_ == nullptr) {
    file_ = std::tmpfile();
    if (file_ == nullptr)
      throw std::runtime_error("no temporary file for the result could be made");
    if (std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size())
      throw std::runtime_error("the temporary file of the result could not be written");
    memory_.clear();
  }
  if (std::fwrite(s, 1, count, file_) != count)
    throw std::runtime_error("the temporary file of the result could not be written");
  return n;
}

void THeldOutput::CopyTo(std::ostream& out) {
  if (file_ != nullptr) {
    std::rewind(file_);
    char chunk[65536];
    size_t read = 0;
    while ((read = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
      out.write(chunk, static_cast<std::streamsize>(read));
  } else {
    out << memory_;
  }
  Clear();
}

}  // namespace ficha
