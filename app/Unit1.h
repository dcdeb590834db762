// TForm1: the utility's window. It runs once: created (FormCreate), shown
// (FormShow enables the timer), and at the first timer tick TimerAtivaTimer
// performs the whole run, pauses and closes the window.
//
// The run in this build: read KOLBAR.INI, connect the database and report
// the outcome; on the first run after an installation (Inst true) the
// carrier configuration, the structure check and the installation's
// scripts, after which Inst is written back as 0; pause, close. The
// migration steps and the final status report join the run later.
#pragma once

#include <string>

#include "app/Memo.h"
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

  void FormCreate();
  void FormShow();
  void TimerAtivaTimer();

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

  // Closing ends the message loop and with it the program.
  void Close() { closed_ = true; }
  bool Closed() const { return closed_; }

 private:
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

  bool closed_ = false;
};

}  // namespace ficha
