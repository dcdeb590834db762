// Planning of a query's row combinations: the WHERE and JOIN conditions
// split into cursor filters, join terms and per-row conditions, and the
// join order.
#include <algorithm>
#include <utility>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/session/ExpressionFilter.h"
#include "lib/expr/ExpPrepare.h"
#include "lib/expr/ExpTokenStack.h"
#include "sql/QuerySources.h"

namespace ficha {

namespace {

[[noreturn]] void RaiseSql(const std::string& text) {
  RaiseEngineError(FICHA_SQLPARSE, {}, {}, {}, text);
}

bool IsAnd(const TExpToken& node) {
  return node.node_class == TExpNodeClass::kBinary && node.code == TExpCode::kAnd;
}

bool IsComparison(const TExpToken& node) {
  return node.node_class == TExpNodeClass::kBinary && IsComparisonCode(node.code) && node.left &&
         node.right;
}

// The source positions whose columns the tree reads, ascending.
void TablesOf(const TExpToken& node, std::vector<int>* tables) {
  if (node.IsColumn() && node.source != nullptr) {
    const int position = static_cast<const TSourceCursor*>(node.source)->position;
    if (std::find(tables->begin(), tables->end(), position) == tables->end()) {
      tables->push_back(position);
      std::sort(tables->begin(), tables->end());
    }
  }
  if (node.left) TablesOf(*node.left, tables);
  if (node.right) TablesOf(*node.right, tables);
  for (const TExpTokenPtr& arg : node.args)
    if (arg) TablesOf(*arg, tables);
}

std::vector<int> TablesOf(const TExpToken& node) {
  std::vector<int> tables;
  TablesOf(node, &tables);
  return tables;
}

// Sub-selects and the functions that read table headers are answered by
// this layer's reader, not by a cursor filter's.
bool NeedsQueryReader(const TExpToken& node) {
  if (node.node_class == TExpNodeClass::kSubSelect) return true;
  if (node.node_class == TExpNodeClass::kFunction &&
      (node.code == TExpCode::kLastAutoInc || node.code == TExpCode::kIdentCurrent))
    return true;
  if (node.left && NeedsQueryReader(*node.left)) return true;
  if (node.right && NeedsQueryReader(*node.right)) return true;
  for (const TExpTokenPtr& arg : node.args)
    if (arg && NeedsQueryReader(*arg)) return true;
  return false;
}

}  // namespace

TExpTokenPtr TQuerySources::Prepare(const TExpToken& bound) {
  TExpPrepareSettings settings;
  settings.whole_strings_only = true;
  settings.case_insensitive = false;
  settings.language = language_;
  settings.sort = sort_;
  return PrepareExpression(bound, this, settings);
}

void TQuerySources::ResetPlan() {
  for (auto& [source, handle] : filters_)
    sources_[static_cast<size_t>(source)]->cursor->DropFilter(handle);
  filters_.clear();
  pending_filters_.clear();
  filter_conditions_.assign(sources_.size(), {});
  for (auto& source : sources_)
    if (source->cursor->RangeActive()) source->cursor->ResetRange();
  if (walked_index_.first >= 0) {
    Cursor(walked_index_.first).SetIndexByNumber(walked_index_.second);
    walked_index_ = {-1, 0};
  }
  levels_.clear();
  conjuncts_.clear();
  order_.clear();
  for (auto& source : sources_) {
    source->null_row = false;
    source->outer_target = false;
  }
}

int TQuerySources::LevelOf(int source) const {
  for (size_t i = 0; i < order_.size(); ++i)
    if (order_[i] == source) return static_cast<int>(i);
  return 0;
}

int TQuerySources::PerRowConditionCount() const {
  int count = 0;
  for (const TLevel& level : levels_)
    count += static_cast<int>(level.conditions.size() + level.match_conditions.size());
  return count;
}

int TQuerySources::RangeConditionCount() const {
  return levels_.empty() ? 0 : static_cast<int>(levels_[0].range_conditions.size());
}

int TQuerySources::JoinFilterLevel(int position0) const {
  for (const TLevel& level : levels_)
    if (level.source == position0 && level.join_filter_object != nullptr)
      return level.join_filter_object->OptimizationLevel();
  return -1;
}

bool TQuerySources::JoinsThroughLookup(int position0) const {
  for (const TLevel& level : levels_)
    if (level.source == position0) return level.lookup;
  return false;
}

bool TQuerySources::JoinsThroughKeySearch(int position0) const {
  for (const TLevel& level : levels_)
    if (level.source == position0) return level.unique_fetch;
  return false;
}

void TQuerySources::CollectConjuncts(const TExpToken& node, int join_index) {
  if (IsAnd(node)) {
    CollectConjuncts(*node.left, join_index);
    CollectConjuncts(*node.right, join_index);
    return;
  }
  TConjunct conjunct;
  conjunct.node = &node;
  conjunct.join = join_index;
  conjunct.tables = TablesOf(node);
  conjuncts_.push_back(std::move(conjunct));
}

void TQuerySources::ArrangeOuterJoins() {
  order_.clear();
  for (int i = 0; i < Count(); ++i) order_.push_back(i);
  for (size_t j = 0; j < query_.joins.size(); ++j) {
    const TJoin& join = query_.joins[j];
    if (join.type == TJoinType::kLeftOuter) {
      sources_[static_cast<size_t>(join.table)]->outer_target = true;
    } else if (join.type == TJoinType::kRightOuter) {
      // Turned around into a left outer join: the table on the left becomes
      // the target. Only a single table can stand there.
      if (join.table != 1 || sources_[0]->outer_target)
        RaiseSql("Internal join error - table correlation name \"" +
                 sources_[0]->table->CorrelationName() + "\"" +
                 " cannot be the target of a RIGHT OUTER JOIN");
      sources_[0]->outer_target = true;
      std::swap(order_[0], order_[1]);
    }
  }
}

void TQuerySources::InstallFilter(int source, std::vector<const TExpToken*> conditions) {
  if (conditions.empty()) return;
  auto& held = filter_conditions_[static_cast<size_t>(source)];
  held.insert(held.end(), conditions.begin(), conditions.end());
  pending_filters_.emplace_back(source, std::move(conditions));
}

void TQuerySources::MaterializeFilters() {
  std::vector<std::pair<int, std::vector<const TExpToken*>>> pending;
  pending.swap(pending_filters_);
  for (const auto& [source, conditions] : pending) {
    TExpTokenPtr tree;
    for (const TExpToken* condition : conditions)
      tree = AndOf(std::move(tree), Prepare(*condition));
    TurnComparisonsRound(*tree);
    TDataCursor& cursor = *sources_[static_cast<size_t>(source)]->cursor;
    TFilterOptions options;
    options.no_partial_compare = true;
    auto filter = TExpressionFilter::FromPrepared(cursor, std::move(tree), options);
    const TDataCursor::TFilterHandle handle = cursor.AddFilter(std::move(filter));
    filters_.emplace_back(source, handle);
    cursor.ActivateFilter(handle);
  }
}

void TQuerySources::DropFilters(int source) {
  filter_conditions_[static_cast<size_t>(source)].clear();
  std::erase_if(pending_filters_,
                [source](const auto& pending) { return pending.first == source; });
  TDataCursor& cursor = *sources_[static_cast<size_t>(source)]->cursor;
  for (auto it = filters_.begin(); it != filters_.end();) {
    if (it->first != source) {
      ++it;
      continue;
    }
    cursor.DropFilter(it->second);
    it = filters_.erase(it);
  }
}

void TQuerySources::PlaceSingleTableConditions(bool second_pass, const TPlanOptions& options) {
  for (int s = 0; s < Count(); ++s) {
    const TSourceCursor& source = *sources_[static_cast<size_t>(s)];
    std::vector<const TExpToken*> install;
    for (TConjunct& conjunct : conjuncts_) {
      if (conjunct.used || conjunct.tables.size() != 1 || conjunct.tables[0] != s ||
          NeedsQueryReader(*conjunct.node))
        continue;
      // A condition on the target of a left outer join restricts its matches
      // only when it comes from that join's own ON; elsewhere it tests the
      // joined rows, NULL rows included.
      bool eligible;
      if (conjunct.join < 0) {
        eligible = !source.outer_target;
      } else {
        const TJoin& join = query_.joins[static_cast<size_t>(conjunct.join)];
        const bool outer = join.type != TJoinType::kInner;
        const int target = join.type == TJoinType::kRightOuter ? 0 : join.table;
        eligible = outer ? target == s : !source.outer_target;
      }
      if (!eligible) continue;
      bool take = options.conditions_as_filters;
      if (!take && !second_pass && Count() == 1 && !source.cursor->RangeActive() &&
          LooksUpSingleFieldKey(source, *conjunct.node)) {
        // The walk will look the key up (ChooseDrivingRange), the condition
        // then tested per row: what the indexes would answer of it need not
        // be asked.
        take = true;
      } else if (!take && !second_pass) {
        TExpTokenPtr prepared = Prepare(*conjunct.node);
        TurnComparisonsRound(*prepared);
        take = OptimizeExpression(*source.cursor, *prepared, false, false) ==
               TCursorFilter::kFullyOptimized;
      } else if (!take) {
        // What the indexes cannot answer is tested row by row anyway; in a
        // single-table query that is done once, during the walk.
        take = Count() > 1 || conjunct.join >= 0;
      }
      if (!take) continue;
      conjunct.used = true;
      install.push_back(conjunct.node);
    }
    InstallFilter(s, std::move(install));
  }
}

void TQuerySources::ChooseJoinOrder(const TPlanOptions& options) {
  if (Count() < 2 || options.keep_leading || query_.no_join_optimize) return;
  for (const auto& source : sources_)
    if (source->outer_target) return;
  // The counts are of the rows the filters pass.
  MaterializeFilters();
  std::vector<int32_t> counts;
  for (const auto& source : sources_) counts.push_back(source->cursor->RecordCount());
  int best = order_[0];
  for (int s : order_)
    if (counts[static_cast<size_t>(s)] < counts[static_cast<size_t>(best)]) best = s;
  if (best == order_[0]) return;
  // Re-rooted at the new driving table: each next table is the first one
  // (in the former order) that a condition links to a placed table.
  std::vector<int> rest;
  for (int s : order_)
    if (s != best) rest.push_back(s);
  std::vector<int> order{best};
  auto linked = [&](int s) {
    for (const TConjunct& conjunct : conjuncts_) {
      if (conjunct.tables.size() < 2 ||
          std::find(conjunct.tables.begin(), conjunct.tables.end(), s) == conjunct.tables.end())
        continue;
      for (int t : conjunct.tables)
        if (t != s && std::find(order.begin(), order.end(), t) != order.end()) return true;
    }
    return false;
  };
  while (!rest.empty()) {
    auto next = std::find_if(rest.begin(), rest.end(), linked);
    if (next == rest.end()) next = rest.begin();
    order.push_back(*next);
    rest.erase(next);
  }
  order_ = std::move(order);
}

void TQuerySources::BuildLevels() {
  levels_.clear();
  levels_.resize(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) {
    levels_[i].source = order_[i];
    levels_[i].left_outer = sources_[static_cast<size_t>(order_[i])]->outer_target;
  }
  for (TConjunct& conjunct : conjuncts_) {
    if (conjunct.used) continue;
    const TExpToken& node = *conjunct.node;
    int last = 0;
    for (int t : conjunct.tables) last = std::max(last, LevelOf(t));
    const bool reader_needed = NeedsQueryReader(node);
    // The target of the outer join whose ON this is: its terms decide the
    // matches of that table.
    int outer_target = -1;
    if (conjunct.join >= 0) {
      const TJoin& join = query_.joins[static_cast<size_t>(conjunct.join)];
      if (join.type == TJoinType::kLeftOuter) outer_target = join.table;
      if (join.type == TJoinType::kRightOuter) outer_target = 0;
    }
    if (conjunct.tables.size() >= 2 && IsComparison(node) && !reader_needed) {
      const std::vector<int> left = TablesOf(*node.left);
      const std::vector<int> right = TablesOf(*node.right);
      if (left.size() > 1 || right.size() > 1)
        RaiseSql(
            "The join condition cannot contain multiple table correlation names in either the "
            "left or right operand in WHERE or JOIN clause");
      if (left.size() == 1 && right.size() == 1) {
        const bool left_inner = LevelOf(left[0]) > LevelOf(right[0]);
        const int inner = left_inner ? left[0] : right[0];
        const TSourceCursor& inner_source = *sources_[static_cast<size_t>(inner)];
        // A WHERE term on an outer join's target tests the joined rows; an
        // outer join's ON term only decides the matches of its own target.
        const bool usable = outer_target >= 0 ? inner == outer_target : !inner_source.outer_target;
        if (usable) {
          TJoinTerm term;
          term.comparison = &node;
          term.turned = !left_inner;
          term.inner = Prepare(left_inner ? *node.left : *node.right);
          term.outer = Prepare(left_inner ? *node.right : *node.left);
          levels_[static_cast<size_t>(LevelOf(inner))].terms.push_back(std::move(term));
          conjunct.used = true;
          continue;
        }
      }
    }
    TExpTokenPtr prepared = Prepare(node);
    if (outer_target >= 0 && last <= LevelOf(outer_target)) {
      levels_[static_cast<size_t>(LevelOf(outer_target))].match_conditions.push_back(
          std::move(prepared));
    } else {
      levels_[static_cast<size_t>(last)].conditions.push_back(std::move(prepared));
    }
    conjunct.used = true;
  }
}

void TQuerySources::ChooseLookups(const TPlanOptions& options) {
  if (!options.use_lookups) return;
  for (size_t i = 1; i < levels_.size(); ++i) {
    TLevel& level = levels_[i];
    TSourceCursor& source = *sources_[static_cast<size_t>(level.source)];
    TDataCursor& cursor = *source.cursor;
    if (level.terms.empty()) continue;
    // The equality terms on the leading key fields of index slot `index`.
    auto leading_terms = [&](int index) {
      std::vector<size_t> found;
      const TIndexDef& def = cursor.Indexes()[static_cast<size_t>(index)];
      if (!def.InUse()) return found;
      for (int k = 0; k < def.field_count; ++k) {
        const auto term =
            std::find_if(level.terms.begin(), level.terms.end(), [&](const TJoinTerm& t) {
              const TExpToken& inner = *t.inner;
              const TExpToken& outer = *t.outer;
              return t.comparison->code == TExpCode::kEqual && inner.IsColumn() &&
                     inner.source == &source && inner.field_number == def.field_numbers[k] &&
                     (inner.type == outer.type ||
                      (IsNumericType(inner.type) && IsNumericType(outer.type))) &&
                     inner.type != kFldBlob && inner.type != kFldBytes &&
                     inner.type != kFldVarBytes;
            });
        if (term == level.terms.end()) break;
        found.push_back(static_cast<size_t>(term - level.terms.begin()));
      }
      return found;
    };
    int other_index = -1;
    if (!cursor.InRecordOrder()) level.lookup_terms = leading_terms(cursor.ActiveIndex());
    if (level.lookup_terms.empty()) {
      for (int index = 0; index < static_cast<int>(cursor.Indexes().size()); ++index) {
        if (!cursor.InRecordOrder() && index == cursor.ActiveIndex()) continue;
        std::vector<size_t> found = leading_terms(index);
        if (found.size() > level.lookup_terms.size()) {
          level.lookup_terms = std::move(found);
          other_index = index;
        }
      }
    }
    if (level.lookup_terms.empty()) continue;
    level.lookup = true;
    level.key_record.assign(cursor.RecordBuffer().size(), 0);
    // The range only narrows the candidates (a key may fold case or cut a
    // text): every term is tested per row. The table's own filters would be
    // evaluated again for every range; per row they cost only the range's
    // records.
    for (const TJoinTerm& term : level.terms)
      level.match_conditions.push_back(Prepare(*term.comparison));
    for (const TExpToken* condition : filter_conditions_[static_cast<size_t>(level.source)])
      level.match_conditions.push_back(Prepare(*condition));
    DropFilters(level.source);
    if (other_index >= 0) {
      level.lookup_cursor = cursor.Clone();
      level.lookup_cursor->SetIndexByNumber(other_index);
    } else {
      const TIndexDef& def = cursor.Indexes()[static_cast<size_t>(cursor.ActiveIndex())];
      level.unique_fetch = def.unique && !def.descending &&
                           level.lookup_terms.size() == static_cast<size_t>(def.field_count);
    }
  }
}

bool TQuerySources::FixesKeyField(const TSourceCursor& source, const TExpToken& condition,
                                  int field_number, bool* left_column) const {
  if (!IsComparison(condition) || condition.code != TExpCode::kEqual) return false;
  auto names_field = [&](const TExpToken& side) {
    return side.IsColumn() && side.source == &source && side.field_number == field_number;
  };
  *left_column = names_field(*condition.left);
  if (!*left_column && !names_field(*condition.right)) return false;
  const TExpToken& column = *left_column ? *condition.left : *condition.right;
  const TExpToken& other = *left_column ? *condition.right : *condition.left;
  // A text's key may fold case or be cut, but the rows equal to a value all
  // share that value's key, and the range's rows are tested again.
  const bool exact_or_text = KeyOrdersAsValue(column.type) || column.type == kFldString;
  return exact_or_text && TablesOf(other).empty() && !NeedsQueryReader(other) &&
         (other.type == column.type || (IsNumericType(other.type) && IsNumericType(column.type)));
}

bool TQuerySources::LooksUpSingleFieldKey(const TSourceCursor& source,
                                          const TExpToken& condition) const {
  if (!IsComparison(condition) || condition.code != TExpCode::kEqual) return false;
  const TExpToken& value = condition.left->IsColumn() ? *condition.right : *condition.left;
  if (!value.IsConstant() || value.is_null || value.is_param) return false;
  const TDataCursor& cursor = *source.cursor;
  const std::vector<TIndexDef>& indexes = cursor.Indexes();
  for (size_t i = 0; i < indexes.size(); ++i) {
    const TIndexDef& def = indexes[i];
    if (!def.InUse() || def.field_count != 1) continue;
    const bool walked = !cursor.InRecordOrder() && static_cast<int>(i) == cursor.ActiveIndex();
    bool left_column = false;
    if ((def.unique || walked) &&
        FixesKeyField(source, condition, def.field_numbers[0], &left_column))
      return true;
  }
  return false;
}

void TQuerySources::ChooseDrivingRange(const TPlanOptions& options) {
  // Live results and counts served from the row count keep their filter.
  if (options.conditions_as_filters || levels_.empty()) return;
  TLevel& level = levels_[0];
  TSourceCursor& source = *sources_[static_cast<size_t>(level.source)];
  TDataCursor& cursor = *source.cursor;
  const std::vector<const TExpToken*>& held = filter_conditions_[static_cast<size_t>(level.source)];
  if (held.empty() || source.outer_target || cursor.RangeActive()) return;
  // The equality terms fixing every key field of index slot index, in key
  // order; empty when some field is not fixed.
  auto whole_key_terms = [&](int index) {
    std::vector<TJoinTerm> terms;
    const TIndexDef& def = cursor.Indexes()[static_cast<size_t>(index)];
    if (!def.InUse() || def.field_count == 0) return terms;
    for (int k = 0; k < def.field_count; ++k) {
      bool found = false;
      for (const TExpToken* condition : held) {
        bool left_column = false;
        if (!FixesKeyField(source, *condition, def.field_numbers[k], &left_column)) continue;
        const TExpToken& column = left_column ? *condition->left : *condition->right;
        const TExpToken& other = left_column ? *condition->right : *condition->left;
        TJoinTerm term;
        term.comparison = condition;
        term.turned = !left_column;
        term.inner = Prepare(column);
        term.outer = Prepare(other);
        terms.push_back(std::move(term));
        found = true;
        break;
      }
      if (!found) return std::vector<TJoinTerm>{};
    }
    return terms;
  };
  // The index the cursor walks keeps the walk's order. Another index will
  // do only when it is unique: its key then names at most one row, and
  // there is no order to keep.
  int index = -1;
  std::vector<TJoinTerm> terms;
  if (!cursor.InRecordOrder()) {
    terms = whole_key_terms(cursor.ActiveIndex());
    if (!terms.empty()) index = cursor.ActiveIndex();
  }
  for (int i = 0; index < 0 && i < static_cast<int>(cursor.Indexes().size()); ++i) {
    if (!cursor.Indexes()[static_cast<size_t>(i)].unique) continue;
    terms = whole_key_terms(i);
    if (!terms.empty()) index = i;
  }
  // The filter's conditions the range does not answer are tested per row of
  // the range instead. The filter goes before the range is set: the walk
  // starts the range afresh, so positioning the cursor through the filter
  // would be work thrown away.
  // Two pointers captured: the std::function it becomes holds them in place.
  auto take_range = [this, &level](const std::vector<const TExpToken*>& answered) {
    for (const TExpToken* condition : filter_conditions_[static_cast<size_t>(level.source)]) {
      if (std::find(answered.begin(), answered.end(), condition) == answered.end())
        level.range_conditions.push_back(Prepare(*condition));
    }
    DropFilters(level.source);
  };
  if (index < 0) {
    // Comparisons of a column with what stays the same all through the walk,
    // and LIKEs of a column with such a pattern.
    std::vector<const TExpToken*> bounds;
    for (const TExpToken* condition : held) {
      if (condition->node_class == TExpNodeClass::kExtendedPredicate &&
          condition->code == TExpCode::kLike && condition->args.size() == 2) {
        const TExpToken& column = *condition->args[0];
        const TExpToken& pattern = *condition->args[1];
        if (column.IsColumn() && column.source == &source && TablesOf(pattern).empty() &&
            !NeedsQueryReader(pattern))
          bounds.push_back(condition);
        continue;
      }
      if (!IsComparison(*condition)) continue;
      const bool left_column = condition->left->IsColumn() && condition->left->source == &source;
      const TExpToken& other = left_column ? *condition->right : *condition->left;
      if (TablesOf(other).empty() && !NeedsQueryReader(other)) bounds.push_back(condition);
    }
    if (!cursor.InRecordOrder()) SetBoundRange(source, bounds, take_range);
    return;
  }
  const uint8_t walked = cursor.ActiveIndex();
  if (index != walked) cursor.SetIndexByNumber(index);
  level.terms = std::move(terms);
  for (size_t t = 0; t < level.terms.size(); ++t) level.lookup_terms.push_back(t);
  level.key_record.assign(cursor.RecordBuffer().size(), 0);
  // The key is put together now, with the values parameters have now. A
  // NULL, or a value the column cannot hold exactly, leaves the filter to
  // decide.
  const bool ranged = SetLookupRange(level, [&] { take_range({}); }) == TLookup::kRange;
  level.terms.clear();
  level.lookup_terms.clear();
  level.key_record.clear();
  if (!ranged) {
    if (cursor.RangeActive()) cursor.ResetRange();
    if (index != walked) cursor.SetIndexByNumber(walked);
    return;
  }
  if (index != walked) walked_index_ = {level.source, walked};
}

void TQuerySources::Plan(const TExpTokenPtr& where, bool keep_leading) {
  TPlanOptions options;
  options.keep_leading = keep_leading;
  Plan(where, options);
}

void TQuerySources::Plan(const TExpTokenPtr& where, const TPlanOptions& options) {
  ResetPlan();
  if (where) CollectConjuncts(*where, -1);
  for (size_t j = 0; j < query_.joins.size(); ++j)
    if (query_.joins[j].condition)
      CollectConjuncts(*query_.joins[j].condition, static_cast<int>(j));
  ArrangeOuterJoins();
  PlaceSingleTableConditions(false, options);
  ChooseJoinOrder(options);
  PlaceSingleTableConditions(true, options);
  BuildLevels();
  ChooseLookups(options);
  ChooseDrivingRange(options);
  MaterializeFilters();
}

}  // namespace ficha
