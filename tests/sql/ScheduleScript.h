// The schedule table's script as the utility sends it: lines ending in a
// single CR, the status line with a blank before it.
#pragma once

#include <string>

namespace ficha::testing {

inline const std::string kScheduleScript =
    "CREATE TABLE IF NOT EXISTS \"DIGITO9\"\r"
    "(\r"
    "   \"DIG_DDD\" VARCHAR(3),\r"
    "   \"DIG_DATA\" TIMESTAMP,\r"
    "   \"DIG_DATAFIM\" TIMESTAMP,\r"
    "   \"DIG_STATUS\" SMALLINT \r"
    "LANGUAGE \"ANSI Standard\" SORT \"Default Order\"\r"
    "USER MAJOR VERSION 1\r"
    ");\r"
    "CREATE INDEX IF NOT EXISTS \"KDIGDDD\" ON \"DIGITO9\" (\"DIG_DDD\");\r"
    "CREATE INDEX IF NOT EXISTS \"KDIGDATA\" ON \"DIGITO9\" (\"DIG_DATA\");";

}  // namespace ficha::testing
