/*
 * Answers find-first and yes-or-no questions about an expression tree through one depth-first
 * search, FindNode. It tests a node before its left operand, its right operand and its arguments
 * in order, and it never enters a sub-select's query. The column and NOT searches differ only in
 * their predicate and in whether aggregates are entered. IsOrNode and IsAndNode look at the node
 * and at most one level below it.
 */
#include "lib/expr/ExpTreeQueries.h"

namespace ficha {

namespace {

template <typename Pred>
const TExpToken* FindNode(const TExpToken& node, const Pred& pred, bool into_aggregates) {
  if (pred(node)) return &node;
  // With into_aggregates false, an aggregate node is still tested itself but its operands are not
  // searched, so in SUM(a) + b only b is found.
  if (!into_aggregates && node.node_class == TExpNodeClass::kFunction &&
      IsAggregateCode(node.code)) {
    return nullptr;
  }
  if (node.left) {
    if (const TExpToken* found = FindNode(*node.left, pred, into_aggregates)) return found;
  }
  if (node.right) {
    if (const TExpToken* found = FindNode(*node.right, pred, into_aggregates)) return found;
  }
  for (const TExpTokenPtr& arg : node.args) {
    if (const TExpToken* found = FindNode(*arg, pred, into_aggregates)) return found;
  }
  return nullptr;
}

bool IsColumnNode(const TExpToken& node) { return node.IsColumn(); }

bool IsNotNode(const TExpToken& node) {
  return node.node_class == TExpNodeClass::kUnary && node.code == TExpCode::kNot;
}

bool IsBinary(const TExpToken& node, TExpCode code) {
  return node.node_class == TExpNodeClass::kBinary && node.code == code;
}

}  // namespace

bool ContainsColumn(const TExpToken& node) { return FindNode(node, IsColumnNode, true) != nullptr; }

bool ContainsColumnOutsideAggregates(const TExpToken& node) {
  return FindNode(node, IsColumnNode, false) != nullptr;
}

const TExpToken* FirstColumn(const TExpToken& node) { return FindNode(node, IsColumnNode, true); }

bool IsOrNode(const TExpToken& node) {
  // Only one NOT is looked through: NOT NOT (a OR b) is neither an OR node nor an AND node.
  if (IsNotNode(node) && node.left) return IsBinary(*node.left, TExpCode::kOr);
  return IsBinary(node, TExpCode::kOr);
}

bool IsAndNode(const TExpToken& node) {
  if (IsNotNode(node) && node.left) return IsBinary(*node.left, TExpCode::kAnd);
  return IsBinary(node, TExpCode::kAnd);
}

bool ContainsNot(const TExpToken& node) { return FindNode(node, IsNotNode, true) != nullptr; }

}  // namespace ficha
