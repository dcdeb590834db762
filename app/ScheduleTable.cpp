// The schedule of the ninth digit: one row of DIGITO9 per area code with the
// start of the insertion, the end date after which the eight-digit forms go,
// and the status (0 to do, 1 digit 9 inserted, 2 finished).
#include <string>

#include "app/StatementText.h"
#include "app/Unit1.h"
#include "lib/file/OsPath.h"

namespace ficha {
namespace {

// One schedule entry as text: the area code and two dates as yyyy-mm-dd, which the statements
// complete with " 00:00:00" to form the TIMESTAMP values of DIG_DATA and DIG_DATAFIM.
struct TScheduleRow {
  const char* ddd;
  const char* start;
  const char* end;
};

// Written when the table is created; area code 11 first.
constexpr TScheduleRow kInitialSet[] = {
    {"11", "2012-07-29", "2012-10-29"}, {"12", "2013-08-01", "2013-11-25"},
    {"13", "2013-08-01", "2013-11-25"}, {"14", "2013-08-01", "2013-11-25"},
    {"15", "2013-08-01", "2013-11-25"}, {"16", "2013-08-01", "2013-11-25"},
    {"17", "2013-08-01", "2013-11-25"}, {"18", "2013-08-01", "2013-11-25"},
    {"19", "2013-08-01", "2013-11-25"}, {"21", "2013-08-01", "2013-11-25"},
    {"22", "2013-08-01", "2014-01-27"}, {"24", "2013-08-01", "2014-01-27"},
    {"27", "2013-08-01", "2014-01-27"}, {"28", "2013-08-01", "2014-01-27"},
};

// Appended on every run when missing (tables made by older versions lack
// them). The last 22 rows also form the correction set.
constexpr TScheduleRow kSupplementarySet[] = {
    {"91", "2014-11-02", "2014-12-11"}, {"92", "2014-11-02", "2014-12-11"},
    {"93", "2014-11-02", "2014-12-11"}, {"94", "2014-11-02", "2014-12-11"},
    {"95", "2014-11-02", "2014-12-11"}, {"96", "2014-11-02", "2014-12-11"},
    {"97", "2014-11-02", "2014-12-11"}, {"98", "2014-11-02", "2014-12-11"},
    {"99", "2014-11-02", "2014-12-11"}, {"81", "2015-05-31", "2015-07-10"},
    {"82", "2015-05-31", "2015-07-10"}, {"83", "2015-05-31", "2015-07-10"},
    {"84", "2015-05-31", "2015-07-10"}, {"85", "2015-05-31", "2015-07-10"},
    {"86", "2015-05-31", "2015-07-10"}, {"87", "2015-05-31", "2015-07-10"},
    {"88", "2015-05-31", "2015-07-10"}, {"89", "2015-05-31", "2015-07-10"},
    {"31", "2015-10-11", "2015-11-20"}, {"32", "2015-10-11", "2015-11-20"},
    {"33", "2015-10-11", "2015-11-20"}, {"34", "2015-10-11", "2015-11-20"},
    {"35", "2015-10-11", "2015-11-20"}, {"37", "2015-10-11", "2015-11-20"},
    {"38", "2015-10-11", "2015-11-20"}, {"71", "2015-10-11", "2015-11-20"},
    {"73", "2015-10-11", "2015-11-20"}, {"74", "2015-10-11", "2015-11-20"},
    {"75", "2015-10-11", "2015-11-20"}, {"77", "2015-10-11", "2015-11-20"},
    {"79", "2015-10-11", "2015-11-20"}, {"41", "2016-11-06", "2016-12-16"},
    {"42", "2016-11-06", "2016-12-16"}, {"43", "2016-11-06", "2016-12-16"},
    {"44", "2016-11-06", "2016-12-16"}, {"45", "2016-11-06", "2016-12-16"},
    {"46", "2016-11-06", "2016-12-16"}, {"47", "2016-11-06", "2016-12-16"},
    {"48", "2016-11-06", "2016-12-16"}, {"49", "2016-11-06", "2016-12-16"},
    {"51", "2016-11-06", "2016-12-16"}, {"53", "2016-11-06", "2016-12-16"},
    {"54", "2016-11-06", "2016-12-16"}, {"55", "2016-11-06", "2016-12-16"},
    {"61", "2016-05-29", "2016-07-08"}, {"62", "2016-05-29", "2016-07-08"},
    {"63", "2016-05-29", "2016-07-08"}, {"64", "2016-05-29", "2016-07-08"},
    {"65", "2016-05-29", "2016-07-08"}, {"66", "2016-05-29", "2016-07-08"},
    {"67", "2016-05-29", "2016-07-08"}, {"68", "2016-05-29", "2016-07-08"},
    {"69", "2016-05-29", "2016-07-08"},
};
// kSupplementarySet has 53 rows, so the correction set starts at index 53 - 22 = 31 and runs from
// area code 41 to the end of the array; adding or reordering rows shifts which ones are corrected
// unless this count is changed with them.
constexpr size_t kCorrectionSetSize = 22;

// The table and its two indexes in one text; lines end in a single CR.
constexpr char kCreateDigito9[] =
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

// The status is written without a blank before it for area code 11 (the
// argument) and with one for the others (0).
std::string InsertText(const TScheduleRow& row, const std::string& status) {
  // Only rows of the two constant arrays in this file reach this function, so their texts are
  // pasted into the statement as they are.
  return std::string("INSERT INTO DIGITO9 (DIG_DDD, DIG_DATA, DIG_DATAFIM, DIG_STATUS) VALUES ('") +
         row.ddd + "', '" + row.start + " 00:00:00','" + row.end + " 00:00:00'," + status + ")";
}

}  // namespace

// The PREFIXO probes set the state that area code 11 starts at in a newly created schedule: 2 when
// the '0111118' prefix exists, else 1 when '0111119' does, else 0. When DIGITO9.DAT already
// exists, creation and the initial rows are skipped, but the supplementary rows are still checked
// on every call.
void TForm1::VerificaTabelaDigitos() {
  const bool has9 = TemLinhas("SELECT * FROM PREFIXO WHERE pre_prefix = '0111119'");
  const bool has8 = TemLinhas("SELECT * FROM PREFIXO WHERE pre_prefix = '0111118'");
  if (!OsFileExists(DirPrograma + "DADOS\\DIGITO9.DAT")) {
    CriaTabelaDigito9();
    InsereDatasDigito9(has8 ? 2 : has9 ? 1 : 0);
  }
  InsereDatasDigito9_Restante();
}

// The whole script, with the table and both indexes, goes to one ExecutaSQL call inside a single
// transaction; its IF NOT EXISTS clauses let it meet an existing table or index without creating
// it again.
void TForm1::CriaTabelaDigito9() {
  IniciaTransacao();
  ExecutaSQL(kCreateDigito9);
  ConfirmaTransacao();
}

// Each of the 14 initial rows is inserted in its own transaction; only area code 11 takes
// status11, and every other row starts at 0. No existence check is made, so this must only follow
// the table's creation, as VerificaTabelaDigitos calls it.
void TForm1::InsereDatasDigito9(int status11) {
  for (const TScheduleRow& row : kInitialSet) {
    Protegido([&] {
      IniciaTransacao();
      const bool is11 = std::string(row.ddd) == "11";
      ExecutaSQL(InsertText(row, is11 ? std::to_string(status11) : " 0"));
      ConfirmaTransacao();
    });
  }
}

void TForm1::InsereDatasDigito9_Restante() {
  for (const TScheduleRow& row : kSupplementarySet) {
    Protegido([&] {
      IniciaTransacao();
      // A row is inserted only when no row with its area code exists, so repeated runs add nothing
      // and rows already present keep their status and dates.
      const bool missing =
          !TemLinhas(std::string("SELECT DIG_DDD FROM DIGITO9 WHERE DIG_DDD='") + row.ddd + "'");
      if (missing) ExecutaSQL(InsertText(row, " 0"));
      ConfirmaTransacao();
    });
  }
  // The correction rewrites the start and end dates of those 22 area codes on every run, whether
  // or not they were just inserted, and leaves DIG_STATUS as it is.
  const size_t first = std::size(kSupplementarySet) - kCorrectionSetSize;
  for (size_t i = first; i < std::size(kSupplementarySet); ++i) {
    const TScheduleRow& row = kSupplementarySet[i];
    Protegido([&] {
      IniciaTransacao();
      ExecutaSQL(std::string("UPDATE DIGITO9 SET DIG_DATA='") + row.start +
                 " 00:00:00',DIG_DATAFIM='" + row.end + " 00:00:00' WHERE DIG_DDD = '" + row.ddd +
                 "'");
      ConfirmaTransacao();
    });
  }
}

}  // namespace ficha
