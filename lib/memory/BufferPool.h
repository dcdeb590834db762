// TBufferPool: buffers of whole 4 KB pages for the objects a cache makes
// and drops by the thousand (decoded index pages), carved from large blocks
// (TLargeBlock) and handed back to a free list of their size when dropped.
//
// A buffer taken from a block that was never used costs no page fault of
// its own (the blocks are filled a huge page at a time), and a buffer given
// back is reused as it is. Memory the pool took is kept for the process's
// life; buffers above kMaxPooled come from the heap instead.
//
// Thread-safe. TPooledBuffer owns one buffer: movable, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/memory/LargeBlock.h"

namespace ficha {

class TBufferPool {
 public:
  static constexpr size_t kUnit = 4096;
  static constexpr size_t kMaxPooled = 16 * kUnit;
  static constexpr size_t kBlockSize = TLargeBlock::kHugeSize;

  TBufferPool() = default;
  TBufferPool(const TBufferPool&) = delete;
  TBufferPool& operator=(const TBufferPool&) = delete;

  // The pool the process's caches share.
  static TBufferPool& Shared();

  // A buffer of size bytes (contents undefined). REQUIRES: size is a
  // multiple of kUnit, at least kUnit.
  uint8_t* Take(size_t size);
  // Gives back a buffer Take returned with that size.
  void Give(uint8_t* buffer, size_t size);

 private:
  std::mutex mutex_;
  std::vector<TLargeBlock> blocks_;
  size_t block_used_ = 0;  // bytes handed out of the newest block
  // free_[k] holds the given-back buffers of (k + 1) units.
  std::vector<uint8_t*> free_[kMaxPooled / kUnit];
};

class TPooledBuffer {
 public:
  TPooledBuffer() = default;
  ~TPooledBuffer() { Release(); }
  TPooledBuffer(TPooledBuffer&& other) noexcept;
  TPooledBuffer& operator=(TPooledBuffer&& other) noexcept;
  TPooledBuffer(const TPooledBuffer&) = delete;
  TPooledBuffer& operator=(const TPooledBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // Makes the buffer size bytes, keeping its contents; the bytes added are
  // undefined (the caller writes them before it reads them). Never shrinks
  // it. REQUIRES: size is a multiple of TBufferPool::kUnit.
  void Grow(size_t size);

 private:
  void Release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ficha
