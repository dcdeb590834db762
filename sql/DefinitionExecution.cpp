#include "sql/DefinitionExecution.h"

#include "common/EngineError.h"
#include "common/ErrorCodes.h"

namespace ficha {

// Placeholder until definition execution lands: a clear refusal.
TStatementOutcome ExecuteDefinition(TQueryStatement&, TDataQuery& query) {
  RaiseEngineError(
      FICHA_SQLPARSE, {}, {}, {},
      std::string(StatementKindName(query.kind)) + " statements cannot be executed yet");
}

TStatementOutcome ExecuteTransaction(TQueryStatement&, TDataQuery& query) {
  RaiseEngineError(
      FICHA_SQLPARSE, {}, {}, {},
      std::string(StatementKindName(query.kind)) + " statements cannot be executed yet");
}

}  // namespace ficha
