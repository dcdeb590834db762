// TStatementTransaction: the portioned transaction of one INSERT ... SELECT,
// UPDATE or DELETE.
//
// Outside a transaction of the database the statement starts its own and
// commits it every `interval` changed rows: an intermediate commit writes
// every table's buffered changes (forced to disk with FLUSH) and performs
// the deferred record unlocks, but keeps the transaction and its locks; the
// target cursor then takes a new snapshot of the change counters, so that
// the commit is not taken for another program's change. The end commits and
// ends the transaction. Inside a user's transaction the statement starts
// none, commits portions only for an explicit COMMIT INTERVAL and never at
// the end. On an error the statement's own transaction is rolled back; the
// portions committed before stay.
//
// The interval is the COMMIT INTERVAL value, else the smaller of twice the
// session's data-buffer bytes over the target's record length and the
// session's data-buffer count, so that one portion's records fit the
// record cache twice.
//
// Database and cursor are not owned and outlive this object. Not copyable.
#pragma once

#include <cstdint>
#include <functional>

namespace ficha {

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TQueryStatement;
struct TStatementOutcome;

class TStatementTransaction {
 public:
  // query: its COMMIT INTERVAL and FLUSH. REQUIRES: target is open.
  TStatementTransaction(TDataDirectory& database, TDataCursor& target, const TDataQuery& query);
  // Rolls back a transaction that was begun and neither finished nor
  // abandoned (an error on the way out).
  ~TStatementTransaction();
  TStatementTransaction(const TStatementTransaction&) = delete;
  TStatementTransaction& operator=(const TStatementTransaction&) = delete;

  // Starts the statement's transaction unless the database runs one.
  void Begin();
  // Counts one changed row; an intermediate commit after each interval.
  void RowChanged();
  // Commits and ends the statement's own transaction.
  void Finish();
  // Rolls back the statement's own transaction (after an error); raises
  // nothing.
  void Abandon();
  // Begins, runs change (which counts each row with RowChanged) and
  // finishes; the outcome holds the rows changed. On an error abandons,
  // adds the surviving rows to statement's rows affected and raises again.
  TStatementOutcome Run(TQueryStatement& statement, const std::function<void()>& change);

  int64_t Interval() const { return interval_; }
  bool OwnTransaction() const { return own_; }
  // Rows changed so far.
  int64_t Rows() const { return rows_; }
  // Rows that survive an error: those of the committed portions when the
  // statement runs its own transaction, else every row changed (they stay
  // in the user's transaction).
  int64_t SurvivingRows() const { return own_ ? committed_ : rows_; }

 private:
  TDataDirectory& database_;
  TDataCursor& target_;
  int64_t interval_;
  bool explicit_interval_;
  bool flush_;
  bool own_ = false;
  bool active_ = false;
  int64_t rows_ = 0;
  int64_t committed_ = 0;
  int64_t since_commit_ = 0;
};

}  // namespace ficha
