// A TForm1 on a fresh program directory (with DADOS), its log kept in
// memory, its database connected: the first-run steps are called on it
// directly. Statements run through a query of the form's database.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/StatementText.h"
#include "app/Unit1.h"
#include "tests/app/TempDir.h"

namespace ficha {

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.File("DADOS"));
    saved_ = Application();
    Application().ProgramDirectory = dir_.path();
    Application().FinalPauseMs = 0;
    Application().Out = &log_;
    Application().Err = &log_;
    form_ = std::make_unique<TForm1>(nullptr);
    form_->FichaDados->Open();
  }
  void TearDown() override {
    form_.reset();
    Application() = saved_;
  }

  // Runs the statements (separated by ";") through the form's Query1.
  void Exec(const std::string& statements) {
    SetStatement(*form_->Query1, statements);
    form_->Query1->ExecSQL();
    form_->Query1->Close();
  }

  // The rows of a SELECT, each its fields' texts joined by "|".
  std::vector<std::string> Rows(const std::string& select) {
    TFichaQuery& query = *form_->Query1;
    SetStatement(query, select);
    query.Open();
    std::vector<std::string> rows;
    while (!query.Eof()) {
      std::string row;
      for (int i = 0; i < query.FieldCount(); ++i) {
        if (i > 0) row += '|';
        row += query.Fields(i)->AsString();
      }
      rows.push_back(row);
      query.Next();
    }
    query.Close();
    return rows;
  }

  std::string Data(const std::string& name) const { return dir_.File("DADOS/" + name); }

  TempDir dir_;
  std::ostringstream log_;
  std::unique_ptr<TForm1> form_;

 private:
  TApplication saved_;
};

}  // namespace ficha
