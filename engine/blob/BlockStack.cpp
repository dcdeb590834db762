/*
 * Hands out blocks from slabs, each one allocation of block objects and one of their data. slabs_
 * owns every slab, open_ lists those with free slots, and Take draws from the newest. Slabs of
 * another data size are retired and destroyed once empty; one empty current slab is kept as
 * spare_.
 */
#include "engine/blob/BlockStack.h"

#include <algorithm>

namespace ficha {

namespace {

// Slots per slab are these bytes over the data size, at least one: a 512-byte block has 494 data
// bytes, giving 33 slots.
constexpr size_t kSlabDataBytes = 16384;

}  // namespace

// One allocation of blocks and one of their data, slot i owning bytes
// [i * data_size, (i + 1) * data_size). Free slots are chained through
// next_spare_.
struct TBlockSlab {
  std::unique_ptr<TBlock[]> blocks;
  std::unique_ptr<uint8_t[]> data;
  int data_size = 0;
  size_t count = 0;
  size_t used = 0;
  TBlock* free = nullptr;
  size_t index = 0;  // in slabs_
  static constexpr size_t kNotOpen = ~size_t{0};
  size_t open_index = kNotOpen;  // in open_
  bool retired = false;          // of an older block size
};

TBlockStack::TBlockStack() = default;
TBlockStack::~TBlockStack() = default;

TBlockSlab* TBlockStack::NewSlab(int data_size) {
  // A data size of 0 counts as 1, so the division below is defined.
  const size_t size = static_cast<size_t>(std::max(data_size, 1));
  auto slab = std::make_unique<TBlockSlab>();
  slab->count = std::max<size_t>(1, kSlabDataBytes / size);
  slab->data_size = data_size;
  slab->blocks.reset(new TBlock[slab->count]);
  // Left uninitialised: every block is filled or cleared before use.
  slab->data.reset(new uint8_t[slab->count * size]);
  // Chained from the last slot down, so slot 0 is handed out first.
  for (size_t i = slab->count; i-- > 0;) {
    TBlock& block = slab->blocks[i];
    block.data_ = slab->data.get() + i * size;
    block.data_size_ = data_size;
    block.slab_ = slab.get();
    block.next_spare_ = slab->free;
    slab->free = &block;
  }
  TBlockSlab* raw = slab.get();
  raw->index = slabs_.size();
  slabs_.push_back(std::move(slab));
  raw->open_index = open_.size();
  open_.push_back(raw);
  return raw;
}

void TBlockStack::Close(TBlockSlab* slab) {
  // Swap-removal: the last open slab takes this one's place and index.
  if (slab->open_index == TBlockSlab::kNotOpen) return;
  TBlockSlab* last = open_.back();
  open_[slab->open_index] = last;
  last->open_index = slab->open_index;
  open_.pop_back();
  slab->open_index = TBlockSlab::kNotOpen;
}

void TBlockStack::DestroySlab(TBlockSlab* slab) {
  Close(slab);
  if (spare_ == slab) spare_ = nullptr;
  const size_t index = slab->index;
  // The same swap in slabs_; popping the back then frees the slab with its blocks and data.
  std::unique_ptr<TBlockSlab>& last = slabs_.back();
  last->index = index;
  std::swap(slabs_[index], last);
  slabs_.pop_back();
}

TBlock* TBlockStack::Take(int data_size) {
  // The newest open slab first: blocks taken together stay together.
  while (!open_.empty() && open_.back()->data_size != data_size) {
    TBlockSlab* old = open_.back();
    old->retired = true;
    if (old->used == 0) {
      DestroySlab(old);
    } else {
      Close(old);
    }
  }
  TBlockSlab* slab = open_.empty() ? NewSlab(data_size) : open_.back();
  if (slab == spare_) spare_ = nullptr;
  TBlock* block = slab->free;
  slab->free = block->next_spare_;
  block->next_spare_ = nullptr;
  if (++slab->used == slab->count) Close(slab);
  ++in_use_;
  block->file_ = nullptr;
  block->dirty_ = false;
  block->pins_ = 0;
  block->number_ = 0;
  return block;
}

void TBlockStack::Give(TBlock* block) {
  if (block == nullptr) return;
  TBlockSlab* slab = block->slab_;
  block->file_ = nullptr;
  block->next_spare_ = slab->free;
  slab->free = block;
  --slab->used;
  --in_use_;
  // An empty slab survives only as the single spare, so taking and giving back one block
  // repeatedly does not allocate a slab each time.
  if (slab->used == 0 && (slab->retired || spare_ != nullptr)) {
    DestroySlab(slab);
    return;
  }
  if (slab->retired) return;
  if (slab->used == 0) spare_ = slab;
  if (slab->open_index == TBlockSlab::kNotOpen) {
    slab->open_index = open_.size();
    open_.push_back(slab);
  }
}

void TBlockStack::Clear() {
  // Slabs with blocks still out are retired, and Give destroys each when its last block returns.
  for (size_t i = slabs_.size(); i-- > 0;) {
    TBlockSlab* slab = slabs_[i].get();
    if (slab->used == 0) {
      DestroySlab(slab);
    } else {
      Close(slab);
      slab->retired = true;
    }
  }
  spare_ = nullptr;
}

}  // namespace ficha
