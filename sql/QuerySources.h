// TQuerySources: the tables one query reads -- FROM and JOIN tables of a
// SELECT, the target and FROM tables of UPDATE and DELETE -- each opened
// through the statement's database with a cursor of its own, and the
// machinery that walks their row combinations: column binding against
// them, WHERE splitting into cursor filters, join conditions and per-row
// conditions, join order, and nested loops (inner and left outer joins).
//
// It is the column resolver of the query's expressions (a bound column
// node's `source` points at the TSourceCursor it came from) and their column
// reader (a column is read from the current record of its source, whatever
// record pointer the evaluator passes; the inner side of an unmatched left
// outer join reads as NULL).
//
// Nested loops keep one level per source in join order. A level's cursor
// gets the single-table conditions as its filters; for each row of the
// levels above it, the join conditions that name it and an earlier level
// are installed as one more filter with the earlier tables' values put in
// as constants, so that an index on the inner join column answers it.
// Where equality terms cover the leading key fields of one of the inner
// table's indexes, the same rows are found faster, without rebuilding the
// cursor's record sets per outer row: through a range of the index the
// cursor walks, or through a range of another index read by a clone of the
// cursor, its rows then sorted into the cursor's order. Either way the
// combinations and their order are those of the filter.
// A single table whose conditions fix every key field of the index its
// cursor walks to a constant is walked through that key's range, its
// conditions tested per row: a statement on one row by its key costs a
// search of the index, not a pass over record sets of the whole table. A
// unique index of another order serves the same way (one row has no order).
//
// During a visit the driving source's cursor stands on the combination's
// row (UPDATE and DELETE change it there); an inner source's row is only
// in its `record` (its cursor may stand elsewhere or hold a range).
//
// Used by SELECT execution and by UPDATE/DELETE/INSERT ... SELECT. One per
// query, owned by the query's plan; used by one thread. Not copyable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/FieldTypeCodes.h"
#include "engine/session/DataCursor.h"
#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpColumns.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpIntegerProgram.h"
#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"

namespace ficha {

class TCursorColumns;
class TDataDirectory;

// One opened source table. Owned by TQuerySources.
class TSourceCursor : public TExpSource {
 public:
  TSourceCursor();
  ~TSourceCursor() override;
  TSourceCursor(const TSourceCursor&) = delete;
  TSourceCursor& operator=(const TSourceCursor&) = delete;

  const TSourceTable* table = nullptr;  // as parsed; owned by the query
  int position = 0;                     // 0-based, in written order
  std::unique_ptr<TDataCursor> cursor;
  // Reads field values from `record` (and the text search of filters).
  std::unique_ptr<TCursorColumns> columns;
  // The source's row of the current combination.
  std::vector<uint8_t> record;
  // The source is the inner side of an unmatched left outer join: every
  // column reads NULL.
  bool null_row = false;
  // The source is the target of a left outer join (after RIGHT joins were
  // turned around).
  bool outer_target = false;
};

// What a visit of one row combination asks the walk to do next.
enum class TRowVisit : uint8_t {
  kNext,            // step on
  kCurrentRemoved,  // the visitor deleted the driving row; the driving cursor
                    // already stands on the row after it: examine that one
                    // without stepping
  kStop,            // end the walk (MaxRowCount, TOP, abort)
};

// How Plan treats single-table conditions.
struct TPlanOptions {
  // The first source (UPDATE/DELETE target) is never replaced as the
  // driving table.
  bool keep_leading = false;
  // Every single-table condition becomes its table's filter, none a per-row
  // condition (live results; COUNT(*) served from the row count).
  bool conditions_as_filters = false;
  // False installs the join filter for every outer row even where an
  // index range of the inner cursor's order finds the candidates (the
  // same combinations in the same order; tests compare the two).
  bool use_lookups = true;
};

class TQuerySources : public TExpColumnResolver, public TExpColumnReader {
 public:
  // IN (SELECT ...) of a condition: whether the nested query yields a row
  // whose single column equals `tested`.
  using TSubSelectTest = std::function<bool(const TExpSubSelect& query, const TExpValue& tested)>;

  // query: its `sources` and `joins` (not owned; outlives this object).
  // REQUIRES: statement.Database() is not null.
  TQuerySources(TQueryStatement& statement, TDataQuery& query);
  ~TQuerySources() override;
  TQuerySources(const TQuerySources&) = delete;
  TQuerySources& operator=(const TQuerySources&) = delete;

  // Opens every source table (shared, or exclusive when asked) in its
  // database (a prefix names an open database of the session, else a
  // directory) or in memory, positions 0, 1, ... in written order; takes the
  // query's language and sort order (LANGUAGE/SORT, else the first
  // table's). Errors of opening pass through unchanged; on failure nothing
  // stays open.
  void Open(bool exclusive = false);

  int Count() const { return static_cast<int>(sources_.size()); }
  TSourceCursor& Source(int position0) { return *sources_[static_cast<size_t>(position0)]; }
  TDataCursor& Cursor(int position0) { return *Source(position0).cursor; }
  LanguageId Language() const { return language_; }
  SortId Sort() const { return sort_; }

  // Binds tree against the source tables with the given switches and
  // context phrase; errors are engine error 11949. A correlation name that
  // no source has makes the column unknown ("Invalid column name ...").
  void Bind(TExpTokenPtr& tree, const TExpBindSettings& settings);

  // Binds a WHERE or JOIN condition (may be null): string constants may
  // name columns, lone boolean columns are wrapped, a correlation name that
  // no source has raises "Table correlation name ... is not defined in the
  // FROM clause", and the result must be boolean.
  void BindCondition(TExpTokenPtr& condition);
  // BindCondition for the query's WHERE and every JOIN condition.
  void BindConditions();

  // Splits `where` (bound; may be null; left unchanged, so that the query
  // can be executed again) and the JOIN conditions into cursor filters,
  // join conditions and per-row conditions, and chooses the join order.
  // Filters of an earlier Plan are dropped first. Parameters are taken with
  // the values they have now.
  void Plan(const TExpTokenPtr& where, bool keep_leading);
  void Plan(const TExpTokenPtr& where, const TPlanOptions& options);

  // Walks every accepted row combination in join order and calls visit
  // with the sources standing on the combination's rows (inner columns of
  // an unmatched left outer join read as NULL). progress (may be empty)
  // gets the percentage of driving rows passed whenever it grew by the
  // session's progress step, and 100 at the end; it returns false to stop
  // the walk. Returns the number of combinations visited.
  // REQUIRES: Plan ran.
  int64_t ForEachRow(const std::function<TRowVisit()>& visit,
                     const std::function<bool(int percent)>& progress = {});

  // Lets ForEachRow read a driving table that has per-row conditions in
  // record-number order, past its index: the rows that pass are kept and
  // then visited in the order of the driving cursor's index, so that the
  // combinations, and their order, are those of the index walk. Only for a
  // visit that reads the sources' rows and never moves, changes or reads
  // through the driving cursor (a SELECT's fill), without a progress
  // callback; tables with BLOB fields and filtered or ranged driving
  // cursors take the index walk. The passing rows' records are kept while
  // they fit KeptScanBudget() beside their keys; past it only their keys
  // and record numbers are (the index walk takes over when even those pass
  // kMaxScanBookkeepingBytes), and the table is read again in record order
  // once per budget's worth of rows, in key order. A driving table without
  // conditions is read so only with whole_table (a visit that takes every
  // row, no limit stopping it early). With any_order the visit does not
  // depend on the order of the rows (one group of aggregates that come out
  // the same whatever the order): the rows are visited in record order,
  // and none has to be kept.
  void AllowRecordOrderScan(bool allow, bool whole_table = false, bool any_order = false) {
    record_order_scan_ = allow;
    whole_table_scan_ = allow && whole_table;
    any_order_scan_ = allow && any_order;
  }
  static constexpr size_t kMaxKeptScanBytes = size_t{32} << 20;
  // What a scan read in passes keeps per row beside its key (its record
  // number, place in key order and rank), and the most it keeps for all of
  // them: past that the index walk reads the rows instead.
  static constexpr size_t kPassBookkeeping = 12;
  static constexpr size_t kMaxScanBookkeepingBytes = size_t{128} << 20;
  // The bytes of records a scan in record order keeps (kMaxKeptScanBytes
  // unless set; tests set small budgets).
  void SetKeptScanBudget(size_t bytes) { kept_scan_budget_ = bytes; }
  size_t KeptScanBudget() const { return kept_scan_budget_; }

  // The sources' positions (0-based, written order) in join order; the
  // first is the driving table. Valid after Plan.
  const std::vector<int>& JoinOrder() const { return order_; }
  // The number of per-row conditions Plan left (for tests and diagnostics).
  int PerRowConditionCount() const;
  // The number of conditions tested again on every row of the driving
  // table's range (for tests and diagnostics).
  int RangeConditionCount() const;
  // How much of the join filter of the source at position0 its indexes
  // answer (TCursorFilter levels); -1 before the walk installed one.
  int JoinFilterLevel(int position0) const;
  // Whether the source at position0 is joined through an index range
  // (of the index its cursor walks, or of another one).
  bool JoinsThroughLookup(int position0) const;
  // Whether that lookup is a search for the one row of a unique key.
  bool JoinsThroughKeySearch(int position0) const;

  // WITH LOCKS: the statement read lock of every source table, released by
  // UnlockSources (also after a failure part-way). Nothing on exclusive
  // cursors.
  void LockSources();
  void UnlockSources();

  // Evaluates bound and prepared trees for the current combination (this
  // object is its column reader).
  TExpEvaluator& Evaluator() { return *evaluator_; }

  // Where IN (SELECT ...) in conditions is answered; without it the test is
  // False.
  void SetSubSelectTest(TSubSelectTest test) { sub_select_test_ = std::move(test); }

  // TExpColumnResolver. ResolveTable raises "Illegal use of LASTAUTOINC()
  // or IDENT_CURRENT() functions" for a table that is not a source.
  bool ResolveColumn(TExpToken& column) override;
  TExpSource* ResolveTable(std::string_view table_name) override;
  // TExpColumnReader.
  void ReadColumn(const TExpToken& column, const uint8_t* record, TExpValue* value) override;
  bool PlaceIntegerColumn(const TExpToken& column, TExpIntegerPlace* place) override;
  int32_t TextOccurrences(const TExpToken& function, std::string_view words,
                          const uint8_t* record) override;
  int32_t LastAutoInc(TExpSource* source) override;
  bool SubSelectHasRow(const TExpSubSelect& query, const TExpValue& tested) override;

  // Field types whose keys order exactly as their values compare: equal
  // keys mean equal values. Only these bound a range from the values of a
  // filter's conditions (a folded or cut text, or a float's two zeros, would
  // make the range differ from what the filter passes).
  static bool KeyOrdersAsValue(uint8_t type) {
    return type == kFldSmallInt || type == kFldInteger || type == kFldWord ||
           type == kFldLargeInt || type == kFldDate || type == kFldTime;
  }

 private:
  // One AND operand of the WHERE or of a JOIN condition.
  struct TConjunct {
    const TExpToken* node = nullptr;  // bound; owned by the query
    int join = -1;                    // index into query.joins; -1 for WHERE
    std::vector<int> tables;          // sources it reads, ascending
    bool used = false;                // placed as a filter or join condition
  };
  // One comparison of an inner table's column side with an outer side.
  struct TJoinTerm {
    const TExpToken* comparison = nullptr;  // bound; as written
    bool turned = false;                    // the inner side is on the right as written
    TExpTokenPtr inner;                     // prepared inner side
    TExpTokenPtr outer;                     // prepared outer side
  };
  // The compiled forms of a list of conditions, index by index (null where
  // one does not compile). A list is compiled only after some rows were
  // tested through the evaluator: a lookup of one row does not pay for it.
  struct TCompiledConditions {
    static constexpr int kTestsBeforeCompiling = 16;
    std::vector<std::unique_ptr<TExpIntegerProgram>> programs;
    bool allowed = false;  // in a walk that compiles
    int tests_left = 0;    // evaluator tests before compiling
  };
  // One nested loop: a source in join order.
  struct TLevel {
    int source = 0;
    bool left_outer = false;
    std::vector<TJoinTerm> terms;
    // Per-row conditions deciding whether a row of a left outer join's
    // target matches (ON conditions the filters cannot take).
    std::vector<TExpTokenPtr> match_conditions;
    // Per-row conditions whose last table is this level's.
    std::vector<TExpTokenPtr> conditions;
    // Lookup: the equality terms on the leading key fields of the cursor's
    // index (in key order) give a range of that index per outer row; every
    // term and the table's own conditions are then tested per row.
    bool lookup = false;
    std::vector<size_t> lookup_terms;
    std::vector<uint8_t> key_record;
    // A lookup through another index than the cursor's order: this cursor
    // (a clone) walks its range, and the rows found are visited in the
    // order the level's cursor would have walked them.
    std::unique_ptr<TDataCursor> lookup_cursor;
    // The lookup fixes every key field of the cursor's own index, which is
    // unique: a key search finds the one candidate (when the cursor has no
    // filter or range at walk time).
    bool unique_fetch = false;
    std::vector<uint8_t> match_records;
    std::vector<uint8_t> match_keys;
    std::vector<int32_t> match_numbers;
    std::vector<int32_t> match_order;
    // The driving level's equality conditions on every key field of its
    // cursor's index became a range of that index (set at Plan); the
    // conditions its filter held are tested per row of the range instead.
    std::vector<TExpTokenPtr> range_conditions;
    // The compiled forms of the three lists of conditions, built for one
    // walk.
    TCompiledConditions compiled_conditions;
    TCompiledConditions compiled_match_conditions;
    TCompiledConditions compiled_range_conditions;
    bool has_join_filter = false;
    TDataCursor::TFilterHandle join_filter = 0;
    const TCursorFilter* join_filter_object = nullptr;  // owned by the cursor
    std::string scratch;                                // converted text constants
  };
  enum class TWalkEnd : uint8_t { kDone, kStop, kDrivingRemoved };
  enum class TLookup : uint8_t { kRange, kNoMatch, kScan };

  TDataDirectory* DatabaseFor(const TSourceTable& table);
  void CloseAll();
  void ResetPlan();
  // Planning steps (QueryPlanning.cpp).
  void CollectConjuncts(const TExpToken& node, int join_index);
  void ArrangeOuterJoins();
  void PlaceSingleTableConditions(bool second_pass, const TPlanOptions& options);
  // Gives source a filter of conditions. The cursor's filter is made only
  // by MaterializeFilters: a plan that turns them into an index range or
  // lookup (most key lookups) never builds it.
  void InstallFilter(int source, std::vector<const TExpToken*> conditions);
  void MaterializeFilters();
  // Drops the filters InstallFilter gave source, with their conditions.
  void DropFilters(int source);
  void ChooseJoinOrder(const TPlanOptions& options);
  void BuildLevels();
  void ChooseLookups(const TPlanOptions& options);
  // A driving table whose filter fixes every key field of the cursor's
  // index to a constant, or bounds the leading field of the index it walks
  // by constants, walks that key range instead: the same rows in the same
  // order, found without building record sets over the whole table.
  void ChooseDrivingRange(const TPlanOptions& options);
  // Whether condition is `field = value` (either way round) for a field of
  // source, with a value that reads no table and whose key the field's
  // index orders as the value; left_column tells which side the field is.
  bool FixesKeyField(const TSourceCursor& source, const TExpToken& condition, int field_number,
                     bool* left_column) const;
  // Whether condition fixes, to a constant that is not NULL, the one field
  // of an index that ChooseDrivingRange looks keys up in (a unique index,
  // or the one the cursor walks).
  bool LooksUpSingleFieldKey(const TSourceCursor& source, const TExpToken& condition) const;
  TExpTokenPtr Prepare(const TExpToken& bound);
  int LevelOf(int source) const;
  // Walk steps (QueryWalk.cpp).
  TWalkEnd WalkLevel(size_t level);
  TWalkEnd VisitCombination(size_t level);
  // VisitCombination for a combination whose conditions up to level passed.
  TWalkEnd VisitAccepted(size_t level);
  // The driving level read in record-number order (see
  // AllowRecordOrderScan); false when it does not apply or gave up, nothing
  // having been visited.
  bool ScanDrivingInRecordOrder(TWalkEnd* end);
  // Visits the driving row the scan put in its record; false when the visit
  // stops the walk.
  bool VisitScannedRow();
  // Its visits in key order: of the records kept, or of records read again
  // in passes over the table (run slots a read).
  TWalkEnd VisitKeptInKeyOrder(TLevel& level);
  TWalkEnd VisitInPasses(TLevel& level, int run);
  // A read-only walk whose second level fetches its row by a unique key
  // (see AllowRecordOrderScan) gathers driving rows and fetches the inner
  // rows of a batch of them in one navigation operation of the inner
  // cursor (FindKeys): one change check and lock round for the batch
  // instead of one per driving row. The combinations and their order stay
  // those of the row-by-row walk. Batches grow from kFirstFetchBatch to
  // kMaxFetchBatch rows, so that a walk cut short fetches little ahead.
  static constexpr size_t kFirstFetchBatch = 8;
  static constexpr size_t kMaxFetchBatch = 128;
  bool FetchesInBatches() const;
  // Queues the driving row in its source's record; visits the batch once
  // it is full.
  TWalkEnd QueueDrivingRow();
  // Fetches the inner rows of the queued driving rows and visits them.
  TWalkEnd VisitQueuedRows();
  // A left outer level's row of NULLs when nothing matched.
  TWalkEnd VisitUnmatched(size_t level_index, bool matched);
  void SetJoinFilter(TLevel& level);
  // Limits the level's cursor (its lookup cursor when it has one) to the
  // key of its lookup terms for the current outer row (FillLookupKey);
  // `before_setting`, when given, runs once the key is known, just before
  // the range is set.
  TLookup SetLookupRange(TLevel& level, const std::function<void()>& before_setting = {});
  // The key of level's lookup terms for the current outer row into
  // level.key_record, laid out for cursor's index: kRange when it is put
  // together, kNoMatch when no row can match, kScan (the level's own
  // cursor's range reset) when the whole table must be tested.
  TLookup FillLookupKey(TLevel& level, TDataCursor& cursor);
  // Limits the cursor to the entries of its index whose leading field lies
  // within the bounds that conditions set (those of that field with a side
  // reading no table count); false, nothing set, when no bound can be put
  // as a key value. A LIKE 'text%' of the leading field sets the run of
  // keys beginning with the text instead, when the index keeps texts as
  // they are. `before_setting` runs once the range is known to be set, just
  // before it is, with the conditions the range answers exactly (a bound
  // kept as it is, or a strict bound of a column compared as an integer
  // moved to the next value; the range then also leaves NULLs out); the
  // others stay to be tested per row. REQUIRES: every condition is a
  // comparison with both sides or a LIKE of a column and a pattern.
  using TBeforeBoundRange = std::function<void(const std::vector<const TExpToken*>& answered)>;
  bool SetBoundRange(TSourceCursor& source, const std::vector<const TExpToken*>& conditions,
                     const TBeforeBoundRange& before_setting);
  // The rows of a lookup cursor's range, sorted into the level cursor's
  // order, each visited with the level's source standing on it.
  TWalkEnd WalkLookupMatches(size_t level_index, bool* matched);
  // Whether the current combination passes every condition, each through
  // its compiled form where it has one; compiles the list once it has been
  // tested often enough in this walk.
  bool PassesConditions(const std::vector<TExpTokenPtr>& conditions, TCompiledConditions& compiled);
  // Lets every level's conditions be compiled during a walk (or, with
  // `build` false, drops their compiled forms).
  void CompileConditions(bool build);
  bool ReportProgress(bool final_report);

  TQueryStatement& statement_;
  TDataQuery& query_;
  std::vector<std::unique_ptr<TSourceCursor>> sources_;
  // Databases this object opened for a prefix naming a directory.
  std::vector<TDataDirectory*> opened_databases_;
  std::vector<TDataTable*> locked_tables_;
  LanguageId language_ = kLanguageAnsiStandard;
  SortId sort_ = kSortDefault;
  std::unique_ptr<TExpEvaluator> evaluator_;
  TSubSelectTest sub_select_test_;
  // Set while a WHERE or JOIN condition is bound.
  bool binding_condition_ = false;
  std::string bind_context_ = "source columns";

  // Plan.
  std::vector<TConjunct> conjuncts_;
  std::vector<int> order_;
  std::vector<TLevel> levels_;
  std::vector<std::pair<int, TDataCursor::TFilterHandle>> filters_;  // (source, handle)
  // (source, index) whose cursor the driving range moved off the index it
  // walked, to go back to at the next Plan; source -1 when none.
  std::pair<int, int> walked_index_{-1, 0};
  // Per source, the conditions its single-table filters hold.
  std::vector<std::vector<const TExpToken*>> filter_conditions_;
  // Filters installed and not yet made, in order: (source, conditions).
  std::vector<std::pair<int, std::vector<const TExpToken*>>> pending_filters_;

  // Walk.
  const std::function<TRowVisit()>* visit_ = nullptr;
  const std::function<bool(int)>* progress_ = nullptr;
  int64_t visited_ = 0;
  int64_t driving_passed_ = 0;
  int64_t driving_total_ = 0;
  int progress_step_ = 100;
  int last_percent_ = 0;
  bool progress_stopped_ = false;
  bool record_order_scan_ = false;
  bool whole_table_scan_ = false;
  bool any_order_scan_ = false;
  size_t kept_scan_budget_ = kMaxKeptScanBytes;
  std::vector<uint8_t> scan_run_;
  // The batched fetch of the second level's rows.
  bool fetch_batched_ = false;
  size_t fetch_batch_ = kFirstFetchBatch;
  size_t queued_ = 0;
  std::vector<uint8_t> queued_rows_;     // driving records
  std::vector<TLookup> queued_lookups_;  // per driving row
  std::vector<uint8_t> fetch_keys_;      // key records of the kRange rows
  std::vector<uint8_t> fetched_rows_;    // their inner records
  std::vector<uint8_t> fetch_found_;
};

}  // namespace ficha
