#include "engine/blob/BlockMap.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace ficha {

namespace {

constexpr size_t kMinSlots = 64;

}  // namespace

void TBlockMap::Rehash(size_t slot_count) {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slot_count));
  mask_ = slot_count - 1;
  // Home() keeps the top bits of the product, which mix every key bit.
  shift_ = 32 - std::countr_zero(slot_count) + 4;
  for (const Slot& slot : old) {
    if (slot.number == 0) continue;
    size_t i = Home(slot.number);
    while (slots_[i].number != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
}

void TBlockMap::Insert(int32_t number, TBlock* block) {
  // At most half full, so that probes stay short.
  if ((size_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? kMinSlots : slots_.size() * 2);
  size_t i = Home(number);
  while (slots_[i].number != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{number, block};
  ++size_;
}

TBlock* TBlockMap::Erase(int32_t number) {
  if (slots_.empty()) return nullptr;
  size_t i = Home(number);
  while (slots_[i].number != number) {
    if (slots_[i].number == 0) return nullptr;
    i = (i + 1) & mask_;
  }
  TBlock* block = slots_[i].block;
  // Shift back the entries of the run after the hole that may move into it
  // (those whose home does not lie cyclically in (hole, j]).
  size_t hole = i;
  for (size_t j = (hole + 1) & mask_; slots_[j].number != 0; j = (j + 1) & mask_) {
    const size_t home = Home(slots_[j].number);
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!stays) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot{};
  --size_;
  return block;
}

void TBlockMap::Fit() {
  if (slots_.size() <= kMinSlots || size_ * 8 >= slots_.size()) return;
  Rehash(std::max(kMinSlots, std::bit_ceil(size_ * 4)));
}

}  // namespace ficha
