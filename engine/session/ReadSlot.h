// Random read slots of the table-level read lock.
//
// A reader takes one random byte of a file's write range (slot 1..65535),
// so that readers of different programs rarely meet. Every thread draws
// from a generator of its own, seeded from the clock and its thread id:
// lock calls of different threads share no state.
#pragma once

#include <cstdint>

namespace ficha {

// A slot in 1..65535 from the calling thread's generator.
uint16_t RandomReadSlot();

// Restarts the calling thread's generator from seed (tests).
void SeedReadSlots(uint32_t seed);

}  // namespace ficha
