// Front door of the expression language: nodes and their pool, the lexer
// and parser, the printed form and the tree questions; binding, preparation
// and evaluation.
#pragma once

#include "lib/expr/ExpBinder.h"
#include "lib/expr/ExpCodes.h"
#include "lib/expr/ExpColumns.h"
#include "lib/expr/ExpConvert.h"
#include "lib/expr/ExpEvaluator.h"
#include "lib/expr/ExpLexer.h"
#include "lib/expr/ExpLikeMatcher.h"
#include "lib/expr/ExpPrepare.h"
#include "lib/expr/ExpToken.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpTreeQueries.h"
#include "lib/expr/ExpTreeText.h"
#include "lib/expr/ExpTypeRules.h"
#include "lib/expr/ExpValue.h"
#include "lib/expr/ExpressionParser.h"
