// How SELECT execution reports its messages: engine error 11949 with the
// message as detail text.
#pragma once

#include <string_view>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"

namespace ficha {

[[noreturn]] inline void RaiseSelectError(std::string_view message) {
  RaiseEngineError(FICHA_SQLPARSE, {}, {}, {}, message);
}

}  // namespace ficha
