#include "sql/ChangeExecution.h"

#include "common/EngineError.h"
#include "common/ErrorCodes.h"

namespace ficha {

// Placeholder until change execution lands: a clear refusal.
void PrepareChange(TQueryStatement&, TDataQuery& query) {
  RaiseEngineError(
      FICHA_SQLPARSE, {}, {}, {},
      std::string(StatementKindName(query.kind)) + " statements cannot be executed yet");
}

TStatementOutcome ExecuteChange(TQueryStatement&, TDataQuery& query) {
  RaiseEngineError(
      FICHA_SQLPARSE, {}, {}, {},
      std::string(StatementKindName(query.kind)) + " statements cannot be executed yet");
}

}  // namespace ficha
