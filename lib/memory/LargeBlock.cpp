#include "lib/memory/LargeBlock.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace ficha {

namespace {

size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

TLargeBlock::TLargeBlock(size_t size, bool huge_pages) {
  const bool aligned = huge_pages || size >= kHugeSize;
  const size_t length = aligned ? RoundUp(size, kHugeSize) : size;
  // An aligned block is cut out of a mapping one boundary's worth larger.
  const size_t mapped = aligned ? length + kHugeSize : length;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<uint8_t*>(p);
  if (aligned) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    const size_t head = RoundUp(at, kHugeSize) - at;
    if (head > 0) munmap(start, head);
    const size_t tail = mapped - head - length;
    if (tail > 0) munmap(start + head + length, tail);
    start += head;
    // Advice only: a kernel without transparent huge pages maps 4 KB pages.
    // A block not asked for them is kept from them even where the kernel
    // gives them unasked, so that a block used sparsely stays small.
    madvise(start, length, huge_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  }
  data_ = start;
  size_ = length;
}

TLargeBlock::~TLargeBlock() { Release(); }

TLargeBlock::TLargeBlock(TLargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

TLargeBlock& TLargeBlock::operator=(TLargeBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void TLargeBlock::Release() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace ficha
