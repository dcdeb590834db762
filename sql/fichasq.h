// Front door of the SQL engine: statement objects, the parsed form of a
// statement, its printed form and its execution.
#pragma once

#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"
#include "sql/SqlExecutor.h"
#include "sql/StatementParser.h"
#include "sql/StatementText.h"
