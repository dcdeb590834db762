#include "lib/memory/BufferPool.h"

#include <cstring>
#include <utility>

namespace ficha {

TBufferPool& TBufferPool::Shared() {
  // Never destroyed: buffers may be given back by objects destroyed after
  // the statics.
  static TBufferPool* pool = new TBufferPool();
  return *pool;
}

namespace {

// Under AddressSanitizer every buffer comes from the heap, so that a write
// past a buffer's end is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif

}  // namespace

uint8_t* TBufferPool::Take(size_t size) {
  if (kHeapOnly || size > kMaxPooled) return new uint8_t[size];
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t*>& list = free_[size / kUnit - 1];
  if (!list.empty()) {
    uint8_t* buffer = list.back();
    list.pop_back();
    return buffer;
  }
  if (blocks_.empty() || block_used_ + size > blocks_.back().Size()) {
    // One pool serves the whole process: even its first block is filled a
    // huge page at a time (a process that uses a few buffers holds one huge
    // page for them, where the kernel grants them).
    blocks_.emplace_back(kBlockSize, true);
    block_used_ = 0;
  }
  uint8_t* buffer = blocks_.back().Data() + block_used_;
  block_used_ += size;
  return buffer;
}

void TBufferPool::Give(uint8_t* buffer, size_t size) {
  if (buffer == nullptr) return;
  if (kHeapOnly || size > kMaxPooled) {
    delete[] buffer;
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  free_[size / kUnit - 1].push_back(buffer);
}

TPooledBuffer::TPooledBuffer(TPooledBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

TPooledBuffer& TPooledBuffer::operator=(TPooledBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void TPooledBuffer::Grow(size_t size) {
  if (size <= size_) return;
  uint8_t* bigger = TBufferPool::Shared().Take(size);
  if (size_ > 0) std::memcpy(bigger, data_, size_);
  Release();
  data_ = bigger;
  size_ = size;
}

void TPooledBuffer::Release() {
  TBufferPool::Shared().Give(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace ficha
