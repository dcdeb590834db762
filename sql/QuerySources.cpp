/*
 * Opens the query's source tables as cursors and acts as the expression source for their columns.
 * Binding resolves column and table names to TSourceCursor entries, and evaluation reads a column
 * from that source's current record buffer, or a NULL when the source stands on a null row. Open
 * must come before binding or evaluation; it closes anything already open, picks the language and
 * sort, and builds the evaluator. LockSources takes a statement read lock on each table once and
 * UnlockSources releases them all; the destructor unlocks before it closes.
 */
#include "sql/QuerySources.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/data/DataFile.h"
#include "engine/session/CursorColumns.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "engine/session/TableNames.h"

namespace ficha {

namespace {

[[noreturn]] void RaiseSql(const std::string& text) {
  RaiseEngineError(FICHA_SQLPARSE, {}, {}, {}, text);
}

}  // namespace

TSourceCursor::TSourceCursor() = default;
TSourceCursor::~TSourceCursor() = default;

TQuerySources::TQuerySources(TQueryStatement& statement, TDataQuery& query)
    : statement_(statement), query_(query) {}

// Unlocking comes before CloseAll, while the cursors that supplied the locked tables are still
// open.
TQuerySources::~TQuerySources() {
  try {
    UnlockSources();
  } catch (...) {
    // A failed unlock cannot be reported from a destructor.
  }
  CloseAll();
}

// Levels and filters hold cursors and filter handles tied to the sources, so they are cleared
// before sources_. Only databases that DatabaseFor itself opened are in opened_databases_, so the
// statement's own database stays open.
void TQuerySources::CloseAll() {
  levels_.clear();
  filters_.clear();
  pending_filters_.clear();
  sources_.clear();
  for (TDataDirectory* database : opened_databases_) database->Session()->CloseDirectory(database);
  opened_databases_.clear();
}

// An empty database name means the statement's database. A directory already open in the session,
// matched ignoring case, is reused without being recorded, so CloseAll leaves it open.
TDataDirectory* TQuerySources::DatabaseFor(const TSourceTable& table) {
  TDataDirectory* database = statement_.Database();
  if (table.database.empty()) return database;
  TDataSession* session = database->Session();
  for (const auto& open : session->Directories())
    if (EqualIgnoringCase(open->DatabaseName(), table.database)) return open.get();
  TDataDirectory* opened = session->OpenDirectory("", table.database);
  opened_databases_.push_back(opened);
  return opened;
}

// A failure partway through closes the cursors already opened and rethrows, so sources_ ends up
// either complete or empty. Each position equals the source's index in sources_, which planning
// uses as its source number.
void TQuerySources::Open(bool exclusive) {
  CloseAll();
  try {
    for (const TSourceTable& table : query_.sources) {
      auto source = std::make_unique<TSourceCursor>();
      source->table = &table;
      source->position = static_cast<int>(sources_.size());
      source->cursor = std::make_unique<TDataCursor>(DatabaseFor(table));
      source->cursor->SetTableName(table.name);
      source->cursor->SetInMemory(table.in_memory);
      source->cursor->SetExclusive(exclusive);
      source->cursor->Open();
      source->columns = std::make_unique<TCursorColumns>(source->cursor.get());
      source->record.assign(source->cursor->RecordBuffer().size(), 0);
      sources_.push_back(std::move(source));
    }
  } catch (...) {
    CloseAll();
    throw;
  }
  // An explicit language in the query options wins, otherwise the first table's is used. With
  // neither, language_ and sort_ keep their earlier values.
  if (query_.options.has_language) {
    language_ = static_cast<LanguageId>(query_.options.language_id);
    sort_ = static_cast<SortId>(query_.options.sort_id);
  } else if (!sources_.empty()) {
    language_ = static_cast<LanguageId>(sources_[0]->cursor->LanguageId());
    sort_ = static_cast<SortId>(sources_[0]->cursor->SortId());
  }
  evaluator_ = std::make_unique<TExpEvaluator>(this, language_, sort_);
}

void TQuerySources::Bind(TExpTokenPtr& tree, const TExpBindSettings& settings) {
  if (!tree) return;
  bind_context_ = settings.context;
  BindExpression(tree, *this, settings);
}

// binding_condition_ is set only while this condition binds, so that ResolveColumn raises for an
// unknown correlation name instead of returning false. It is reset on both the normal and the
// exception path.
void TQuerySources::BindCondition(TExpTokenPtr& condition) {
  if (!condition) return;
  TExpBindSettings settings;
  settings.context = "WHERE clause";
  settings.strings_may_name_columns = true;
  settings.wrap_lone_booleans = true;
  binding_condition_ = true;
  bind_context_ = settings.context;
  try {
    BindExpression(condition, *this, settings);
  } catch (...) {
    binding_condition_ = false;
    throw;
  }
  binding_condition_ = false;
  if (condition->type != kFldBoolean) RaiseSql("WHERE or JOIN clause must be a boolean expression");
}

void TQuerySources::BindConditions() {
  BindCondition(query_.where);
  for (TJoin& join : query_.joins) BindCondition(join.condition);
}

// An unqualified column goes to the first source, in FROM order, that resolves it. A qualified one
// whose table does not have the column raises when another source has it, and otherwise yields
// false.
bool TQuerySources::ResolveColumn(TExpToken& column) {
  TSourceCursor* found = nullptr;
  if (column.table_name.empty()) {
    for (auto& source : sources_) {
      if (source->columns->ResolveColumn(column)) {
        found = source.get();
        break;
      }
    }
  } else {
    TSourceCursor* named = nullptr;
    for (auto& source : sources_)
      if (EqualIgnoringCase(source->table->CorrelationName(), column.table_name)) {
        named = source.get();
        break;
      }
    if (named == nullptr) {
      if (binding_condition_)
        RaiseSql("Table correlation name '" + column.table_name + "'" +
                 " referenced in WHERE clause is not defined in the FROM clause");
      return false;
    }
    if (named->columns->ResolveColumn(column)) {
      found = named;
    } else {
      for (auto& source : sources_)
        if (source.get() != named && source->columns->ResolveColumn(column))
          RaiseSql("Invalid use of column correlation name '" + column.table_name + "'" + " for " +
                   "'" + column.column_name + "'" + " specified in " + bind_context_);
    }
  }
  if (found == nullptr) return false;
  column.source = found;
  return true;
}

TExpSource* TQuerySources::ResolveTable(std::string_view table_name) {
  for (auto& source : sources_)
    if (EqualIgnoringCase(source->table->name, table_name) ||
        EqualIgnoringCase(source->table->CorrelationName(), table_name))
      return source.get();
  RaiseSql("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
}

// The record argument is ignored, because each source reads from its own record buffer. On a null
// row the value is a NULL that still carries the column's type, size and scale.
void TQuerySources::ReadColumn(const TExpToken& column, const uint8_t* /*record*/,
                               TExpValue* value) {
  auto* source = static_cast<TSourceCursor*>(column.source);
  if (source == nullptr || column.IsAllColumns())
    RaiseSql("Internal error: Column '" + column.column_name + "'" + " specified illegally");
  if (source->null_row) {
    value->SetNull(column.type);
    value->size = column.size;
    value->scale = column.scale;
    return;
  }
  source->columns->ReadColumn(column, source->record.data(), value);
}

bool TQuerySources::PlaceIntegerColumn(const TExpToken& column, TExpIntegerPlace* place) {
  auto* source = static_cast<TSourceCursor*>(column.source);
  if (source == nullptr || column.IsAllColumns() ||
      !source->columns->PlaceIntegerColumn(column, place))
    return false;
  // The place keeps pointers to the source's record vector and null-row flag, so later reads see
  // whichever row is current without another call.
  place->row = &source->record;
  place->null_row = &source->null_row;
  return true;
}

int32_t TQuerySources::TextOccurrences(const TExpToken& function, std::string_view words,
                                       const uint8_t* /*record*/) {
  // args[1] is the searched column.
  if (function.args.size() < 2 || !function.args[1]) return 0;
  auto* source = static_cast<TSourceCursor*>(function.args[1]->source);
  if (source == nullptr || source->null_row) return 0;
  return source->columns->TextOccurrences(function, words, source->record.data());
}

int32_t TQuerySources::LastAutoInc(TExpSource* source) {
  auto* table = static_cast<TSourceCursor*>(source);
  if (table == nullptr || table->cursor == nullptr || table->cursor->Table() == nullptr) return 0;
  return table->cursor->Table()->DataFile().LastRowIdentifier();
}

bool TQuerySources::SubSelectHasRow(const TExpSubSelect& query, const TExpValue& tested) {
  // With no test installed, every sub-select reports that it has no row.
  return sub_select_test_ ? sub_select_test_(query, tested) : false;
}

void TQuerySources::LockSources() {
  for (auto& source : sources_) {
    TDataTable* table = source->cursor->Table();
    // Exclusive cursors take no statement lock. A table reached through several sources is locked
    // only once, because it is already in locked_tables_.
    if (source->cursor->Exclusive() ||
        std::find(locked_tables_.begin(), locked_tables_.end(), table) != locked_tables_.end())
      continue;
    try {
      table->StatementReadLock();
    } catch (...) {
      // The locks taken so far are released before the failure propagates.
      UnlockSources();
      throw;
    }
    locked_tables_.push_back(table);
  }
}

void TQuerySources::UnlockSources() {
  std::vector<TDataTable*> tables;
  // Swapping first leaves locked_tables_ empty even when a failure is rethrown, so a later call
  // does not unlock the same tables again.
  tables.swap(locked_tables_);
  // Every table is unlocked; the first failure is reported afterwards.
  std::exception_ptr failure;
  for (TDataTable* table : tables) {
    try {
      table->StatementReadUnlock();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ficha
