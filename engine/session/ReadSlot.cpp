/*
 * Hands out read slots from a generator of each thread's own, created on the thread's first draw;
 * SeedReadSlots reseeds only the calling thread's generator.
 */
#include "engine/session/ReadSlot.h"

#include <unistd.h>

#include <chrono>
#include <random>

#include <sys/syscall.h>

namespace ficha {

namespace {

std::minstd_rand& ThreadGenerator() {
  thread_local std::minstd_rand generator(
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                            (static_cast<uint64_t>(syscall(SYS_gettid)) << 16)));
  return generator;
}

}  // namespace

uint16_t RandomReadSlot() {
  auto slot = static_cast<uint16_t>(ThreadGenerator()() % 65536);
  // A draw of 0 becomes slot 1, so 1 comes up twice as often as any other slot.
  return slot == 0 ? 1 : slot;
}

void SeedReadSlots(uint32_t seed) { ThreadGenerator().seed(seed); }

}  // namespace ficha
