// Front door of the expression language: nodes and their pool, the lexer
// and parser, the printed form and the tree questions.
#pragma once

#include "lib/expr/ExpCodes.h"
#include "lib/expr/ExpLexer.h"
#include "lib/expr/ExpToken.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpTreeQueries.h"
#include "lib/expr/ExpTreeText.h"
#include "lib/expr/ExpressionParser.h"
