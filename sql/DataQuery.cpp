/*
 * Gives statement kinds their message names and source tables their qualified names. TDataQuery's
 * constructor and destructor are defaulted here, where including DataCursor.h makes TDataCursor
 * complete, as its unique_ptr<TDataCursor> member requires for destruction.
 */
#include "sql/DataQuery.h"

#include "engine/session/DataCursor.h"

namespace ficha {

// kNone breaks out of the switch and returns an empty view. A value outside the listed enumerators
// ends the same way, since there is no default label.
std::string_view StatementKindName(TStatementKind kind) {
  switch (kind) {
    case TStatementKind::kSelect:
      return "SELECT";
    case TStatementKind::kInsert:
      return "INSERT";
    case TStatementKind::kUpdate:
      return "UPDATE";
    case TStatementKind::kDelete:
      return "DELETE";
    case TStatementKind::kCreateTable:
      return "CREATE TABLE";
    case TStatementKind::kAlterTable:
      return "ALTER TABLE";
    case TStatementKind::kDropTable:
      return "DROP TABLE";
    case TStatementKind::kCreateIndex:
      return "CREATE INDEX";
    case TStatementKind::kDropIndex:
      return "DROP INDEX";
    case TStatementKind::kStartTransaction:
      return "START TRANSACTION";
    case TStatementKind::kRollback:
      return "ROLLBACK";
    case TStatementKind::kCommit:
      return "COMMIT";
    case TStatementKind::kNone:
      break;
  }
  return {};
}

// Example: database "sales" and name "orders" give "sales\orders"; with no database the name is
// returned alone.
std::string TSourceTable::FullName() const {
  if (database.empty()) return name;
  return database + "\\" + name;
}

TDataQuery::TDataQuery() = default;
TDataQuery::~TDataQuery() = default;

}  // namespace ficha
