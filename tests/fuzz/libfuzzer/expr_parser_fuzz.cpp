// libFuzzer entry of the expression parser target.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/harness/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ficha::FuzzExpressionParser(data, size);
}
