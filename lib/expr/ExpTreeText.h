// A one-line printed form of an expression tree, for tests, tools and
// diagnostics. Not a message text of the system.
//
//   constant   int:1  lint:2147483648  float:1.5  str:'it''s'  bool:True
//              bcd:1.25  memo:'text'
//              date:2013-08-01  time:10:30  ts:2013-08-01 10:30  null
//              null:str (a typed NULL)  ?  (a parameter)
//   column     col:NAME  col:T.NAME  col:*
//   operators  (= a b)  (NOT a)  (-u a)  (+u a)  (|| a b)
//   predicates (LIKE a p)  (NOT IN a v1 v2)  (IN a (SELECT))  (BETWEEN a l h)
//   functions  (UPPER a)  (TRIM LEADING c s)  (EXTRACT YEAR e)
//              (CAST e AS type/subtype/size/scale)
//   prepared   (STR= a b partial:3 ci) (STR<> a b): string comparisons
// Operator and function names are the canonical upper-case ones, whatever
// the case they were written in.
#pragma once

#include <string>
#include <string_view>

#include "lib/expr/ExpToken.h"

namespace ficha {

// "=", "NOT LIKE", "UPPER", "TRIM LEADING", "EXTRACT DAYOFWEEK", ...; empty
// for kNone.
std::string_view ExpCodeName(TExpCode code);

std::string ExpTreeText(const TExpToken& node);

}  // namespace ficha
