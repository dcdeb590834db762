// A one-line printed form of a parsed statement, for tests, tools and
// diagnostics; not a message text of the system. Only what the statement
// says is printed, clause by clause, expressions in the form of
// ExpTreeText.h:
//
//   SELECT DISTINCT cols=[col:A AS x, (COUNT col:*)] from=[T, MEMORY DB\U AS u]
//     join=LEFT:u ON (= col:T.A col:u.B) where=(...) group=[A, T.B, #1]
//     having=(...) order=[A, #1 DESC] NOCASE top=5 union=ALL SELECT ...
//   INSERT into=T cols=[col:*] values=[str:'a', ?] NOAUTOINC commit=INTERVAL 5 FLUSH
//   UPDATE T set=[col:A=int:1] from=[T, U] where=(...)
//   DELETE from=[T] where=(...)
//   CREATE TABLE IF NOT EXISTS T fields=[A 1/0/4/0 NOT NULL DEFAULT 'x'] key=(...)
//     lang=0/0 major=1
//   CREATE UNIQUE INDEX IF NOT EXISTS K ON T (A, B) COMPRESS FULL
//   ALTER TABLE T changes=[ADD A 6/0/4/0 AT 2, DROP B, DROP PRIMARY KEY]
//   DROP TABLE IF EXISTS T    DROP INDEX T.K    START TRANSACTION    COMMIT FLUSH
// A data type prints as type/subtype/size/scale. Sub-selects of IN print as
// (SELECT) inside the tree and in full after the statement as " | sub=...".
#pragma once

#include <string>

#include "sql/DataQuery.h"
#include "sql/QueryStatement.h"

namespace ficha {

std::string DataQueryText(const TDataQuery& query);

// The master query and, after it, every sub-select of the statement.
std::string StatementText(const TQueryStatement& statement);

}  // namespace ficha
