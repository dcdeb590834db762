/*
 * Carries out the portioned statement transaction. Begin decides whether the statement owns the
 * transaction by asking the database if one is already running. RowChanged counts rows and commits
 * each interval; Finish or Abandon closes the transaction, and Run wraps all three around a change
 * callback. The members own_, active_, rows_, since_commit_ and committed_ are shared by these
 * calls. Begin must come before RowChanged, and the destructor rolls back when neither Finish nor
 * Abandon ran.
 */
#include "sql/StatementTransaction.h"

#include <algorithm>

#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"

namespace ficha {
namespace {

// Example: with data_bytes 1048576, data_count 4096 and a 512-byte record buffer, 2*1048576/512 is
// 4096, so the interval is 4096. An empty record buffer counts as 1 byte, and the result is never
// below 1. Without a session the limits stay default-constructed.
int64_t DefaultInterval(const TDataDirectory& database, TDataCursor& target) {
  TCacheLimits limits;
  if (database.Session() != nullptr) limits = database.Session()->CacheLimits();
  const int64_t record = std::max<int64_t>(1, static_cast<int64_t>(target.RecordBuffer().size()));
  return std::max<int64_t>(
      1, std::min<int64_t>(2 * int64_t{limits.data_bytes} / record, limits.data_count));
}

}  // namespace

TStatementTransaction::TStatementTransaction(TDataDirectory& database, TDataCursor& target,
                                             const TDataQuery& query)
    : database_(database),
      target_(target),
      interval_(query.has_commit_interval && query.commit_interval > 0
                    ? query.commit_interval
                    : DefaultInterval(database, target)),
      explicit_interval_(query.has_commit_interval && query.commit_interval > 0),
      flush_(query.commit_flush) {}

TStatementTransaction::~TStatementTransaction() {
  if (active_) Abandon();
}

void TStatementTransaction::Begin() {
  own_ = !database_.InTransaction();
  if (own_) database_.StartTransaction();
  active_ = true;
}

void TStatementTransaction::RowChanged() {
  ++rows_;
  // The counter resets even when no commit follows, so inside a user's transaction without an
  // explicit interval it just cycles.
  if (++since_commit_ < interval_) return;
  since_commit_ = 0;
  if (!own_ && !explicit_interval_) return;
  database_.Commit(false, flush_);
  target_.TakeSnapshot();
  committed_ = rows_;
}

void TStatementTransaction::Finish() {
  if (own_) {
    database_.Commit(true, flush_);
    target_.TakeSnapshot();
  }
  committed_ = rows_;
  active_ = false;
}

void TStatementTransaction::Abandon() {
  active_ = false;
  if (!own_) return;
  try {
    database_.Rollback();
  } catch (...) {
    // The error that brought us here is the one to report.
  }
}

TStatementOutcome TStatementTransaction::Run(TQueryStatement& statement,
                                             const std::function<void()>& change) {
  Begin();
  try {
    change();
    Finish();
  } catch (...) {
    Abandon();
    // Added before the rethrow so the statement's count keeps the rows that stay even though the
    // error propagates.
    statement.AddRowsAffected(SurvivingRows());
    throw;
  }
  TStatementOutcome outcome;
  outcome.rows_affected = Rows();
  return outcome;
}

}  // namespace ficha
