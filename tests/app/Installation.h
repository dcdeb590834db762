// A small KOLBAR installation for one test: a program directory with
// KOLBAR.INI and the tables PREFIXO, PREFGEN and TELEFONE in DADOS (created
// as the demo installation makes them), rows put in with the SQL shell, the
// utility run on it, and the tables read back with the SQL shell.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "tests/app/TempDir.h"
#include "tools/ficha/Ficha.h"

namespace ficha {

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// insere9 with args (the program name is added).
inline RunResult RunInsere9(std::vector<std::string> args) {
  args.insert(args.begin(), "insere9");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  int status = Insere9Main(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

// The tables of the call-accounting system that the run changes.
inline const std::string kKolbarTables =
    "CREATE TABLE \"PREFIXO\" (\"PRE_PREFIX\" VARCHAR(10), \"PRE_TIPO\" VARCHAR(2), "
    "\"CID_CODIGO\" INTEGER, \"PRE_DEGRAU\" VARCHAR(2), \"OPE_CODIGO\" VARCHAR(2), "
    "PRIMARY KEY (\"PRE_PREFIX\"));\n"
    "CREATE TABLE \"PREFGEN\" (\"PFG_NIVEL\" SMALLINT, \"PFG_PREF\" VARCHAR(10), "
    "\"PFG_TIPO\" VARCHAR(2), \"PFG_DDDORIG\" VARCHAR(3), \"PFG_DDDDEST\" VARCHAR(3), "
    "\"PFG_UF\" VARCHAR(2), \"OPE_CODIGO\" VARCHAR(2), \"PFG_DEGRAU\" SMALLINT, "
    "PRIMARY KEY (\"PFG_PREF\"));\n"
    "CREATE TABLE \"TELEFONE\" (\"TLF_CODIGO\" AUTOINC, \"AGE_CODIGO\" INTEGER, "
    "\"TLF_NUMERO\" VARCHAR(20), \"TLF_TIPO\" VARCHAR(12), \"TLF_PREF\" SMALLINT, "
    "PRIMARY KEY (\"TLF_CODIGO\"));\n"
    "CREATE INDEX \"KTLFNUMERO\" ON \"TELEFONE\" (\"TLF_NUMERO\");\n";

// DIGITO9 as an older version left it, without rows or indexes.
inline const std::string kOlderDigito9 =
    "CREATE TABLE \"DIGITO9\" (\"DIG_DDD\" VARCHAR(3), \"DIG_DATA\" TIMESTAMP, "
    "\"DIG_DATAFIM\" TIMESTAMP, \"DIG_STATUS\" SMALLINT);";
inline const std::string kDigito9Indexes =
    "CREATE INDEX \"KDIGDDD\" ON \"DIGITO9\" (\"DIG_DDD\");"
    "CREATE INDEX \"KDIGDATA\" ON \"DIGITO9\" (\"DIG_DATA\");";

class Installation {
 public:
  // ddd: the [Localidade] DDD of KOLBAR.INI; none when null.
  explicit Installation(const char* ddd = "048") {
    std::filesystem::create_directory(dir_.File("DADOS"));
    if (ddd != nullptr) {
      dir_.Write("KOLBAR.INI", std::string("[Localidade]\r\nDDD=") + ddd + "\r\n");
    }
    Sql(kKolbarTables);
  }

  const TempDir& dir() const { return dir_; }
  std::string Dados() const { return dir_.File("DADOS"); }

  // Runs a script (UTF-8, statements ending in ";") in DADOS.
  void Sql(const std::string& script) const {
    std::ostringstream out, err;
    ASSERT_EQ(RunFicha({"sql", Dados(), "--quiet", "-c", script}, out, err), 0) << err.str();
  }

  // The rows of a SELECT as CSV lines without the heading.
  std::vector<std::string> Rows(const std::string& select) const {
    std::ostringstream out, err;
    EXPECT_EQ(RunFicha({"sql", Dados(), "--quiet", "--csv", "-c", select}, out, err), 0)
        << err.str();
    std::vector<std::string> rows;
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      rows.push_back(line);
    }
    return rows;
  }

  // PREFIXO without the 34 radio (NEXTEL) prefixes, which every run
  // rewrites, ordered by prefix.
  std::vector<std::string> NonRadioPrefixes() const {
    return Rows(
        "SELECT * FROM PREFIXO WHERE PRE_PREFIX NOT IN ('01170','01177','01178','01179','01278',"
        "'01378','01478','01578','01678','01778','01878','01978','02177','02178','02278','02478',"
        "'02778','03178','03478','03778','04178','04278','04378','04478','04778','04878','05178',"
        "'05478','06178','06278','07178','07378','07578','08178') ORDER BY PRE_PREFIX");
  }

  // `ficha check` of the table: "" when sound.
  std::string Check(const std::string& table) const {
    std::ostringstream out, err;
    return RunFicha({"check", Dados(), table}, out, err) == 0 ? "" : out.str() + err.str();
  }

  // The utility run on the installation as on date today (YYYY-MM-DD),
  // without a safety copy (its name in the log holds the time).
  RunResult Run(const std::string& today) const {
    return RunInsere9({"--dir", dir_.path(), "--no-pause", "--no-backup", "--today", today});
  }

 private:
  TempDir dir_;
};

}  // namespace ficha
