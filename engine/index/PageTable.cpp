#include "engine/index/PageTable.h"

namespace ficha {

size_t TPageTable::Home(int32_t number) const {
  // Fibonacci hashing: consecutive page numbers spread over the slots.
  return static_cast<size_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(number)) * UINT64_C(0x9E3779B97F4A7C15)) >>
      shift_);
}

size_t TPageTable::Probe(int32_t number) const {
  const size_t mask = slots_.size() - 1;
  size_t i = Home(number);
  while (slots_[i].number != kEmpty && slots_[i].number != number) i = (i + 1) & mask;
  return i;
}

TPage* TPageTable::Find(int32_t number) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[Probe(number)];
  return slot.number == kEmpty ? nullptr : pages_[slot.place];
}

void TPageTable::Insert(TPage* page) {
  if ((pages_.size() + 1) * 2 > slots_.size()) Rehash(pages_.size() + 1);
  Slot& slot = slots_[Probe(page->Number())];
  slot.number = page->Number();
  slot.place = static_cast<uint32_t>(pages_.size());
  pages_.push_back(page);
}

bool TPageTable::Erase(const TPage* page) {
  if (slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  size_t hole = Probe(page->Number());
  if (slots_[hole].number == kEmpty || pages_[slots_[hole].place] != page) return false;
  // The last page takes the freed place in the array.
  const uint32_t place = slots_[hole].place;
  TPage* last = pages_.back();
  pages_.pop_back();
  if (last != page) {
    pages_[place] = last;
    slots_[Probe(last->Number())].place = place;
  }
  // Backward-shift deletion: every later slot of the run that may sit in
  // the hole moves into it, so that no probe stops short of its number.
  for (size_t next = (hole + 1) & mask; slots_[next].number != kEmpty; next = (next + 1) & mask) {
    const size_t home = Home(slots_[next].number);
    // Whether home lies cyclically in (hole, next]: then the slot stays.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = Slot();
  return true;
}

void TPageTable::Clear() {
  pages_.clear();
  slots_.clear();
  shift_ = 64;
}

void TPageTable::ShrinkToFit() {
  pages_.shrink_to_fit();
  if (pages_.empty()) {
    Clear();
    slots_.shrink_to_fit();
  } else {
    Rehash(pages_.size());
  }
}

void TPageTable::Rehash(size_t room) {
  size_t count = 16;
  int bits = 4;
  while (count < room * 2) {
    count *= 2;
    ++bits;
  }
  slots_.assign(count, Slot());
  slots_.shrink_to_fit();
  shift_ = 64 - bits;
  for (size_t i = 0; i < pages_.size(); ++i) {
    Slot& slot = slots_[Probe(pages_[i]->Number())];
    slot.number = pages_[i]->Number();
    slot.place = static_cast<uint32_t>(i);
  }
}

}  // namespace ficha
