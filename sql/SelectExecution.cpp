#include "sql/SelectExecution.h"

#include "common/EngineError.h"
#include "common/ErrorCodes.h"

namespace ficha {

// Placeholder until SELECT execution lands: a clear refusal, never a result.
void PrepareSelect(TQueryStatement&, TDataQuery&) {
  RaiseEngineError(FICHA_SQLPARSE, {}, {}, {}, "SELECT statements cannot be executed yet");
}

TStatementOutcome ExecuteSelect(TQueryStatement&, TDataQuery&) {
  RaiseEngineError(FICHA_SQLPARSE, {}, {}, {}, "SELECT statements cannot be executed yet");
}

}  // namespace ficha
