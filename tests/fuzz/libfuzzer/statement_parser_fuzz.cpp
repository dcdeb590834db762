// libFuzzer entry of the statement parser target.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/harness/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ficha::FuzzStatementParser(data, size);
}
