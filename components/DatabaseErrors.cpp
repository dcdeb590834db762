/*
 * Builds and throws plain database errors, putting the name into the first "%s" while keeping a
 * path name's UTF-8 bytes marked.
 */
#include "components/DatabaseErrors.h"

#include <string>

#include "common/EngineError.h"

namespace ficha {

void RaiseDatabaseError(std::string_view text, std::string_view name) {
  MessageText message;
  size_t pos = text.find("%s");
  if (pos == std::string_view::npos) {
    message.Append(text);
  } else {
    message.Append(text.substr(0, pos)).AppendName(name).Append(text.substr(pos + 2));
  }
  throw EDatabaseError(message);
}

}  // namespace ficha
