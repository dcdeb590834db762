// Component names (sessions, databases): compared without regard to ASCII
// letter case (EqualIgnoringAsciiCase), as the engine compares names, and
// kept in the backslash convention.
#pragma once

#include <string>
#include <string_view>

#include "common/AsciiCase.h"

namespace ficha {

// The text with every "/" replaced by "\": names and directories of databases
// are kept in the backslash convention.
inline std::string WithBackslashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace ficha
