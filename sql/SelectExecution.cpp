#include "sql/SelectExecution.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/data/RecordLayout.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/ExpressionFilter.h"
#include "engine/session/TableNames.h"
#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpPrepare.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpTreeQueries.h"
#include "lib/expr/ExpTypeRules.h"
#include "sql/Grouping.h"
#include "sql/QuerySources.h"
#include "sql/ResultTable.h"
#include "sql/SelectError.h"
#include "sql/SelectPlan.h"

namespace ficha {

namespace {

constexpr size_t kMaxSortItems = 1024;

TSelectPlan& PlanOf(TDataQuery& query) {
  auto* plan = dynamic_cast<TSelectPlan*>(query.plan.get());
  if (plan == nullptr) RaiseSelectError("Internal error: SELECT executed before it was prepared");
  return *plan;
}

// Only an INSERT has a select of its own, and the INSERT is the statement's
// master: looking at every query instead made a long UNION chain quadratic.
bool IsInsertSubSelect(const TQueryStatement& statement, const TDataQuery& query) {
  return statement.Master().insert_select == &query;
}

bool HasBlobColumn(const std::vector<TResultColumn>& columns) {
  for (const TResultColumn& c : columns) {
    if (c.def.type == kFldBlob) return true;
  }
  return false;
}

// Aggregates of HAVING stand for the equal select column: each becomes a
// column node naming that result column.
void ReplaceHavingAggregates(TExpTokenPtr& node, const std::vector<TResultColumn>& columns) {
  if (!node) return;
  if (node->node_class == TExpNodeClass::kFunction && IsAggregateCode(node->code)) {
    const std::string argument = node->args.empty() ? std::string() : node->args[0]->text;
    for (const TResultColumn& c : columns) {
      if (c.aggregate != node->code) continue;
      const TExpToken& select = *c.tree;
      const std::string other = select.args.empty() ? std::string() : select.args[0]->text;
      if (!EqualIgnoringCase(argument, other)) continue;
      TExpTokenPtr column = TakeExpToken();
      column->node_class = TExpNodeClass::kColumn;
      column->column_name = c.name;
      column->text = c.name;
      column->height = 1;
      node = std::move(column);
      return;
    }
    RaiseSelectError("Expression in HAVING clause not found in source columns");
  }
  ReplaceHavingAggregates(node->left, columns);
  ReplaceHavingAggregates(node->right, columns);
  for (TExpTokenPtr& arg : node->args) ReplaceHavingAggregates(arg, columns);
}

// The index of source's table whose columns are exactly the ORDER BY's, or
// -1.
int MatchOrderIndex(const TDataQuery& query, const TSelectPlan& plan) {
  const TDataCursor& cursor = plan.sources->Cursor(0);
  const std::vector<TIndexDef>& indexes = cursor.Indexes();
  const size_t n = plan.order_fields.size();
  if (n > kMaxKeyFields) return -1;
  for (size_t slot = 0; slot < indexes.size(); ++slot) {
    const TIndexDef& index = indexes[slot];
    if (!index.InUse() || index.field_count != n) continue;
    bool fits = true;
    bool has_string = false;
    for (size_t i = 0; i < n && fits; ++i) {
      const TResultColumn& column = plan.columns[plan.order_fields[i].number - 1u];  // visible
      if (!column.plain) {
        fits = false;
        break;
      }
      const bool descending = index.descending || index.field_descending[i] != 0;
      if (index.field_numbers[i] != column.tree->field_number ||
          descending != plan.order_fields[i].descending) {
        fits = false;
      }
      if (column.def.type == kFldString) has_string = true;
    }
    if (fits && has_string && index.case_insensitive != query.order_by_no_case) fits = false;
    if (fits) return static_cast<int>(slot);
  }
  return -1;
}

bool SameSortFields(const std::vector<TSortField>& a, const std::vector<TSortField>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].number != b[i].number || a[i].descending != b[i].descending) return false;
  }
  return true;
}

void CheckUnionPartner(TDataQuery& query) {
  TDataQuery& partner = *query.union_query;
  const TSelectPlan& master = PlanOf(query);
  const TSelectPlan& other = PlanOf(partner);
  const char* kind = query.union_all ? "UNION ALL" : "UNION";
  if (master.visible_columns != other.visible_columns) {
    RaiseSelectError(std::string("The number of columns  in the ") + kind +
                     " query must match the  number of columns in the master query");
  }
  for (size_t i = 0; i < master.visible_columns; ++i) {
    if (!EqualCompatible(*master.columns[i].tree, *other.columns[i].tree)) {
      RaiseSelectError("Type mismatch between column expression '" + other.columns[i].text +
                       "' in the " + kind + " query and column expression '" +
                       master.columns[i].text + "' in the master query");
    }
  }
}

}  // namespace

void PrepareSelect(TQueryStatement& statement, TDataQuery& query) {
  if (query.distinct && query.has_group_by) query.distinct = false;
  auto plan = std::make_unique<TSelectPlan>();
  TSelectPlan& p = *plan;
  p.sources = std::make_unique<TQuerySources>(statement, query);
  p.sources->Open();

  p.columns = BuildResultColumns(query, *p.sources, IsInsertSubSelect(statement, query));
  p.visible_columns = p.columns.size();

  p.sources->BindConditions();
  p.sources->SetSubSelectTest([&statement](const TExpSubSelect& sub, const TExpValue& tested) {
    return SubSelectHasRow(statement, *static_cast<const TSubSelectQuery&>(sub).Query(), tested);
  });

  bool any_aggregate = false;
  bool all_aggregate_or_constant = true;
  for (const TResultColumn& c : p.columns) {
    if (c.aggregate != TExpCode::kNone) {
      any_aggregate = true;
    } else if (!c.constant) {
      all_aggregate_or_constant = false;
    }
  }
  if (!query.has_group_by && query.having) {
    RaiseSelectError("A GROUP BY clause must exist in order to use the HAVING clause");
  }
  p.aggregate_only = !query.has_group_by && any_aggregate && all_aggregate_or_constant;
  p.grouped = query.has_group_by || p.aggregate_only;
  p.count_star_only = p.aggregate_only && p.columns.size() == 1 && p.columns[0].count_star &&
                      p.sources->Count() == 1 && query.joins.empty();

  if (query.group_by.size() > kMaxSortItems) {
    RaiseSelectError("Maximum number of columns (1024) in GROUP BY clause exceeded");
  }
  // Items are kept as 1-based places in p.columns until the fields are
  // laid out.
  for (const TGroupByField& item : query.group_by) {
    const uint16_t number =
        ResolveResultItem(p.columns, item.column, item.correlation, item.number, "GROUP BY");
    if (number == 0) RaiseInvalidItem(item.column, item.correlation, "GROUP BY");
    const TResultColumn& column = p.columns[number - 1u];
    if (column.def.type == kFldBlob) {
      RaiseSelectError("Invalid BLOB column '" + column.name + "' specified in GROUP BY clause");
    }
    p.group_fields.push_back({number, false});
  }
  if (query.order_by.size() > kMaxSortItems) {
    RaiseSelectError("Maximum number of columns (1024) in ORDER BY clause exceeded");
  }
  for (const TOrderByField& item : query.order_by) {
    uint16_t number =
        ResolveResultItem(p.columns, item.column, item.correlation, item.number, "ORDER BY");
    // A source column that is not selected is sorted on where rows are not
    // merged.
    if (number == 0 && !p.grouped && !query.distinct && !query.union_query) {
      number = AddSortColumn(p.columns, *p.sources, item.column, item.correlation);
    }
    if (number == 0) RaiseInvalidItem(item.column, item.correlation, "ORDER BY");
    p.order_fields.push_back({number, item.descending});
  }
  p.fields = ResultFieldDefs(p.columns, &p.table_fields, &p.record_size);
  for (TSortField& f : p.group_fields) f.number = p.columns[f.number - 1u].def.number;
  for (TSortField& f : p.order_fields) f.number = p.columns[f.number - 1u].def.number;

  const bool needs_distinct = query.distinct || (query.union_query && !query.union_all);
  if (needs_distinct) {
    for (size_t c = 0; c < p.visible_columns; ++c) {
      const TResultColumn& column = p.columns[c];
      if (column.def.type == kFldBlob && query.distinct) {
        RaiseSelectError("Invalid BLOB column '" + column.name + "' specified in DISTINCT clause");
      }
      p.distinct_fields.push_back({column.def.number, false});
    }
  }
  if (!p.order_fields.empty() && !query.order_by_no_case && !query.union_query) {
    bool ascending = std::none_of(p.order_fields.begin(), p.order_fields.end(),
                                  [](const TSortField& f) { return f.descending; });
    if (ascending && ((query.has_group_by && SameSortFields(p.group_fields, p.order_fields)) ||
                      (query.distinct && SameSortFields(p.distinct_fields, p.order_fields)))) {
      p.order_kept = true;
    }
  }

  if (query.having) {
    ReplaceHavingAggregates(query.having, p.columns);
    p.result_columns = std::make_unique<TResultRecordColumns>(&p.fields);
    TExpBindSettings settings;
    settings.context = "HAVING clause";
    settings.strings_may_name_columns = true;
    settings.wrap_lone_booleans = true;
    BindExpression(query.having, *p.result_columns, settings);
    if (query.having->type != kFldBoolean) {
      RaiseSelectError("HAVING clause must be a boolean expression");
    }
  }

  // Live: the table's own cursor, which shows every column of the table, so
  // only `SELECT *` (the engine's cursors compute no fields of their own).
  const bool single_table = p.sources->Count() == 1 && query.joins.empty();
  p.live = statement.RequestLive() && query.is_master && !query.has_into && !query.distinct &&
           single_table && !p.grouped && !query.having && !query.has_top &&
           query.selects_all_columns && !query.union_query && statement.Queries().size() == 1;
  if (p.live && !p.order_fields.empty()) {
    p.live_index = MatchOrderIndex(query, p);
    if (p.live_index < 0) p.live = false;
  }
  p.has_blobs = HasBlobColumn(p.columns);

  query.plan = std::move(plan);
  if (query.union_query) CheckUnionPartner(query);
  if (query.is_master) statement.SetLiveResult(p.live);
}

namespace {

// Resolves a sort key over result fields; a field that no key can hold (a
// memo or other blob) is named with the clause that sorts on it.
void ResolveResultKey(TResultSortKey& key, const std::vector<TFieldDef>& fields,
                      const std::vector<TSortField>& sort, bool case_insensitive,
                      const TKeyLanguage& language, const char* clause) {
  const int r = key.Resolve(fields, sort, case_insensitive, language);
  if (r >= 0) return;
  for (const TSortField& item : sort) {
    for (const TFieldDef& field : fields) {
      if (field.number == item.number && field.type == kFldBlob) {
        RaiseSelectError("Invalid BLOB column '" + field.name + "' specified in " + clause +
                         " clause");
      }
    }
  }
  RaiseEngineError(-r);
}

// Builds the rows of a copied result: fill, grouping, DISTINCT, UNION,
// ORDER BY and TOP. stream (may be null) receives rows as they are made
// when no pass follows the fill; they are then not kept.
class TSelectRun {
 public:
  TSelectRun(TQueryStatement& statement, TDataQuery& query)
      : statement_(statement), query_(query), plan_(PlanOf(query)) {}

  // Returns the number of rows streamed (when streaming), else 0.
  int64_t Run(TResultRows& out, TSelectRowSink* stream);

 private:
  void Fill(TResultRows& out, TSelectRowSink* stream);
  void FillCountStar(TResultRows& out);
  // Every column is a constant or an aggregate that comes out the same
  // whatever order the rows come in: COUNT, and MIN, MAX, SUM and AVG of
  // exact values (a float sum rounds by its order, and of a float's two
  // zeros MIN and MAX keep the first met).
  bool AggregatesIgnoreOrder() const;
  // Every plain column of a GROUP BY is one of its groups' fields, of a type
  // whose key orders exactly as its value: all rows of a group agree on it,
  // so the row a group keeps need not be the first one met.
  bool GroupRowsIgnoreOrder() const;
  // Blob texts are held with the rows until they reach the table, so rows
  // with blobs are not streamed either.
  bool NeedsPass() const {
    return plan_.grouped || query_.distinct || !plan_.order_fields.empty() || query_.union_query ||
           plan_.has_blobs;
  }
  void EvaluateInto(size_t column, uint8_t* record);
  // Plain columns whose result field has the source field's layout are
  // copied byte for byte from the source row.
  struct TFieldCopy {
    const TSourceCursor* source = nullptr;
    uint16_t from = 0;   // offset of the null byte in the source record
    uint16_t to = 0;     // offset of the null byte in the result record
    uint16_t bytes = 0;  // null byte and value
  };
  void FindFieldCopies();
  void FillColumn(size_t column, uint8_t* record);
  // Fills every column of a non-aggregate row.
  void FillRow(uint8_t* record);
  // Appends rows laid out by from, converted to this query's layout.
  void AppendRows(TResultRows& out, const TResultRows& rows, const TSelectPlan& from);
  void AppendUnion(TResultRows& out);

  TQueryStatement& statement_;
  TDataQuery& query_;
  TSelectPlan& plan_;
  std::vector<TExpTokenPtr> prepared_;
  std::vector<TFieldCopy> copies_;  // per column; bytes 0: evaluated
  std::string buffer_;
  int64_t streamed_ = 0;
  TResultRows* blob_rows_ = nullptr;  // where blob texts are kept
  bool partner_alone_ = false;        // a UNION partner without the ones after it
};

void TSelectRun::EvaluateInto(size_t column, uint8_t* record) {
  TExpValue value;
  plan_.sources->Evaluator().EvaluateValue(*prepared_[column], nullptr, &value);
  const TFieldDef& def = plan_.columns[column].def;
  if (def.type == kFldBlob) {
    blob_rows_->PutBlob(def, record, value.is_null ? std::string_view() : value.s);
    return;
  }
  WriteRecordValue(def, value, record, &buffer_);
}

void TSelectRun::FindFieldCopies() {
  copies_.assign(plan_.columns.size(), TFieldCopy());
  for (size_t c = 0; c < plan_.columns.size(); ++c) {
    const TResultColumn& column = plan_.columns[c];
    if (!column.plain || column.aggregate != TExpCode::kNone) continue;
    TSourceCursor& source = plan_.sources->Source(column.source);
    const TFieldDef& from =
        source.cursor->Fields()[static_cast<size_t>(column.tree->field_number - 1)];
    const TFieldDef& to = column.def;
    if (from.type != to.type || from.phys_size != to.phys_size || from.type == kFldBlob ||
        from.subtype == kSubAutoInc || from.calculated) {
      continue;
    }
    copies_[c] = {&source, from.offset, to.offset, static_cast<uint16_t>(from.phys_size + 1)};
  }
}

void TSelectRun::FillColumn(size_t c, uint8_t* record) {
  const TFieldCopy& copy = copies_[c];
  if (copy.bytes == 0) {
    EvaluateInto(c, record);
  } else if (!copy.source->null_row) {
    std::memcpy(record + copy.to, copy.source->record.data() + copy.from, copy.bytes);
  } else {
    std::memset(record + copy.to, 0, copy.bytes);
  }
}

void TSelectRun::FillRow(uint8_t* record) {
  for (size_t c = 0; c < plan_.columns.size(); ++c) FillColumn(c, record);
}

void TSelectRun::FillCountStar(TResultRows& out) {
  uint8_t* record = out.Append();
  TExpValue count;
  count.SetInt(kFldInteger, plan_.sources->Cursor(0).RecordCount());
  WriteRecordValue(plan_.columns[0].def, count, record, &buffer_);
}

void TSelectRun::Fill(TResultRows& out, TSelectRowSink* stream) {
  TQuerySources& sources = *plan_.sources;
  blob_rows_ = &out;
  TPlanOptions options;
  options.conditions_as_filters = plan_.count_star_only;
  sources.Plan(query_.where, options);
  if (plan_.count_star_only && sources.PerRowConditionCount() == 0) {
    FillCountStar(out);
    return;
  }

  TExpPrepareSettings settings;
  settings.language = sources.Language();
  settings.sort = sources.Sort();
  // A column copied from its source's record as it is needs no prepared
  // tree: nothing evaluates it.
  FindFieldCopies();
  prepared_.clear();
  prepared_.resize(plan_.columns.size());
  for (size_t c = 0; c < plan_.columns.size(); ++c) {
    if (copies_[c].bytes == 0)
      prepared_[c] = PrepareExpression(*plan_.columns[c].tree, &sources, settings);
  }

  const int32_t max_rows = statement_.MaxRowCount();
  const size_t row_limit =
      max_rows >= 0 ? static_cast<size_t>(max_rows) : std::numeric_limits<size_t>::max();
  const bool top_in_fill = query_.has_top && !NeedsPass();
  const size_t top_limit =
      top_in_fill ? static_cast<size_t>(std::max<int64_t>(query_.top, 0)) : row_limit;
  const size_t limit = std::min(row_limit, top_limit);

  std::unique_ptr<TGroupTable> groups;
  if (plan_.grouped) {
    TResultSortKey key;
    ResolveResultKey(key, plan_.fields, plan_.group_fields, false,
                     TKeyLanguage::For(sources.Language(), sources.Sort()), "GROUP BY");
    groups = std::make_unique<TGroupTable>(plan_.columns, plan_.fields, plan_.record_size,
                                           std::move(key),
                                           TKeyLanguage::For(sources.Language(), sources.Sort()));
    if (plan_.aggregate_only) {
      // One row also when no row comes: its constant columns now.
      std::vector<uint8_t> record(plan_.record_size, 0);
      for (size_t c = 0; c < plan_.columns.size(); ++c) {
        if (plan_.columns[c].aggregate == TExpCode::kNone) EvaluateInto(c, record.data());
      }
      groups->Find(record.data());
    }
  }
  if (limit == 0) {
    if (groups) groups->Finish(out);
    return;
  }

  std::vector<uint8_t> scratch(plan_.record_size, 0);
  size_t produced = 0;
  TExpEvaluator& evaluator = sources.Evaluator();
  auto visit = [&]() -> TRowVisit {
    if (groups) {
      std::fill(scratch.begin(), scratch.end(), 0);
      for (size_t c = 0; c < plan_.columns.size(); ++c) {
        if (plan_.columns[c].aggregate == TExpCode::kNone) FillColumn(c, scratch.data());
      }
      const size_t group = groups->Find(scratch.data());
      for (size_t c = 0; c < plan_.columns.size(); ++c) {
        if (plan_.columns[c].aggregate == TExpCode::kNone) continue;
        TExpValue value;
        evaluator.EvaluateValue(*prepared_[c], nullptr, &value);
        groups->Add(group, c, value);
      }
    } else if (stream != nullptr) {
      std::fill(scratch.begin(), scratch.end(), 0);
      FillRow(scratch.data());
      ++streamed_;
      if (!stream->Row(scratch.data())) return TRowVisit::kStop;
    } else {
      FillRow(out.Append());
    }
    return ++produced >= limit ? TRowVisit::kStop : TRowVisit::kNext;
  };
  auto progress = [&](int percent) {
    bool abort = false;
    statement_.Progress()(percent, &abort);
    return !abort;
  };
  if (statement_.Progress()) {
    sources.ForEachRow(visit, progress);
  } else {
    // The visit reads the sources' rows only: a scan may read the driving
    // table in record-number order, also without conditions when every row
    // is taken.
    const bool every_row = stream == nullptr && limit == std::numeric_limits<size_t>::max();
    const bool any_order = every_row && plan_.grouped && AggregatesIgnoreOrder() &&
                           (plan_.aggregate_only || GroupRowsIgnoreOrder());
    sources.AllowRecordOrderScan(true, every_row, any_order);
    if (statement_.KeptScanBudget() > 0) sources.SetKeptScanBudget(statement_.KeptScanBudget());
    sources.ForEachRow(visit);
  }
  if (groups) groups->Finish(out);
}

bool TSelectRun::AggregatesIgnoreOrder() const {
  for (size_t c = 0; c < plan_.columns.size(); ++c) {
    const TExpCode code = plan_.columns[c].aggregate;
    if (code == TExpCode::kNone || code == TExpCode::kCount) continue;
    if (code != TExpCode::kMin && code != TExpCode::kMax && code != TExpCode::kSum &&
        code != TExpCode::kAvg)
      return false;
    switch (prepared_[c]->type) {
      case kFldSmallInt:
      case kFldInteger:
      case kFldWord:
      case kFldLargeInt:
      case kFldBcd:
      case kFldDate:
      case kFldTime:
      case kFldBoolean:
        break;
      default:
        return false;
    }
  }
  return true;
}

bool TSelectRun::GroupRowsIgnoreOrder() const {
  for (const TResultColumn& column : plan_.columns) {
    if (column.aggregate != TExpCode::kNone) continue;
    const bool grouped =
        std::any_of(plan_.group_fields.begin(), plan_.group_fields.end(),
                    [&](const TSortField& field) { return field.number == column.def.number; });
    if (!grouped || !TQuerySources::KeyOrdersAsValue(column.def.type)) return false;
  }
  return true;
}

void TSelectRun::AppendRows(TResultRows& out, const TResultRows& rows, const TSelectPlan& from) {
  for (size_t r = 0; r < rows.Count(); ++r) {
    uint8_t* record = out.Append();
    for (size_t c = 0; c < plan_.visible_columns; ++c) {
      if (plan_.columns[c].def.type == kFldBlob) {
        out.PutBlob(plan_.columns[c].def, record, rows.Blob(from.columns[c].def, rows.Row(r)));
        continue;
      }
      TExpValue value;
      ReadRecordValue(from.columns[c].def, rows.Row(r), &value);
      WriteRecordValue(plan_.columns[c].def, value, record, &buffer_);
    }
  }
}

void TSelectRun::AppendUnion(TResultRows& out) {
  // The partners run one after the other, not one inside the other: a
  // chain of thousands would exhaust the stack, and passing each partner's
  // rows on through every query before it would take quadratic time. Rows
  // go straight into this query's layout; from the first partner joined by
  // UNION without ALL on, they are gathered apart and kept once each.
  std::unique_ptr<TResultRows> distinct;
  for (TDataQuery* partner = query_.union_query; partner != nullptr;
       partner = partner->union_query) {
    TSelectPlan& other = PlanOf(*partner);
    if (!distinct && partner->union_query != nullptr && !partner->union_all)
      distinct = std::make_unique<TResultRows>(plan_.record_size);
    TResultRows rows(other.record_size);
    TSelectRun run(statement_, *partner);
    run.partner_alone_ = true;
    run.Run(rows, nullptr);
    AppendRows(distinct ? *distinct : out, rows, other);
  }
  if (distinct) {
    std::vector<TSortField> fields;
    for (size_t c = 0; c < plan_.visible_columns; ++c)
      fields.push_back({plan_.columns[c].def.number, false});
    TResultSortKey key;
    ResolveResultKey(key, plan_.fields, fields, false,
                     TKeyLanguage::For(plan_.sources->Language(), plan_.sources->Sort()), "UNION");
    distinct->Sort(key, [](uint8_t*, const uint8_t*) { return true; });
    AppendRows(out, *distinct, plan_);
  }
}

int64_t TSelectRun::Run(TResultRows& out, TSelectRowSink* stream) {
  if (stream != nullptr && NeedsPass()) stream = nullptr;
  Fill(out, stream);
  if (stream != nullptr) return streamed_;
  const TKeyLanguage language = TKeyLanguage::For(plan_.sources->Language(), plan_.sources->Sort());

  if (query_.having) {
    TExpPrepareSettings settings;
    settings.language = plan_.sources->Language();
    settings.sort = plan_.sources->Sort();
    TExpTokenPtr having = PrepareExpression(*query_.having, plan_.result_columns.get(), settings);
    TExpEvaluator evaluator(plan_.result_columns.get(), settings.language, settings.sort);
    out.KeepIf([&](const uint8_t* record) { return evaluator.Test(*having, record); });
  }
  auto drop_duplicates = [](uint8_t*, const uint8_t*) { return true; };
  if (query_.distinct) {
    TResultSortKey key;
    ResolveResultKey(key, plan_.fields, plan_.distinct_fields, false, language, "DISTINCT");
    out.Sort(key, drop_duplicates);
  }
  if (query_.union_query && !partner_alone_) {
    AppendUnion(out);
    if (!query_.union_all) {
      TResultSortKey key;
      ResolveResultKey(key, plan_.fields, plan_.distinct_fields, false, language, "UNION");
      out.Sort(key, drop_duplicates);
    }
  }
  if (!plan_.order_fields.empty() && !plan_.order_kept) {
    TResultSortKey key;
    ResolveResultKey(key, plan_.fields, plan_.order_fields, query_.order_by_no_case, language,
                     "ORDER BY");
    out.Sort(key);
  }
  if (query_.has_top) out.Truncate(static_cast<size_t>(std::max<int64_t>(query_.top, 0)));
  return 0;
}

// A sub-select's rows, run once per execution of the master.
TResultRows& SubSelectRows(TQueryStatement& statement, TDataQuery& query) {
  TSelectPlan& plan = PlanOf(query);
  if (!plan.rows || !plan.rows_current) {
    plan.rows = std::make_unique<TResultRows>(plan.record_size);
    TSelectRun(statement, query).Run(*plan.rows, nullptr);
    plan.rows_current = true;
    plan.in_values.reset();
  }
  return *plan.rows;
}

TStatementOutcome ExecuteLive(TQueryStatement& statement, TDataQuery& query, TSelectRowSink* sink) {
  TSelectPlan& plan = PlanOf(query);
  TPlanOptions options;
  options.conditions_as_filters = true;
  plan.sources->Plan(query.where, options);
  // The result is a cursor of its own on the table, with the table
  // cursor's filters, so that the query's sources stay as planned.
  std::unique_ptr<TDataCursor> cursor = plan.sources->Cursor(0).Clone();
  if (plan.live_index >= 0) cursor->SetIndexByNumber(plan.live_index);
  TStatementOutcome outcome;
  cursor->SetToBegin();
  std::vector<uint8_t> record(cursor->RecordBuffer().size());
  if (sink != nullptr) {
    sink->Begin(cursor->Fields());
    while (cursor->GetNext(record.data()) == 0) {
      ++outcome.rows_affected;
      if (!sink->Row(record.data())) break;
    }
    return outcome;
  }
  cursor->GetNext(record.data());
  outcome.rows_affected = cursor->RecordCount();
  outcome.returns_rows = true;
  query.result = std::move(cursor);
  (void)statement;
  return outcome;
}

TStatementOutcome RunSelect(TQueryStatement& statement, TDataQuery& query, TSelectRowSink* sink);

}  // namespace

TStatementOutcome ExecuteSelect(TQueryStatement& statement, TDataQuery& query,
                                TSelectRowSink* sink) {
  const auto start = std::chrono::steady_clock::now();
  TSelectPlan& plan = PlanOf(query);
  query.result.reset();
  if (query.is_master) ForgetSubSelectRows(statement);
  TStatementOutcome outcome;
  if (query.with_locks) plan.sources->LockSources();
  try {
    outcome = RunSelect(statement, query, sink);
  } catch (...) {
    if (query.with_locks) plan.sources->UnlockSources();
    throw;
  }
  if (query.with_locks) plan.sources->UnlockSources();
  outcome.execution_time =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

namespace {

TStatementOutcome RunSelect(TQueryStatement& statement, TDataQuery& query, TSelectRowSink* sink) {
  TSelectPlan& plan = PlanOf(query);
  TStatementOutcome outcome;
  if (plan.live) {
    outcome = ExecuteLive(statement, query, sink);
  } else {
    TResultRows rows(plan.record_size);
    // The result's fields without the sort-only ones; copied only when
    // there are such to leave out.
    std::vector<TFieldDef> front;
    if (plan.table_fields != plan.fields.size())
      front.assign(plan.fields.begin(), plan.fields.begin() + plan.table_fields);
    const std::vector<TFieldDef>& table_fields =
        plan.table_fields != plan.fields.size() ? front : plan.fields;
    if (sink != nullptr) sink->Begin(table_fields);
    const int64_t streamed = TSelectRun(statement, query).Run(rows, sink);
    if (sink != nullptr) {
      outcome.rows_affected = streamed;
      for (size_t i = 0; i < rows.Count(); ++i) {
        ++outcome.rows_affected;
        for (const TFieldDef& f : table_fields) {
          if (f.type == kFldBlob) sink->BlobValue(f.number, rows.Blob(f, rows.Row(i)));
        }
        if (!sink->Row(rows.Row(i))) break;
      }
    } else {
      TResultTableRequest request;
      request.fields = table_fields;
      request.language = plan.sources->Language();
      request.sort = plan.sources->Sort();
      request.options = &query.options;
      request.has_into = query.has_into;
      request.into_memory = query.into_memory;
      request.into_table = query.into_table;
      request.into_database = query.into_database;
      query.result = MakeResultTable(*statement.Database(), request, rows);
      outcome.rows_affected = static_cast<int64_t>(rows.Count());
      outcome.returns_rows = true;
    }
  }
  return outcome;
}

}  // namespace

void ForgetSubSelectRows(TQueryStatement& statement) {
  for (const auto& q : statement.Queries()) {
    if (auto* plan = dynamic_cast<TSelectPlan*>(q->plan.get())) plan->rows_current = false;
  }
}

void ExecuteSelectRows(TQueryStatement& statement, TDataQuery& query, TResultRows** rows,
                       const std::vector<TFieldDef>** fields) {
  TSelectPlan& plan = PlanOf(query);
  plan.rows_current = false;
  *rows = &SubSelectRows(statement, query);
  *fields = &plan.fields;
}

bool SubSelectHasRow(TQueryStatement& statement, TDataQuery& query, const TExpValue& tested) {
  TSelectPlan& plan = PlanOf(query);
  TResultRows& rows = SubSelectRows(statement, query);
  const TFieldDef& def = plan.fields[0];
  if (!plan.in_values) {
    plan.in_key = std::make_unique<TResultSortKey>();
    ResolveResultKey(*plan.in_key, plan.fields, {{def.number, false}}, false,
                     TKeyLanguage::For(plan.sources->Language(), plan.sources->Sort()), "IN");
    plan.in_values =
        std::make_unique<std::set<std::string, TResultKeyLess>>(TResultKeyLess{plan.in_key.get()});
    std::string key(static_cast<size_t>(plan.in_key->KeySize()), '\0');
    for (size_t i = 0; i < rows.Count(); ++i) {
      plan.in_key->Build(rows.Row(i), reinterpret_cast<uint8_t*>(key.data()));
      plan.in_values->insert(key);
    }
  }
  std::vector<uint8_t> record(plan.record_size, 0);
  std::string buffer;
  if (!WriteRecordValue(def, tested, record.data(), &buffer)) return false;
  std::string key(static_cast<size_t>(plan.in_key->KeySize()), '\0');
  plan.in_key->Build(record.data(), reinterpret_cast<uint8_t*>(key.data()));
  return plan.in_values->count(key) != 0;
}

}  // namespace ficha
