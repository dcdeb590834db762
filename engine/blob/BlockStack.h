// TBlockStack: the TBlock objects of one blob file and their data buffers,
// made in slabs of about 16 KB of data each, so that a cache that grows by
// thousands of blocks (inside a transaction nothing is written back) pays
// one allocation per slab instead of two per block, and nothing is zeroed
// that the cache is about to overwrite.
//
// A slab whose blocks have all come back is destroyed, except one kept
// spare so that a cache at a slab's edge does not allocate on every
// eviction: the memory held stays bounded by the blocks in use. The stack
// owns its slabs and the blocks in them; a block handed out stays valid
// until it is given back or the stack is destroyed. Not copyable.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/blob/Block.h"

namespace ficha {

class TBlockStack {
 public:
  TBlockStack();
  ~TBlockStack();
  TBlockStack(const TBlockStack&) = delete;
  TBlockStack& operator=(const TBlockStack&) = delete;

  // A block with data_size data bytes, not in any cache: no file, clean, no
  // pins, number 0. Its header and data are NOT cleared: the caller fills
  // them (a read decodes over them) or calls Clear.
  TBlock* Take(int data_size);

  // Takes a block back (REQUIRES: taken from this stack, not in any cache,
  // not pinned).
  void Give(TBlock* block);

  // Destroys the slabs that hold no block in use (the block size changed).
  // Slabs that still hold blocks hand out no more and go when emptied.
  void Clear();

  // Blocks handed out and not given back; slabs held.
  size_t InUse() const { return in_use_; }
  size_t SlabCount() const { return slabs_.size(); }

 private:
  TBlockSlab* NewSlab(int data_size);
  void DestroySlab(TBlockSlab* slab);
  void Close(TBlockSlab* slab);

  std::vector<std::unique_ptr<TBlockSlab>> slabs_;
  // Slabs that can hand out a block (free slots, current block size).
  std::vector<TBlockSlab*> open_;
  TBlockSlab* spare_ = nullptr;  // the one empty slab kept
  size_t in_use_ = 0;
};

}  // namespace ficha
