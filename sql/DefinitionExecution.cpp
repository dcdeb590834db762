/*
 * Runs the parsed data definition and transaction statements against the engine. ExecuteDefinition
 * first resolves the target database through TTargetDatabase, then hands the query to one helper
 * per statement kind. Each helper that touches a table wraps a TDataCursor in TExclusiveTarget,
 * builds the descriptor from the query and calls the engine's create, alter, add-index or delete
 * operation. Because a helper returns before ExecuteDefinition does, its exclusive cursor is
 * closed before any directory opened for the statement is closed. ExecuteTransaction skips the
 * prefix lookup and checks the database's transaction state before it starts, rolls back or
 * commits.
 */
#include "sql/DefinitionExecution.h"

#include <memory>
#include <string>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "engine/session/TableAlter.h"
#include "engine/session/TableMaintenance.h"
#include "engine/session/TableNames.h"
#include "sql/TableDefinitionBuilder.h"

namespace ficha {

namespace {

// The database a statement addresses: its own, or the one a database prefix
// names (an open database of the session by name, else a directory opened
// for the statement and released after it).
class TTargetDatabase {
 public:
  // With no prefix the statement's own directory is used. Otherwise the session's open directories
  // are searched with SameName, skipping those that have no database name, and only when none
  // matches is a new directory opened with the prefix as its second argument and marked for
  // closing.
  TTargetDatabase(TDataDirectory* own, const std::string& prefix) : database_(own) {
    if (prefix.empty()) return;
    TDataSession* session = own->Session();
    for (const auto& open : session->Directories()) {
      if (!open->DatabaseName().empty() && SameName(open->DatabaseName(), prefix)) {
        database_ = open.get();
        return;
      }
    }
    database_ = session->OpenDirectory("", prefix);
    opened_ = true;
  }
  // Only a directory this object opened is closed; a matched session directory stays open for the
  // session.
  ~TTargetDatabase() {
    if (opened_) database_->Session()->CloseDirectory(database_);
  }
  // Copying is deleted so that a directory opened here is closed exactly once.
  TTargetDatabase(const TTargetDatabase&) = delete;
  TTargetDatabase& operator=(const TTargetDatabase&) = delete;

  TDataDirectory* Get() const { return database_; }

 private:
  TDataDirectory* database_;
  bool opened_ = false;
};

// An exclusive cursor on the statement's table, closed when the statement
// ends, also on failure.
class TExclusiveTarget {
 public:
  // Sets the table name, the memory flag and exclusive mode without opening. Callers that need the
  // table's fields or index file call Opened; create and delete pass the unopened cursor.
  TExclusiveTarget(TDataDirectory* database, const TDataQuery& query)
      : cursor_(std::make_unique<TDataCursor>(database)) {
    cursor_->SetTableName(query.table_name);
    cursor_->SetInMemory(query.table_in_memory);
    cursor_->SetExclusive(true);
  }
  // Close errors are swallowed so the destructor does not throw while an error from the statement
  // is already propagating.
  ~TExclusiveTarget() {
    try {
      cursor_->Close();
    } catch (...) {
    }
  }
  TExclusiveTarget(const TExclusiveTarget&) = delete;
  TExclusiveTarget& operator=(const TExclusiveTarget&) = delete;

  TDataCursor& Cursor() { return *cursor_; }
  TDataCursor& Opened() {
    cursor_->Open();
    return *cursor_;
  }

 private:
  std::unique_ptr<TDataCursor> cursor_;
};

// True only when the table has a primary index that is in use and keys at least one field. DROP
// INDEX ... PRIMARY with IF EXISTS uses this to decide whether there is a key to drop.
bool HasUserPrimaryKey(TDataTable& table) {
  TIndexFile& index = table.IndexFile();
  return !index.NoPrimaryIndex() && index.IndexInUse(kPrimaryIndex) &&
         index.IndexDefinition(kPrimaryIndex).field_count > 0;
}

// The definition is built before the IF NOT EXISTS check, so an invalid column list raises even
// when the table already exists and the statement would otherwise do nothing.
void CreateTableStatement(TDataDirectory* database, const TDataQuery& query) {
  TTableDefinition definition = BuildNewTable(query);
  if (query.if_not_exists && database->TableExists(query.table_name, query.table_in_memory)) return;
  TExclusiveTarget target(database, query);
  CreateTable(target.Cursor(), std::move(definition), false);
  if (query.options.has_last_autoinc) {
    // The engine starts a new table's counter itself; a given last value
    // is a header change of the new table.
    TAlterDefinition alter;
    // A second definition is built because the first one was moved into CreateTable.
    alter.table = BuildNewTable(query);
    // Each field maps to the source field at the same 1-based position: a three-column table gets
    // source {1, 2, 3}, so the alter keeps every column and changes only the counter.
    for (size_t i = 0; i < alter.table.info.fields.size(); ++i)
      alter.source.push_back(static_cast<uint16_t>(i + 1));
    // The counter is stored as a 32-bit value; a LAST AUTOINC of -1 or 2147483648 raises
    // FICHA_FLDLIMIT through the cursor.
    if (query.options.last_autoinc < 0 || query.options.last_autoinc > INT32_MAX)
      target.Cursor().Raise(FICHA_FLDLIMIT);
    alter.last_autoinc = static_cast<int32_t>(query.options.last_autoinc);
    // Passes true in the argument that ALTER TABLE fills from its NOBACKUP option.
    AlterTable(target.Cursor(), std::move(alter), true);
  }
}

void CreateIndexStatement(TDataDirectory* database, const TDataQuery& query) {
  TExclusiveTarget target(database, query);
  // The cursor is opened first so BuildIndex can resolve the column names against the table's
  // fields.
  TDataCursor& cursor = target.Opened();
  // ParseCreateIndex pushes exactly one index, so the front entry is the one to create.
  const TCreateIndex& index = query.indexes.front();
  TIndexDef definition = BuildIndex(query.table_name, index, cursor.Fields());
  // An IndexNumber above zero means an index of that name already exists, and IF NOT EXISTS then
  // makes the statement do nothing.
  if (query.if_not_exists && cursor.Table()->IndexFile().IndexNumber(index.name) > 0) return;
  AddIndex(cursor, std::move(definition));
}

void AlterTableStatement(TDataDirectory* database, const TDataQuery& query) {
  TExclusiveTarget target(database, query);
  // The alteration is built from the open table's current definition before the cursor is closed.
  TAlterDefinition alteration = BuildAlteration(query, *target.Opened().Table());
  // The engine restructures from a closed cursor and closes it again.
  target.Cursor().Close();
  AlterTable(target.Cursor(), std::move(alteration), query.options.no_backup);
}

void DropTableStatement(TDataDirectory* database, const TDataQuery& query) {
  // With IF EXISTS a missing table ends the statement before any cursor is made.
  if (query.if_exists && !database->TableExists(query.table_name, query.table_in_memory)) return;
  TExclusiveTarget target(database, query);
  DeleteTable(target.Cursor());
}

void DropIndexStatement(TDataDirectory* database, const TDataQuery& query) {
  TExclusiveTarget target(database, query);
  TDataCursor& cursor = target.Opened();
  TIndexFile& index = cursor.Table()->IndexFile();
  // The name PRIMARY selects the primary key, which DeleteIndex is given as an empty index name.
  if (SameName(query.index_name, "PRIMARY")) {
    if (query.if_exists && !HasUserPrimaryKey(*cursor.Table())) return;
    DeleteIndex(cursor, "");
    return;
  }
  // An IndexNumber of zero or less means no index of that name exists.
  if (query.if_exists && index.IndexNumber(query.index_name) <= 0) return;
  DeleteIndex(cursor, query.index_name);
}

// The database as the transaction messages name it: its name, or its
// directory for a database opened without one.
std::string ShownName(const TDataDirectory& database) {
  return database.DatabaseName().empty() ? database.Directory() : database.DatabaseName();
}

// Raises FICHA_SQLPARSE with the database directory attached; in_progress picks the text, for
// example "Transaction not in progress for database 'sales'".
[[noreturn]] void RaiseTransactionState(const TDataDirectory& database, bool in_progress) {
  const std::string name = ShownName(database);
  RaiseEngineError(
      FICHA_SQLPARSE, {}, {}, {},
      std::string(in_progress ? "Transaction already in progress" : "Transaction not in progress") +
          " for database '" + name + "'",
      {}, {}, database.Directory());
}

}  // namespace

TStatementOutcome ExecuteDefinition(TQueryStatement& statement, TDataQuery& query) {
  // The target's destructor runs after the statement helper has returned, so a directory opened
  // for the prefix outlives the exclusive cursor on its table.
  TTargetDatabase target(statement.Database(), query.table_database);
  TDataDirectory* database = target.Get();
  switch (query.kind) {
    case TStatementKind::kCreateTable:
      CreateTableStatement(database, query);
      break;
    case TStatementKind::kCreateIndex:
      CreateIndexStatement(database, query);
      break;
    case TStatementKind::kAlterTable:
      AlterTableStatement(database, query);
      break;
    case TStatementKind::kDropTable:
      DropTableStatement(database, query);
      break;
    case TStatementKind::kDropIndex:
      DropIndexStatement(database, query);
      break;
    default:
      // Any other statement kind raises FICHA_SQLPARSE naming that kind.
      RaiseEngineError(
          FICHA_SQLPARSE, {}, {}, {},
          std::string(StatementKindName(query.kind)) + " is not a data definition statement");
  }
  return {};
}

TStatementOutcome ExecuteTransaction(TQueryStatement& statement, TDataQuery& query) {
  // Transaction statements ignore a database prefix and always act on the statement's own
  // database.
  TDataDirectory& database = *statement.Database();
  switch (query.kind) {
    case TStatementKind::kStartTransaction:
      // Starting inside a transaction, or rolling back or committing outside one, raises before
      // the database is changed.
      if (database.InTransaction()) RaiseTransactionState(database, true);
      database.StartTransaction();
      break;
    case TStatementKind::kRollback:
      if (!database.InTransaction()) RaiseTransactionState(database, false);
      database.Rollback();
      break;
    case TStatementKind::kCommit:
      if (!database.InTransaction()) RaiseTransactionState(database, false);
      // The FLUSH choice of COMMIT goes through as the second argument.
      database.Commit(true, query.commit_flush);
      break;
    default:
      RaiseEngineError(
          FICHA_SQLPARSE, {}, {}, {},
          std::string(StatementKindName(query.kind)) + " is not a transaction statement");
  }
  return {};
}

}  // namespace ficha
