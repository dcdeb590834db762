// TLargeBlock: a block of memory mapped straight from the kernel, for the
// caches that fill megabytes of it a piece at a time.
//
// Its bytes start as zero and a page takes memory only once it is written,
// so a block larger than what ends up used costs address space only. A
// block of kHugeSize or more starts on a kHugeSize boundary. A block asked
// for huge pages is made of whole ones and advised for them (transparent
// huge pages), so that filling it costs one page fault for each kHugeSize
// instead of one for each 4 KB page, where the kernel grants them; elsewhere
// it stays an ordinary block. Any other block of kHugeSize or more is
// advised against huge pages, so that one used sparsely (a table indexed by
// record number) takes memory 4 KB at a time. Where memory is fragmented,
// the kernel may compact it before granting a huge page (its defrag
// setting): the first write to such a page can then take longer.
//
// Owns the mapping. Movable, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ficha {

class TLargeBlock {
 public:
  // The size of a huge page on the machines this runs on.
  static constexpr size_t kHugeSize = size_t{2} << 20;

  TLargeBlock() = default;
  // Throws std::bad_alloc when the kernel maps nothing. REQUIRES: size > 0.
  TLargeBlock(size_t size, bool huge_pages);
  ~TLargeBlock();
  TLargeBlock(TLargeBlock&& other) noexcept;
  TLargeBlock& operator=(TLargeBlock&& other) noexcept;
  TLargeBlock(const TLargeBlock&) = delete;
  TLargeBlock& operator=(const TLargeBlock&) = delete;

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  void Release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ficha
