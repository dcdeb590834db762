// The type rules of the expression language: which operand types each
// operator accepts and what type its result has.
//
// An untyped operand (a NULL constant or an unbound parameter) is accepted
// on either side of every binary operator that accepts operands at all, and
// the result then takes the other operand's type: `NULL = NULL` and
// `x + NULL` bind, and evaluate to their NULL outcomes.
#pragma once

#include <cstdint>

#include "lib/expr/ExpToken.h"

namespace ficha {

// Whether the binary operator `code` (comparison, AND, OR, + - * /) accepts
// a left operand of type lt/lsub with a right operand of type rt/rsub.
bool BinaryOperandsAllowed(TExpCode code, uint8_t lt, uint8_t lsub, uint8_t rt, uint8_t rsub);

// Whether a and b may be compared with = (IN, BETWEEN, LIKE, IF, COALESCE).
inline bool EqualCompatible(const TExpToken& a, const TExpToken& b) {
  return BinaryOperandsAllowed(TExpCode::kEqual, a.type, a.subtype, b.type, b.subtype);
}

// Sets node's type, subtype, size and scale for the binary operator
// node.code over its bound operands. REQUIRES: BinaryOperandsAllowed.
void SetBinaryResultType(TExpToken& node, const TExpToken& left, const TExpToken& right);

// Whether the unary operator `code` accepts an operand of `type`.
bool UnaryOperandAllowed(TExpCode code, uint8_t type);

// The size a value of `type` has in a result (strings: `string_size`).
int32_t ResultSize(uint8_t type, int32_t string_size);

}  // namespace ficha
