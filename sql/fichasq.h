// Front door of the SQL engine: statement objects, the parsed form of a
// statement and its printed form. Executing statements is not built yet
// (see QueryStatement.h).
#pragma once

#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"
#include "sql/StatementParser.h"
#include "sql/StatementText.h"
