// TStatementTrace: told of every SQL text the utility has the engine run and
// of its transactions, in order (the benchmark replays them elsewhere).
// A statement is told once it has run without error; a failed one is not.
#pragma once

#include <string>

namespace ficha {

class TStatementTrace {
 public:
  virtual ~TStatementTrace() = default;
  // opens: the text was opened as a result (its rows are then read).
  virtual void Statement(const std::string& text, bool opens) = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};

}  // namespace ficha
