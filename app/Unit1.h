// TForm1: the utility's window. It runs once: created (FormCreate), shown
// (FormShow enables the timer), and at the first timer tick TimerAtivaTimer
// performs the whole run, pauses and closes the window.
//
// The run: read KOLBAR.INI, connect the database; on the first run after an
// installation (Inst true) the carrier configuration, the structure check
// and the installation's scripts, after which Inst is written back as 0;
// complete the schedule table DIGITO9, insert the ninth digit for every area
// code whose start date has come, remove the eight-digit forms for every
// area code whose end date has passed, correct the city codes of the mobile
// prefixes and rewrite the radio (NEXTEL) prefixes, print the schedule as a
// status report, pause, close.
//
// Around the run: before the first change the tables it is about to change
// are copied (a safety copy, unless turned off); after it, they are checked
// as `ficha check` does and the log ends with the result. A dry run works
// on a private copy of the installation and ends its log with what it
// changed there.
//
// Every step works through SQL texts given to Query1 (ExecutaSQL, AbreSQL)
// and groups its changes in transactions of FichaDados. An error that a
// step does not absorb ends the run: it passes out of TimerAtivaTimer after
// an open transaction has been rolled back.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/InstallationDiff.h"
#include "app/Memo.h"
#include "app/StatementTrace.h"
#include "app/Timer.h"
#include "components/FichaTb.h"

namespace ficha {

// Directory of the program's files, ending in "\" (the directory of the
// executable unless the command line names another). Set by FormCreate.
extern std::string DirPrograma;
// The local area code from KOLBAR.INI, exactly as stored (default "048").
extern std::string DDDLocal;

// Windows-1252 texts of the window.
inline constexpr char kFormCaption[] = "Insere d\xEDgito 9 em prefixos celulares";
inline constexpr char kApplicationTitle[] = "Insere 9 em prefixos celulares";
inline constexpr char kMemoLine1[] =
    "Este programa insere o d\xEDgito 9 nos n\xFAmeros de celulares da agenda e ";
inline constexpr char kMemoLine2[] = "nos prefixos celulares do cadastro de prefixos";

class TForm1 : public TComponent {
 public:
  // Creates the components as the window's definition sets them up (the
  // session KXFICHA starts once loaded), then calls FormCreate. Errors pass
  // on (the session may fail to start).
  explicit TForm1(TComponent* owner);

  std::string Caption;

  // Owned by the form.
  TMemo* Memo1 = nullptr;
  TFichaSession* FichaSession = nullptr;
  TFichaDatabase* FichaDados = nullptr;
  TTimer* TimerAtiva = nullptr;
  TFichaQuery* Query1 = nullptr;
  TFichaQuery* DBIQuery = nullptr;
  TFichaQuery* DBIQuery2 = nullptr;
  TFichaTable* SourceTable = nullptr;

  // Told of every statement and transaction of the run; not owned; may be
  // null.
  TStatementTrace* Trace = nullptr;

  void FormCreate();
  void FormShow();
  void TimerAtivaTimer();

  // ---- Schedule table DIGITO9 (ScheduleTable.cpp) ----
  // Creates the table when its data file is missing (area code 11 starting
  // at status 2 when PREFIXO holds "0111118", 1 when it holds "0111119",
  // else 0), appends the missing area codes of the supplementary set and
  // rewrites the dates of the correction set.
  void VerificaTabelaDigitos();
  void CriaTabelaDigito9();
  // The initial set; status11 is area code 11's status.
  void InsereDatasDigito9(int status11);
  void InsereDatasDigito9_Restante();

  // ---- Ninth-digit insertion (NinthDigitInsertion.cpp) ----
  // Area code 11: prefixes, radio and generic prefixes, phone book, backup
  // file DADOS\AGENDA911.CSV, status 1.
  void VerificaInsercao9SP11();
  // Any other area code (two digits, "31"): the same with the area's
  // mobile ranges 7, 8 and 9.
  void VerificaInsercao9(const std::string& ddd);

  // ---- Removal of the eight-digit forms (EightDigitRemoval.cpp) ----
  // Deletes the prefixes of type "CX" of the area code; when its backup
  // file exists, deletes the phone-book entries it lists, sets status 2
  // and deletes the file (all or nothing of that part).
  void VerificaRemocao8SP11();
  void VerificaRemocao8(const std::string& ddd);

  // ---- Prefix corrections (MobilePrefixCorrections.cpp) ----
  // Every mobile prefix ("C", "CX") of the area code gets its reference
  // city's code; an area code without one changes nothing.
  void AjustaCodCidadePrefixosCelulares(const std::string& ddd);
  // The 34 radio prefixes, each deleted and inserted again as a standard
  // mobile row in one transaction.
  void InserePrefixosNEXTEL();

  // ---- Steps of the first run after an installation ----
  // Writes the carrier and tariff configuration of the installation's city
  // (KOLBAR.INI [Localidade] Cidade and UF) in one transaction, committed
  // with flush. A failing statement other than the write of one tariff row
  // raises and leaves the transaction uncommitted. REQUIRES: FichaDados
  // connected.
  void GravaConfiguracaoOperadora();
  // The price list `dados` (prices separated by "/", written with the
  // process decimal separator) grossed up by the tax rate `t` in percent,
  // each price in its stored form of seven characters ("1" at 28.65 gives
  // "1,40154"); unchanged when `contro` is set. A price that is not a
  // number (one written with ".") counts as 0.
  static std::string AplicaImpostos(bool contro, const std::string& dados, double t);
  // Rewrites every table of DADOS whose collation is a locale's in byte
  // order (language 0), keeping its fields, indexes, rows and settings,
  // then deletes the data and index file backups (".DBK", ".IBK") the
  // rewrites leave. Files named RC16*, RC32*, LOG-* and RBK-* (with case)
  // are not tables. Engine errors (a table another program has open, a
  // damaged table) raise; the tables rewritten before stay rewritten.
  void RestruturaBaseDados();
  // Runs every SQL script (*.SQL, any case) of the program directory, one
  // statement per line in one transaction, failing statements left out,
  // and deletes it. A script that cannot be read raises and is kept.
  void VerificaScripts();

  // ---- Safety of the run (RunSafety.cpp) ----
  // The tables the run is about to change: on the first run after an
  // installation every table of DADOS and DIGITO9, else DIGITO9, PREFIXO,
  // PREFGEN and TELEFONE.
  std::vector<std::string> TabelasDaExecucao(bool inst);
  // Copies tables, KOLBAR.INI and the phone-book backup files before the
  // first change: into a new safety copy in BACKUP, named in the log, unless
  // Application().SafetyCopy is off; else into a temporary directory when
  // Application().KeepStateBefore asks for the state before. Errors raise
  // (nothing has been changed then).
  void GuardaEstadoAnterior(const std::vector<std::string>& tables);
  // Checks each of tables that exists as `ficha check` does, logging every
  // problem and then the result.
  void VerificaTabelas(const std::vector<std::string>& tables);
  // A dry run: logs what the run changed in the private copy compared with
  // the installation it was made of.
  void MostraSimulacao();

  // ---- Outcome of the run, for the summary ----
  // Steps started, in order ("schedule", "insertion 11", ...); a step that
  // failed is the last.
  std::vector<std::string> Passos;
  // The safety copy made ("" when none).
  std::string CopiaSeguranca;
  // Where the state before the run is kept ("" when nowhere): the safety
  // copy or a copy in DiretorioTemporario, a directory of its own that the
  // caller deletes (also when the copy failed).
  std::string EstadoAnterior;
  std::string DiretorioTemporario;
  // The check after the run: whether it ran, the tables checked and the
  // problems found.
  bool Verificado = false;
  std::vector<std::string> TabelasVerificadas;
  std::vector<std::string> ProblemasVerificacao;
  // A dry run's changes (set by MostraSimulacao).
  std::optional<TInstallationDiff> AlteracoesSimuladas;
  // When the run ended (before the final pause).
  std::chrono::steady_clock::time_point Fim;

  // Closing ends the message loop and with it the program.
  void Close() { closed_ = true; }
  bool Closed() const { return closed_; }

 private:
  // ---- Statements (FormStatements.cpp) ----
  // Query1's text becomes text (one line); ExecutaSQL runs it, AbreSQL opens
  // its rows. Errors pass on.
  void ExecutaSQL(const std::string& text);
  void AbreSQL(const std::string& text);
  // Whether the SELECT text returns at least one row.
  bool TemLinhas(const std::string& text);
  void IniciaTransacao();
  // Commits with flush.
  void ConfirmaTransacao();
  void DesfazTransacao();
  // Runs unit; an error ends the unit and is absorbed. A transaction that
  // the unit started and left open is rolled back, so that the steps after
  // it can start theirs.
  void Protegido(const std::function<void()>& unit);

  // ---- Insertion steps shared by all area codes ----
  // pre_prefix of every prefix of the area code that is not fixed ("F").
  std::vector<std::string> ColetaPrefixosCelulares(const std::string& ddd);
  // Adds the nine-digit form of each prefix (inserted with city code city)
  // and marks the eight-digit one "CX", one transaction.
  void InsereDigito9Prefixos(const std::vector<std::string>& prefixes, std::string_view city);
  // Copies the mobile numbers of the phone book (those beginning with "0" +
  // ddd + a range, or with a range alone when ddd is the local area code)
  // with the digit 9, sets the area code's status to 1 and writes the
  // backup file before that commits.
  void InsereDigito9Agenda(const std::string& ddd, const std::vector<std::string>& ranges);

  // Both removals: delete_prefixes is the area code's DELETE of its "CX"
  // prefixes.
  void RemoveDigito8(const std::string& ddd, const std::string& delete_prefixes);

  // ---- Driver ----
  void ExecutaMigracao();
  void RelatorioSituacao(TDateTime* fim_pendente, bool* ha_pendente);
  // DIG_DDD of the rows of the SELECT text, trimmed, in result order.
  std::vector<std::string> ColetaDDDs(const std::string& text);

  // Brings the tariff rows of one reference table for the plan (ope, plt)
  // into optarifa, updating rows already there; prices grossed up by `t`
  // when gross_up.
  void SincronizaTarifas(const std::string& table, const std::string& ope, const std::string& plt,
                         const std::string& uf, bool gross_up, double t);
  // Registers the international destinations of the state's enabled plans.
  void RegistraDestinosInternacionais(const std::string& uf);
  // Checks one table of DADOS by its data file name (rewriting it when its
  // language is not 0).
  void VerificaTabela(const std::string& file_name);
  // Runs the script at path (see VerificaScripts).
  void ExecutaScript(const std::string& path);

  // A step starts: recorded for the summary.
  void Passo(const std::string& step) { Passos.push_back(step); }
  // The progress line of a long step (nothing when there is none).
  void ProgressoInicia(const std::string& label, int64_t total);
  void ProgressoAvanca(int64_t done);

  bool closed_ = false;
};

}  // namespace ficha
