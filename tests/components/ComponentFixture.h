// A form-like owner with the utility's session, database and components on
// a fresh data directory, freed after each test so that the process-wide
// session list is left as found.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "components/FichaTb.h"
#include "tools/ficha/Ficha.h"

namespace ficha {

class ComponentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/ficha_components_XXXXXX";
    dir_ = mkdtemp(templ);
    form_ = std::make_unique<TComponent>(nullptr);
    session_ = new TFichaSession(form_.get());
    session_->SetName("FichaSession");
    session_->SetSessionName("KXFICHA");
    session_->SetPrivateDir(dir_);
    session_->SetActive(true);
    database_ = new TFichaDatabase(form_.get());
    database_->SetName("FichaDados");
    database_->SetDatabaseName("DBDados");
    database_->SetSessionName("KXFICHA");
    database_->SetDirectory(dir_);
    database_->Open();
    query_ = NewQuery("Query1");
    FormatSettings().DecimalSeparator = ',';
    FormatSettings().ShortDateFormat = "dd/mm/yyyy";
  }
  void TearDown() override {
    form_.reset();
    FormatSettings() = TFormatSettings();
    EXPECT_EQ(Sessions().Count(), 1u) << "a test left a session behind";
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  TFichaQuery* NewQuery(const std::string& name) {
    auto* query = new TFichaQuery(form_.get());
    query->SetName(name);
    query->SetDatabaseName("DBDados");
    query->SetSessionName("KXFICHA");
    return query;
  }

  // Query1's text replaced by one line.
  void SetSql(const std::string& text) {
    query_->SQL().Clear();
    query_->SQL().Add(text);
  }

  // Runs each statement through Query1.
  void Exec(const std::vector<std::string>& statements) {
    for (const std::string& s : statements) {
      query_->SQL().Clear();
      query_->SQL().Add(s);
      query_->ExecSQL();
    }
  }

  // The rows of a SELECT, each as its fields' text joined with "|".
  std::vector<std::string> Rows(const std::string& select) {
    query_->SQL().Clear();
    query_->SQL().Add(select);
    query_->Open();
    std::vector<std::string> rows;
    while (!query_->Eof()) {
      std::string row;
      for (int i = 0; i < query_->FieldCount(); ++i) {
        if (i > 0) row += "|";
        row += query_->Fields(i)->AsString();
      }
      rows.push_back(row);
      query_->Next();
    }
    query_->Close();
    return rows;
  }

  // "" when `ficha check` calls the table sound, else what it said.
  std::string CheckTable(const std::string& table) const {
    std::ostringstream out, err;
    const int status = RunFicha({"check", dir_, table}, out, err);
    return status == 0 ? "" : out.str() + err.str();
  }

  std::string dir_;
  std::unique_ptr<TComponent> form_;
  TFichaSession* session_ = nullptr;
  TFichaDatabase* database_ = nullptr;
  TFichaQuery* query_ = nullptr;
};

// Expects body to raise an EDatabaseError with exactly message (engine
// errors by their whole message too).
template <typename F>
std::string ErrorOf(F body) {
  try {
    body();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace ficha
