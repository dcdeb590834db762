// What surrounds the run's steps: the copy of what it is about to change,
// the check of the tables afterwards, a dry run's account of its changes,
// and the progress line of long steps.
#include <algorithm>
#include <filesystem>

#include "app/Application.h"
#include "app/ProgressLine.h"
#include "app/SafetyCopy.h"
#include "app/Unit1.h"
#include "components/NameCompare.h"
#include "engine/check/ExaminedTable.h"
#include "engine/check/TableCheck.h"
#include "lib/file/OsPath.h"

namespace ficha {

// Without inst, the result is only the four tables the run edits. With inst, it is every table of
// DADOS plus any of the four not found there, matched without regard to ASCII case, so "telefone"
// in DADOS is not added again as "TELEFONE".
std::vector<std::string> TForm1::TabelasDaExecucao(bool inst) {
  std::vector<std::string> tables = {"DIGITO9", "PREFIXO", "PREFGEN", "TELEFONE"};
  if (!inst) return tables;
  // The configuration, the structure check and the scripts may change any
  // table.
  std::vector<std::string> all = InstallationTables(DirPrograma);
  for (const std::string& t : tables) {
    if (std::none_of(all.begin(), all.end(),
                     [&](const std::string& a) { return EqualIgnoringAsciiCase(a, t); }))
      all.push_back(t);
  }
  return all;
}

void TForm1::GuardaEstadoAnterior(const std::vector<std::string>& tables) {
  // When on, a safety copy also serves as the state before the run. Otherwise a summary gets a
  // private copy in a temporary directory, which Insere9Main removes after writing the summary.
  // With neither, EstadoAnterior stays empty and a real run's changes are unknown.
  if (Application().SafetyCopy) {
    Passo("safety-copy");
    const std::string dir = NewSafetyCopyDir(DirPrograma);
    MakeSafetyCopy(DirPrograma, tables, dir);
    CopiaSeguranca = EstadoAnterior = dir;
    Memo1->Add(
        "C\xF3pia de seguran\xE7"
        "a: BACKUP/" +
        std::filesystem::path(dir).filename().string());
    Application().ProcessMessages();
  } else if (Application().KeepStateBefore) {
    DiretorioTemporario = NewTemporaryDirectory("insere9-before");
    MakeSafetyCopy(DirPrograma, tables, DiretorioTemporario + "/state");
    EstadoAnterior = DiretorioTemporario + "/state";
  }
}

void TForm1::VerificaTabelas(const std::vector<std::string>& tables) {
  Passo("verification");
  // Set before any table is looked at, so the summary reports a verification even when none of the
  // tables exists.
  Verificado = true;
  Memo1->Add("");
  Memo1->Add("Verifica\xE7\xE3o das tabelas alteradas");
  Application().ProcessMessages();
  const std::string data = InstallationPath(DirPrograma + "DADOS");
  std::vector<std::string> damaged;
  for (const std::string& name : tables) {
    // Only tables with a .DAT file are checked. Absent ones are neither listed in
    // TabelasVerificadas nor counted as damaged.
    if (!OsFileExists(data + "/" + name + ".DAT")) continue;
    TabelasVerificadas.push_back(name);
    std::vector<std::string> problems;
    try {
      TExaminedTable table(data, name, "");
      // The read lock keeps writers out while TTableCheck reads the table.
      table.ReadLock();
      problems = TTableCheck(table).Run();
      table.ReadUnlock();
    } catch (const std::exception& e) {
      // A table that cannot even be read for the check is damaged as well.
      problems.push_back(name + ": " + e.what());
    }
    for (const std::string& p : problems) Memo1->Add(p);
    ProblemasVerificacao.insert(ProblemasVerificacao.end(), problems.begin(), problems.end());
    if (!problems.empty()) damaged.push_back(name);
  }
  if (damaged.empty()) {
    Memo1->Add(
        "Verifica\xE7\xE3o conclu\xED"
        "da: " +
        std::to_string(TabelasVerificadas.size()) + " tabelas \xEDntegras");
  } else {
    std::string names;
    for (const std::string& d : damaged) names += (names.empty() ? "" : ", ") + d;
    Memo1->Add(
        "Verifica\xE7\xE3o conclu\xED"
        "da: tabelas danificadas: " +
        names);
  }
}

void TForm1::MostraSimulacao() {
  // Compares the real installation (DryRunOf) with the copy the run changed (DirPrograma), so the
  // result reads as what a real run would change; it is also kept for the summary.
  AlteracoesSimuladas = CompareInstallations(Application().DryRunOf, DirPrograma);
  Memo1->Add("");
  Memo1->Add(
      "Simula\xE7\xE3o: nada foi alterado. A execu\xE7\xE3o faria estas altera\xE7\xF5"
      "es:");
  for (const std::string& line : DiffLines(*AlteracoesSimuladas)) Memo1->Add(line);
}

// Both progress calls do nothing when the application has no progress line set.
void TForm1::ProgressoInicia(const std::string& label, int64_t total) {
  if (Application().Progress != nullptr) Application().Progress->Start(label, total);
}

void TForm1::ProgressoAvanca(int64_t done) {
  if (Application().Progress != nullptr) Application().Progress->Update(done);
}

}  // namespace ficha
