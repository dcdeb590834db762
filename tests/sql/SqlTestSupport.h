// Helpers of the SQL parser tests: parse every statement of a text into its
// printed forms, or into the detail text of the error it raises.
#pragma once

#include <string>

#include "common/EngineError.h"
#include "sql/QueryStatement.h"
#include "sql/StatementText.h"

namespace ficha {

// The printed form of each statement of the text, separated by " ;; ", or
// "error: " + the detail text of the error (with its code if it is not the
// SQL one).
inline std::string ParseScript(const std::string& text) {
  TQueryStatement statement(nullptr);
  std::string out;
  try {
    statement.Prepare(text);
    out = StatementText(statement);
    while (statement.ParseNextStatement()) out += " ;; " + StatementText(statement);
  } catch (const EFichaEngineError& e) {
    out = "error: " + e.ErrorText();
    if (e.ErrorCode() != 11949) out += " (code " + std::to_string(e.ErrorCode()) + ")";
    if (!e.ErrorTableName().empty()) out += " (table " + e.ErrorTableName() + ")";
  }
  return out;
}

}  // namespace ficha
