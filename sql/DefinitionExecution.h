// Data definition (CREATE/ALTER/DROP TABLE, CREATE/DROP INDEX) and
// transaction statements (START TRANSACTION, COMMIT, ROLLBACK).
//
// A definition addresses its table in the statement's database, in memory
// (MEMORY), or in the database a prefix names (`name\table`: an open
// database of the session with that name, else a directory of that path,
// opened for the statement only). CREATE INDEX, ALTER TABLE and DROP INDEX
// hold the table through an exclusive cursor while they run, closed again
// also on failure. The descriptors come from TableDefinitionBuilder.h; the
// engine's maintenance operations do the work, and their errors pass
// through unchanged with the table's name. An ALTER TABLE that has to copy
// the records is refused by the engine while the table takes part in a
// transaction (its files stay open until the transaction ends).
//
// The transaction statements work on the statement's database; the
// "Transaction already in progress" and "Transaction not in progress"
// messages name it by its name, or by its directory when it has none.
// COMMIT FLUSH returns once every file written is on the device.
#pragma once

#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"

namespace ficha {

// Both return no result cursor and no rows affected.
// REQUIRES: statement.Database() is not null.
TStatementOutcome ExecuteDefinition(TQueryStatement& statement, TDataQuery& query);
TStatementOutcome ExecuteTransaction(TQueryStatement& statement, TDataQuery& query);

}  // namespace ficha
