/*
 * The utility's main window. The constructor builds and configures the session, database, queries,
 * table and timer as a loaded definition, and FormCreate then fixes the program directory and the
 * number formats. FormShow starts the timer, whose single tick does the whole run: it reads
 * KOLBAR.INI and connects, runs the installation steps when the Inst flag is set, then
 * ExecutaMigracao and the final table checks. ExecutaMigracao drives the DIGITO9 schedule through
 * insertion for due area codes, removal once end dates pass, and a status report.
 */
#include "app/Unit1.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/Application.h"
#include "app/IniFile.h"
#include "app/ProgramDirectory.h"
#include "app/StatementText.h"
#include "components/dataset/FormatSettings.h"
#include "lib/literal/Literal.h"

namespace ficha {

// Both are read by every step. DirPrograma is set in FormCreate and DDDLocal in the timer tick,
// which keeps its leading zero (as "048") for the comparison with "0" + DIG_DDD.
std::string DirPrograma;
std::string DDDLocal;

TForm1::TForm1(TComponent* owner) : TComponent(owner) {
  SetName("Form1");
  Caption = kFormCaption;

  Memo1 = new TMemo(this, Application().Out);
  Memo1->SetProgressLine(Application().Progress);
  FichaSession = new TFichaSession(this);
  FichaDados = new TFichaDatabase(this);
  TimerAtiva = new TTimer(this);
  Query1 = new TFichaQuery(this);
  DBIQuery = new TFichaQuery(this);
  DBIQuery2 = new TFichaQuery(this);
  SourceTable = new TFichaTable(this);

  // The window's definition, loaded as a whole: settings first, then each
  // component finishes loading (the session starts there).
  for (TComponent* c : Components()) c->BeginLoading();
  Memo1->SetName("Memo1");
  Memo1->Add(kMemoLine1);
  Memo1->Add(kMemoLine2);

  FichaSession->SetName("FichaSession");
  FichaSession->SetSessionName("KXFICHA");
  FichaSession->SetSessionType(TSessionType::stLocal);
  FichaSession->SetForceBufferFlush(true);
  FichaSession->SetLockProtocol(TLockProtocol::lpPessimistic);
  FichaSession->SetLockRetryCount(15);
  FichaSession->SetLockWaitTime(100);
  FichaSession->SetProgressSteps(20);
  FichaSession->SetRemoteType(TRemoteType::rtLAN);
  FichaSession->SetRemoteAddress("127.0.0.1");
  FichaSession->SetRemotePort(12005);
  FichaSession->SetRemoteTrace(false);
  FichaSession->SetActive(true);

  FichaDados->SetName("FichaDados");
  FichaDados->SetDatabaseName("DBDados");
  FichaDados->SetSessionName("KXFICHA");

  // The queries name the database as the window's definition does;
  // "DBDADOS" is the same database (names compare without regard to case).
  struct QuerySetting {
    TFichaQuery* query;
    const char* name;
    const char* database;
  };
  for (const QuerySetting& q :
       {QuerySetting{Query1, "Query1", "DBDados"}, QuerySetting{DBIQuery, "DBIQuery", "DBDADOS"},
        QuerySetting{DBIQuery2, "DBIQuery2", "DBDADOS"}}) {
    q.query->SetName(q.name);
    q.query->SetDatabaseName(q.database);
    q.query->SetSessionName("KXFICHA");
    q.query->SetMaxRowCount(-1);
    q.query->AutoDisplayLabels = false;
    q.query->CopyOnAppend = false;
  }

  SourceTable->SetName("SourceTable");
  SourceTable->SetDatabaseName("DBDados");
  SourceTable->SetSessionName("KXFICHA");
  // Exclusive is only the starting value; VerificaTabela sets it to shared and replaces the
  // database name before opening each table.
  SourceTable->SetExclusive(true);

  TimerAtiva->SetName("TimerAtiva");
  TimerAtiva->SetInterval(100);
  TimerAtiva->SetEnabled(false);
  TimerAtiva->OnTimer = [this] { TimerAtivaTimer(); };

  for (TComponent* c : Components()) c->Loaded();

  // FormCreate runs last, after Loaded, and sets the session's private directory and the database
  // directory on components that are already set up.
  FormCreate();
}

void TForm1::FormCreate() {
  // Later paths are built by appending names such as "DADOS" and "KOLBAR.INI" directly to this
  // value.
  DirPrograma = ProgramDirectory();
  FichaSession->SetPrivateDir(DirPrograma);
  FichaDados->SetDirectory(DirPrograma + "DADOS");
  FormatSettings().DecimalSeparator = ',';
  // The engine reads and writes decimal texts (defaults, limits, conversions)
  // with the same process-wide separator.
  SetDecimalSeparator(',');
  FormatSettings().ShortDateFormat = "dd/mm/yyyy";
}

void TForm1::FormShow() { TimerAtiva->SetEnabled(true); }

void TForm1::TimerAtivaTimer() {
  // Disabling the timer first makes the run happen a single time after FormShow enables it.
  TimerAtiva->SetEnabled(false);
  Memo1->Add("");
  Memo1->Add("Conectando banco de dados");
  Application().ProcessMessages();

  bool inst = false;
  {
    // The INI object lives only in this scope, so it is destroyed before the database opens;
    // missing keys give area code "048" and no installation.
    TIniFile ini(DirPrograma + "KOLBAR.INI");
    DDDLocal = ini.ReadString("Localidade", "DDD", "048");
    inst = ini.ReadBool("Controle", "Inst", false);
  }

  FichaDados->Open();
  if (!FichaDados->Connected()) {
    Memo1->Add("Base de dados n\xE3o localizada");
  } else {
    Memo1->Add("Banco de dados conectado");
    Application().ProcessMessages();

    // The list is chosen from inst before the try block. The same list goes to
    // GuardaEstadoAnterior before any step and to VerificaTabelas after the run.
    const std::vector<std::string> tables = TabelasDaExecucao(inst);
    try {
      GuardaEstadoAnterior(tables);
      if (inst) {
        Passo("carrier-configuration");
        GravaConfiguracaoOperadora();
        Passo("structure-check");
        RestruturaBaseDados();
        Passo("scripts");
        VerificaScripts();
        // Inst is cleared only after all three installation steps return, so an exception in any
        // of them leaves it set and the next run repeats them.
        TIniFile(DirPrograma + "KOLBAR.INI").WriteBool("Controle", "Inst", false);
      }
      ExecutaMigracao();
    } catch (...) {
      // The run ends here; what the step had not committed must not be
      // committed by anyone later.
      if (Query1->Active()) Query1->Close();
      if (FichaDados->InTransaction()) FichaDados->Rollback();
      Fim = std::chrono::steady_clock::now();
      throw;
    }
    // Reached only when no step threw; a failure skips the table checks and the dry-run display
    // and is rethrown.
    VerificaTabelas(tables);
    if (!Application().DryRunOf.empty()) MostraSimulacao();
  }

  Fim = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(Application().FinalPauseMs));
  Close();
}

void TForm1::ExecutaMigracao() {
  Passo("schedule");
  VerificaTabelaDigitos();

  // Today's date in quotes, e.g. '2015-10-11', is compared with the TIMESTAMP columns; a status-0
  // row that starts on 2015-10-11 is collected on that day.
  const std::string today = "'" + FormatDateTime("yyyy-mm-dd", Application().TodayDate()) + "'";
  std::vector<std::string> due =
      ColetaDDDs("SELECT * FROM DIGITO9 WHERE DIG_DATA <= " + today + " AND DIG_STATUS=0");
  // Area code 11 has its own procedure and always goes first.
  if (auto it = std::find(due.begin(), due.end(), "11"); it != due.end()) {
    // Erasing 11 from the list stops the general loop below from running on it again.
    due.erase(it);
    Memo1->Add("Kolbar5: Verificando inser\xE7\xE3o d\xEDgito 9 em DDD 11");
    Passo("insertion 11");
    VerificaInsercao9SP11();
    Passo("city-codes 11");
    AjustaCodCidadePrefixosCelulares("11");
  }
  for (const std::string& d : due) {
    Memo1->Add("Kolbar5: Verificando inser\xE7\xE3o d\xEDgito 9 em DDD " + d);
    Passo("insertion " + d);
    VerificaInsercao9(d);
    Passo("city-codes " + d);
    AjustaCodCidadePrefixosCelulares(d);
  }

  // This query runs after the insertion steps, so an area code that they leave at status 1 with a
  // past end date is removed in the same run.
  due = ColetaDDDs("SELECT * FROM DIGITO9 WHERE DIG_DATAFIM <= " + today + " AND DIG_STATUS=1");
  if (auto it = std::find(due.begin(), due.end(), "11"); it != due.end()) {
    due.erase(it);
    Memo1->Add("Kolbar5: Verificando remo\xE7\xE3o de prefixo celular com 8 d\xEDgitos DDD 11");
    Passo("removal 11");
    VerificaRemocao8SP11();
  }
  for (const std::string& d : due) {
    Memo1->Add("Kolbar5: Verificando remo\xE7\xE3o de prefixo celular com 8 d\xEDgitos DDD " + d);
    Passo("removal " + d);
    VerificaRemocao8(d);
  }

  // Zero stands for no pending date; RelatorioSituacao fills in both values.
  TDateTime fim_pendente = 0;
  bool ha_pendente = false;
  Passo("status-report");
  RelatorioSituacao(&fim_pendente, &ha_pendente);
  Passo("radio-prefixes");
  InserePrefixosNEXTEL();

  if (ha_pendente) {
    Memo1->Add("");
    Memo1->Add(
        "Para remover prefixos celulares de 8 d\xEDgitos, execute este programa novamente "
        "ap\xF3s: " +
        FormatDateTime("dd/mm/yyyy", fim_pendente));
  }
  Memo1->Add(
      "Conclu\xED"
      "do");
}

std::vector<std::string> TForm1::ColetaDDDs(const std::string& text) {
  std::vector<std::string> ddds;
  AbreSQL(text);
  while (!Query1->Eof()) {
    // The area code is trimmed so that a padded DIG_DDD still equals "11" in the search that
    // follows.
    ddds.emplace_back(Trim(Query1->FieldByName("DIG_DDD")->AsString()));
    Query1->Next();
  }
  Query1->Close();
  return ddds;
}

void TForm1::RelatorioSituacao(TDateTime* fim_pendente, bool* ha_pendente) {
  Memo1->Add("");
  Memo1->Add("");
  Memo1->Add("Data        DDD  Situa\xE7\xE3o");
  Memo1->Add("----------------------------------");
  AbreSQL("SELECT * FROM DIGITO9 ORDER BY DIG_DATA,DIG_DDD");
  while (!Query1->Eof()) {
    const std::string ddd = Query1->FieldByName("DIG_DDD")->AsString();
    const int status = Query1->FieldByName("DIG_STATUS")->AsInteger();
    const char* text = status == 1 ? "D\xEDgito 9 ok" : status == 2 ? "Finalizado" : "A realizar";
    Memo1->Add(FormatDateTime("dd/mm/yyyy", Query1->FieldByName("DIG_DATA")->AsDateTime()) + "  " +
               ddd + "   " + text);
    if (status == 1) {
      // Rows come ordered by DIG_DATA, so the end date kept is that of the earliest-starting area
      // code still at status 1; later rows do not replace it once it is nonzero.
      if (*fim_pendente == 0) *fim_pendente = Query1->FieldByName("DIG_DATAFIM")->AsDateTime();
      *ha_pendente = true;
    }
    // Local numbers have nine digits once the local area code has them.
    if (status > 0 && "0" + ddd == DDDLocal) {
      // This is written again for every row of the local area code with status 1 or 2, not just
      // once.
      TIniFile(DirPrograma + "KOLBAR.INI").WriteInteger("Localidade", "DigitosLocais", 9);
    }
    Query1->Next();
  }
  Query1->Close();
}

}  // namespace ficha
