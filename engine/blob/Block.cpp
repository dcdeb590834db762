/*
 * Keeps a block's dirty flag and its file's dirty list in step, and tells the file when a block
 * loses its last pin.
 */
#include "engine/blob/Block.h"

#include <cstring>

#include "engine/blob/BlobFile.h"

namespace ficha {

void TBlock::Clear() {
  header_ = TBlockHeader{};
  std::memset(data_, 0, static_cast<size_t>(data_size_));
}

void TBlock::MarkDirty() {
  if (file_ != nullptr) {
    // Queued only on its first change, so dirty_blocks_ lists each block once however often it is
    // marked.
    if (!dirty_) file_->dirty_blocks_.push_back(this);
    dirty_ = true;
    file_->NoteChange();
  } else {
    dirty_ = true;
  }
}

TPinnedBlock& TPinnedBlock::operator=(TPinnedBlock&& other) noexcept {
  if (this != &other) {
    Release();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

void TPinnedBlock::Release() {
  if (block_ != nullptr) {
    if (block_->pins_ > 0) --block_->pins_;
    if (block_->pins_ == 0 && block_->file_ != nullptr) block_->file_->BlockReleased(block_);
    block_ = nullptr;
  }
}

}  // namespace ficha
