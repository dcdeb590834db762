// TFilterPlan: which parts of a prepared filter condition the indexes of a
// cursor's table answer, and the evaluation of the condition into a record
// bitmap by index range scans where they can and record by record where
// they must.
//
// Levels: 2 (fully optimisable) for a comparison of a served field, or of
// UPPER of a served field, with a constant; a prepared string comparison
// (equality, prefix LIKE, partial and case-insensitive equality); IN with
// constants; BETWEEN with constant bounds; IS [NOT] NULL; TEXTSEARCH(...) =
// True on a text-indexed field. NOT and the signs take their operand's
// level; AND is 2 when both sides are, 1 when one is (the optimisable side
// is then evaluated first), OR only 2 when both are; everything else 0.
//
// A field is served by the first ascending index (primary, then secondary
// by number) whose first key field it is and whose case sensitivity fits
// the comparison. Conservative limits, so that an index scan never finds
// other records than reading them would: a constant of another type than
// the field (intcol < 2.5), a string constant longer than the field, an
// UPPER comparison with a constant that is not upper case, ordering
// comparisons with NULL, prefixes on a table of another language than
// "ANSI Standard", and descending indexes are left to record-by-record
// evaluation.
//
// With estimate, a level-2 node counts its matching entries (one range
// count) and costs count x key length; with may_fall_back, a node matching
// more than 90 percent of the live records drops to level 0 (restored when
// the other side of an AND or OR is optimisable). When evaluated, a node
// whose cost exceeds reading its candidates (record size x candidates) is
// evaluated record by record; with may_fall_back on a table of the default
// language whose serving index keeps counts, a scan matching more than half
// of the live records scans the complement and inverts it.
//
// The plan refers to the tree (not owned), which must outlive it and must
// not change. Used by one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/session/DataCursor.h"
#include "lib/expr/ExpToken.h"

namespace ficha {

class TExpEvaluator;
class TRecordsBitmap;

class TFilterPlan {
 public:
  struct TNode {
    uint8_t level = 0;
    int64_t estimate = -1;  // matching keys, -1 unknown
    int64_t cost = -1;      // estimate x key length, -1 unknown
    bool demoted = false;   // dropped by the 90 percent rule
    int index = -1;         // serving index slot
    bool upper = false;     // the field is compared through UPPER
  };

  TFilterPlan() = default;
  TFilterPlan(const TFilterPlan&) = delete;
  TFilterPlan& operator=(const TFilterPlan&) = delete;

  // Runs the optimiser over root for cursor's table (counting through the
  // indexes with estimate). AND nodes may have their operands swapped so
  // that the optimisable side comes first. Returns the root's level.
  // REQUIRES: cursor open.
  uint8_t Compile(TDataCursor& cursor, TExpToken& root, bool estimate, bool may_fall_back,
                  bool use_indexes = true);

  // Clears from candidates every record that does not pass root (the
  // compiled tree); records are read through cursor and tested with
  // evaluator.
  void Evaluate(TDataCursor& cursor, const TExpToken& root, TExpEvaluator& evaluator,
                TRecordsBitmap& candidates) const;

  // The number of live records root (the compiled tree) passes, counted
  // from index entries alone when root is one run of an index's entries (a
  // leaf scanning one range, or the AND of two such leaves on one index);
  // false, with nothing counted, for any other tree. Every live record has
  // one entry in each index, so this is the count Evaluate would leave of
  // the live records.
  bool CountThroughIndex(TDataCursor& cursor, const TExpToken& root, int64_t* count) const;

  const TNode* NodeOf(const TExpToken& node) const;
  uint8_t Level() const { return level_; }

 private:
  TNode Optimize(TDataCursor& cursor, TExpToken& node);
  TNode Leaf(TDataCursor& cursor, const TExpToken& node);
  void Estimate(TDataCursor& cursor, const TExpToken& node, TNode& plan);
  void EvalNode(TDataCursor& cursor, const TExpToken& node, TExpEvaluator& evaluator,
                TRecordsBitmap& candidates) const;
  void RecordByRecord(TDataCursor& cursor, const TExpToken& node, TExpEvaluator& evaluator,
                      TRecordsBitmap& candidates) const;
  // The records of a level-2 leaf's index scan into found (sized, empty).
  void ScanLeaf(TDataCursor& cursor, const TExpToken& node, const TNode& plan,
                TRecordsBitmap& found) const;
  // The entries both a and b hold when both are level-2 leaves scanning one
  // range each of one index, neither negated nor a text search:
  // the run between the later first entry and the earlier last one. False
  // for any other pair.
  bool CommonSpan(TDataCursor& cursor, const TExpToken& a, const TExpToken& b, int* index,
                  TDataCursor::TIndexSpan* span) const;
  // AND of two leaves that are single ranges of one index: clears from
  // candidates what lies outside both ranges' common entries, collected
  // once. False (nothing done) for any other pair.
  bool ScanRangePair(TDataCursor& cursor, const TExpToken& a, const TExpToken& b,
                     TRecordsBitmap& candidates) const;

  struct TNodeEntry {
    const TExpToken* node;
    TNode plan;
  };
  // The order of nodes_ once Compile has ended: by the nodes' addresses.
  static bool NodeBefore(const TNodeEntry& a, const TNodeEntry& b);
  // Every compiled node's plan, in NodeBefore order once Compile has ended
  // (a tree's few nodes need no hash table).
  std::vector<TNodeEntry> nodes_;
  bool estimate_ = false;
  bool may_fall_back_ = false;
  uint8_t level_ = 0;
  bool has_fields_ = true;
};

// Whether the tree holds a column reference.
bool ExpHasColumns(const TExpToken& node);

}  // namespace ficha
