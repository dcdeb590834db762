/*
 * Checks that read-slot draws on one thread are unaffected by another thread reseeding and
 * drawing. Four draws after seed 42 are recorded, then redrawn with a second thread reseeding to 7
 * and drawing 1000 times between the second and third draw.
 */
#include "engine/session/ReadSlot.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ficha {
namespace {

// Draws of another thread leave this thread's sequence alone.
TEST(ReadSlotTest, EachThreadDrawsFromItsOwnGenerator) {
  SeedReadSlots(42);
  std::vector<uint16_t> expected;
  for (int i = 0; i < 4; ++i) expected.push_back(RandomReadSlot());

  SeedReadSlots(42);
  std::vector<uint16_t> drawn{RandomReadSlot(), RandomReadSlot()};
  std::thread other([] {
    SeedReadSlots(7);
    for (int i = 0; i < 1000; ++i) RandomReadSlot();
  });
  other.join();
  drawn.push_back(RandomReadSlot());
  drawn.push_back(RandomReadSlot());
  EXPECT_EQ(drawn, expected);
}

}  // namespace
}  // namespace ficha
