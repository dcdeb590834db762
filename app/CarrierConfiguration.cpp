// The carrier and tariff configuration written on the first run after an
// installation: the carriers and plans of the city's sector are enabled,
// their tariff rows copied into optarifa and the state's international
// destinations registered, all in one transaction.
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/IniFile.h"
#include "app/StatementText.h"
#include "app/Unit1.h"
#include "lib/literal/Literal.h"

namespace ficha {
namespace {

// Used when the state has no row in uf.
constexpr double kDefaultTaxRate = 28.65;

// Characters from position `index` (from 1) on, at most `count`; "" past the
// end.
std::string Copy(const std::string& text, size_t index, size_t count) {
  // Index 0 and any index past the end both give "", so a short entry yields empty codes instead
  // of throwing.
  if (index < 1 || index > text.size()) return {};
  return text.substr(index - 1, count);
}

// A price as written with the process decimal separator; anything else
// (a "." among them) counts as 0.
double PriceValue(const std::string& text) {
  // Example with separator ',': "12,50" becomes "12.50" and parses as 12.5, while "12.50" returns
  // 0 at the first '.'.
  const char separator = FormatSettings().DecimalSeparator;
  std::string literal = text;
  for (char& c : literal) {
    if (c == separator) {
      c = '.';
    } else if (c == '.') {
      return 0;
    }
  }
  double value = 0;
  // A text the literal parser rejects also counts as 0.
  return ParseFloatLiteral(literal, &value) ? value : 0;
}

// The first column of the statement's first row as an integer; 0 without a
// row.
int32_t FirstInteger(TFichaQuery& query, const std::string& statement) {
  SetStatement(query, statement);
  query.Open();
  const int32_t value = query.Eof() ? 0 : query.Fields(0)->AsInteger();
  query.Close();
  return value;
}

bool HasRow(TFichaQuery& query, const std::string& statement) {
  SetStatement(query, statement);
  query.Open();
  const bool found = !query.Eof();
  query.Close();
  return found;
}

// OPERADORA + "-" + PLT_CODIGO of every row of a sector's plan list.
std::vector<std::string> PlanEntries(TFichaQuery& query, const std::string& statement) {
  std::vector<std::string> entries;
  SetStatement(query, statement);
  query.Open();
  while (!query.Eof()) {
    entries.push_back(query.FieldByName("OPERADORA")->AsString() + "-" +
                      query.FieldByName("PLT_CODIGO")->AsString());
    query.Next();
  }
  query.Close();
  return entries;
}

}  // namespace

// Rows whose control flag is set keep their data unchanged. Otherwise each '/'-separated price p
// becomes p*100/(100-t). For example, 0,10 with t=28.65 gives 0.1*100/71.35 = 0.14015..., written
// with ',' and cut to "0,14015".
std::string TForm1::AplicaImpostos(bool contro, const std::string& dados, double t) {
  if (contro) return dados;
  std::string rest(Trim(dados));
  std::string result;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string price = rest.substr(0, slash);
    // The last piece has no '/' after it, so rest empties and the loop ends.
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // The call-accounting system reads every price as seven characters.
    std::string text = FloatToStr(PriceValue(price) * 100 / (100 - t)).substr(0, 10);
    for (char& c : text) {
      if (c == '.') c = ',';
    }
    text = text.substr(0, 7);
    // A shorter text is padded on the right with '0' to seven characters.
    text.resize(7, '0');
    // '/' goes only between pieces, so the result has as many pieces as the input.
    if (!result.empty()) result += '/';
    result += text;
  }
  return result;
}

void TForm1::GravaConfiguracaoOperadora() {
  Memo1->Add("Verificando tarifas...");
  std::string cidade;
  std::string uf;
  {
    TIniFile ini(DirPrograma + "KOLBAR.INI");
    cidade = ini.ReadString("Localidade", "Cidade", "SAO JOSE");
    // The state code is cut to ten characters before it is used in the statements below.
    uf = ini.ReadString("Localidade", "UF", "SC").substr(0, 10);
  }
  // query walks result sets while lookup runs statements against other rows. The helpers below
  // reuse both objects, so the plan lists are collected into vectors before any call to
  // SincronizaTarifas, which reopens query.
  TFichaQuery& query = *DBIQuery;
  TFichaQuery& lookup = *DBIQuery2;

  // All changes up to the Commit below are made in the one transaction started here.
  FichaDados->StartTransaction();
  // FirstInteger reads only the first column, setor. A city and state pair not in cidade gives 0,
  // and then only the deletion of old tariffs below is done.
  const int32_t setor = FirstInteger(
      query,
      "SELECT setor, ddd_codigo, cid_area, cid_codigo, cid_capital FROM cidade WHERE uf_codigo='" +
          InQuotes(uf, '\'') + "' AND cid_descri='" + InQuotes(cidade, '\'') + "'");
  // This runs whatever the sector, so tariffs in force before that date go even when the city is
  // unknown.
  SetStatement(lookup, "DELETE FROM OPTARIFA WHERE OPT_VIGEN < '2011-12-31'");
  lookup.ExecSQL();

  if (setor > 0) {
    const std::string sector = std::to_string(setor);

    // Only the carriers of the sector stay enabled.
    std::vector<std::string> carriers;
    SetStatement(query,
                 "SELECT operadora FROM setorope WHERE setor=" + sector + " ORDER BY operadora");
    query.Open();
    while (!query.Eof()) {
      carriers.push_back(query.FieldByName("operadora")->AsString());
      query.Next();
    }
    query.Close();
    // Every carrier is disabled first; then only the sector's fixed-line carriers are enabled
    // again.
    SetStatement(lookup, "UPDATE operadora SET ope_habil=0 ");
    lookup.ExecSQL();
    for (const std::string& carrier : carriers) {
      SetStatement(lookup, "UPDATE operadora SET ope_habil=1 WHERE ope_codigo=\"" +
                               InQuotes(carrier, '"') + "\" AND ope_fixo=True");
      lookup.ExecSQL();
    }

    double t = kDefaultTaxRate;
    SetStatement(query, "SELECT * FROM uf WHERE uf_codigo=\"" + InQuotes(uf, '"') + "\"");
    query.Open();
    // The state's tax rate replaces the default only when uf has a row for the state.
    if (!query.Eof()) t = query.FieldByName("UF_IMPOSTOS")->AsFloat();
    query.Close();

    // The sector's fixed-line plans are the enabled ones.
    std::vector<std::string> plans =
        PlanEntries(query, "SELECT * FROM setplano WHERE setor=" + sector);
    // Every non-cellular plan is disabled first, so only the sector's plans end up enabled.
    SetStatement(lookup, "UPDATE planotar SET plt_habili=False WHERE plt_celular=False");
    lookup.ExecSQL();
    for (const std::string& entry : plans) {
      // The entry is OPERADORA-PLT_CODIGO, and a two-character carrier and three-character plan
      // are taken. For example, "01-123" gives ope "01" and plt "123".
      const std::string ope = Copy(entry, 1, 2);
      const std::string plt = Copy(entry, 4, 3);
      Application().ProcessMessages();
      SetStatement(lookup, "UPDATE planotar SET plt_habili=True WHERE plt_codigo = \"" +
                               InQuotes(plt, '"') + "\" AND ope_codigo=\"" + InQuotes(ope, '"') +
                               "\" AND plt_celular=False");
      lookup.ExecSQL();
      // The "c" tables are copied unchanged; the "s" tables have each price grossed up by the
      // state's tax rate.
      SincronizaTarifas("cicmstar", ope, plt, uf, false, 0);
      SincronizaTarifas("cicmstuf", ope, plt, uf, false, 0);
      SincronizaTarifas("sicmstar", ope, plt, uf, true, t);
      SincronizaTarifas("sicmstuf", ope, plt, uf, true, t);
    }

    SetStatement(query, "SELECT * FROM setoropc WHERE setor=" + sector);
    query.Open();
    while (!query.Eof()) {
      // These carriers are enabled by description, with no fixed-line condition.
      SetStatement(lookup, "UPDATE operadora SET ope_habil=1 WHERE ope_descri=\"" +
                               InQuotes(query.FieldByName("DESCRICAO")->AsString(), '"') + "\"");
      lookup.ExecSQL();
      query.Next();
    }
    query.Close();

    // The further plans of the sector keep their enabling; only their
    // tariffs are brought in.
    plans = PlanEntries(query, "SELECT * FROM setplanc WHERE setor=" + sector);
    for (const std::string& entry : plans) {
      const std::string ope = Copy(entry, 1, 2);
      const std::string plt = Copy(entry, 4, 3);
      Application().ProcessMessages();
      SincronizaTarifas("cicmstar", ope, plt, uf, false, 0);
      SincronizaTarifas("sicmstar", ope, plt, uf, true, t);
      SincronizaTarifas("cicmstuf", ope, plt, uf, false, 0);
      SincronizaTarifas("sicmstuf", ope, plt, uf, true, t);
    }

    // This must come after the plans are enabled, since a destination is registered only for a
    // plan with plt_habili=True.
    RegistraDestinosInternacionais(uf);
  }
  FichaDados->Commit(true);
}

// Each row of the tariff table for the plan, and for the per-state tables also the state or "**",
// is written into optarifa. An existing row with the same plan and opt_sequen is updated;
// otherwise a new row is inserted.
void TForm1::SincronizaTarifas(const std::string& table, const std::string& ope,
                               const std::string& plt, const std::string& uf, bool gross_up,
                               double t) {
  // The per-state tables name their state in opt_uf, "**" for every state.
  const bool per_state = table == "cicmstuf" || table == "sicmstuf";
  TFichaQuery& query = *DBIQuery;
  TFichaQuery& lookup = *DBIQuery2;
  const std::string plan =
      "ope_codigo=\"" + InQuotes(ope, '"') + "\" AND plt_codigo=\"" + InQuotes(plt, '"') + "\"";
  // Rows are read in sequence order. A state row and a "**" row with the same sequence both land
  // on one optarifa row, and the one read later overwrites the other.
  SetStatement(query,
               "SELECT * FROM " + table + " WHERE " + plan +
                   (per_state ? " AND (opt_uf = \"" + InQuotes(uf, '"') + "\" OR opt_uf = \"**\")"
                              : std::string()) +
                   " ORDER BY opt_sequen");
  query.Open();
  while (!query.Eof()) {
    const std::string seq = NumberOrNull(query.FieldByName("OPT_SEQUEN")->AsString().substr(0, 10));
    const std::string raw = query.FieldByName("OPT_DADOS")->AsString();
    const std::string dados =
        gross_up ? AplicaImpostos(query.FieldByName("OPT_CONTRO")->AsBoolean(), raw, t) : raw;
    const std::string contro = NumberOrNull(query.FieldByName("OPT_CONTRO")->AsString());
    const std::string descri = InQuotes(query.FieldByName("OPT_DESCRI")->AsString(), '"');
    const std::string tipo = NumberOrNull(query.FieldByName("OPT_TIPO")->AsString());
    const std::string vigen =
        InQuotes(FormatDateTime("yyyy-mm-dd", query.FieldByName("OPT_VIGEN")->AsDateTime()), '"');

    // HasRow closes lookup before the UPDATE or INSERT is set on the same object.
    const bool exists =
        HasRow(lookup, "SELECT * FROM optarifa WHERE " + plan + " AND opt_sequen=" + seq);
    if (exists) {
      SetStatement(lookup, "UPDATE optarifa SET opt_descri=\"" + descri + "\", opt_dados=\"" +
                               InQuotes(dados, '"') + "\", opt_tipo=" + tipo +
                               ", opt_contro=" + contro + ", opt_vigen=\"" + vigen + "\" WHERE " +
                               plan + " AND opt_sequen=" + seq);
    } else {
      SetStatement(lookup,
                   "INSERT INTO optarifa "
                   "(ope_codigo,plt_codigo,opt_contro,opt_sequen,opt_descri,opt_dados,opt_tipo,"
                   "opt_vigen) VALUES ('" +
                       InQuotes(ope, '\'') + "','" + InQuotes(plt, '\'') + "'," + contro + "," +
                       seq + ",\"" + descri + "\",\"" + InQuotes(dados, '"') + "\"," + tipo +
                       ",\"" + vigen + "\")");
    }
    // One tariff row that cannot be written does not stop the others.
    try {
      lookup.ExecSQL();
    } catch (const std::exception&) {
    }
    query.Next();
  }
  query.Close();
}

// For each destination listed for the state whose plan is enabled, the country and the prefix are
// found or created, and the group for country, carrier, plan and type is then updated or inserted.
void TForm1::RegistraDestinosInternacionais(const std::string& uf) {
  TFichaQuery& query = *DBIQuery;
  TFichaQuery& lookup = *DBIQuery2;
  SetStatement(query, "SELECT * FROM paisreg WHERE reg_estado=\"" + InQuotes(uf, '"') + "\"");
  query.Open();
  while (!query.Eof()) {
    const std::string operadora = InQuotes(query.FieldByName("REG_OPERADORA")->AsString(), '"');
    const std::string plano = InQuotes(query.FieldByName("REG_PLANO")->AsString(), '"');
    const std::string pais_desc = InQuotes(query.FieldByName("REG_PAISDESC")->AsString(), '"');
    const std::string prefixo = InQuotes(query.FieldByName("REG_PREFIXO")->AsString(), '"');
    const std::string grupo = InQuotes(query.FieldByName("REG_GRUPO")->AsString(), '"');
    const std::string tipo = NumberOrNull(query.FieldByName("REG_TIPO")->AsString());

    // Destinations of a plan the installation does not use are left out.
    if (!HasRow(lookup, "SELECT ope_codigo FROM planotar WHERE ope_codigo=\"" + operadora +
                            "\" AND plt_codigo=\"" + plano + "\" AND plt_habili=True")) {
      // The row has to be advanced before continue, or the loop would read the same row again.
      query.Next();
      continue;
    }

    int32_t pais =
        FirstInteger(lookup, "SELECT pai_codigo FROM pais WHERE pai_descri=\"" + pais_desc + "\"");
    // A code of 0 counts as no country. A new code is the current maximum plus one, e.g. 57 gives
    // 58. A new country gets a blank group and a fixed continent text.
    if (pais == 0) {
      pais = FirstInteger(lookup, "SELECT MAX (pai_codigo) FROM pais") + 1;
      SetStatement(lookup,
                   "INSERT INTO pais (pai_codigo,pai_descri,pai_grupo,pai_info,pai_cont) VALUES (" +
                       std::to_string(pais) + ",\"" + pais_desc + "\",\" \",\"" +
                       InQuotes(query.FieldByName("REG_INFO")->AsString(), '"') + "\",\"AM SUL\")");
      lookup.ExecSQL();
    }

    int32_t pi = FirstInteger(
        lookup, "SELECT pi_codigo FROM prefixoint WHERE pi_prefixo=\"" + prefixo + "\"");
    // The new prefix is tied to the country code found or created just above.
    if (pi == 0) {
      pi = FirstInteger(lookup, "SELECT MAX (pi_codigo) FROM prefixoint") + 1;
      SetStatement(lookup,
                   "INSERT INTO prefixoint (pi_codigo,pi_prefixo,pai_codigo,pi_subpref) VALUES (" +
                       std::to_string(pi) + ",\"" + prefixo + "\"," + std::to_string(pais) +
                       ",False)");
      lookup.ExecSQL();
    }

    int32_t gr = FirstInteger(
        lookup, "SELECT gr_codigo FROM grupoint WHERE pai_codigo=" + std::to_string(pais) +
                    " AND ope_codigo=\"" + operadora + "\" AND plt_codigo=\"" + plano +
                    "\" AND gr_tipo=" + tipo);
    if (gr != 0) {
      SetStatement(lookup, "UPDATE grupoint SET gr_ngrupo=\"" + grupo +
                               "\" WHERE gr_codigo=" + std::to_string(gr));
    } else {
      gr = FirstInteger(lookup, "SELECT MAX (gr_codigo) FROM grupoint") + 1;
      SetStatement(lookup,
                   "INSERT INTO grupoint "
                   "(gr_codigo,pai_codigo,plt_codigo,ope_codigo,gr_ngrupo,gr_tipo) VALUES (" +
                       std::to_string(gr) + "," + std::to_string(pais) + ",\"" + plano + "\",\"" +
                       operadora + "\",\"" + grupo + "\"," + tipo + ")");
    }
    // This single call runs whichever statement was set, the group UPDATE or the INSERT.
    lookup.ExecSQL();
    query.Next();
  }
  query.Close();
}

}  // namespace ficha
