/*
 * Runs each statement of the form through Query1 and each transaction step through FichaDados,
 * echoing them to Trace when one is set. Protegido runs a unit of work; on an exception it closes
 * Query1, rolls back only a transaction the unit itself started, and swallows the exception.
 */
#include "app/Unit1.h"

namespace ficha {

void TForm1::ExecutaSQL(const std::string& text) {
  Query1->SQL().Clear();
  Query1->SQL().Add(text);
  Query1->ExecSQL();
  // The statement is traced only after it has run, so a statement that throws leaves no trace
  // entry.
  if (Trace != nullptr) Trace->Statement(text, false);
}

void TForm1::AbreSQL(const std::string& text) {
  Query1->SQL().Clear();
  Query1->SQL().Add(text);
  Query1->Open();
  if (Trace != nullptr) Trace->Statement(text, true);
}

bool TForm1::TemLinhas(const std::string& text) {
  AbreSQL(text);
  const bool found = !Query1->Eof();
  Query1->Close();
  return found;
}

void TForm1::IniciaTransacao() {
  FichaDados->StartTransaction();
  if (Trace != nullptr) Trace->StartTransaction();
}

void TForm1::ConfirmaTransacao() {
  FichaDados->Commit(true);
  if (Trace != nullptr) Trace->Commit();
}

void TForm1::DesfazTransacao() {
  FichaDados->Rollback();
  if (Trace != nullptr) Trace->Rollback();
}

void TForm1::Protegido(const std::function<void()>& unit) {
  const bool in_transaction = FichaDados->InTransaction();
  try {
    unit();
  } catch (const std::exception&) {
    if (Query1->Active()) Query1->Close();
    if (!in_transaction && FichaDados->InTransaction()) DesfazTransacao();
  }
}

}  // namespace ficha
