// Insertion of the ninth digit for one area code: the nine-digit form of
// every mobile prefix (the eight-digit one stays, marked "CX", until the
// removal after the end date), a nine-digit copy of every mobile number of
// the phone book with a backup line for its old entry, and status 1.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/PhoneBookBackup.h"
#include "app/StatementText.h"
#include "app/Unit1.h"

namespace ficha {
namespace {

// The radio (NEXTEL) prefixes of area 11 keep eight digits.
const std::vector<std::string> kRadioPrefixes11 = {"01170", "01177", "01178", "01179"};
// Mobile number ranges, the digits after the area code.
const std::vector<std::string> kMobileRanges11 = {"6", "71", "72",  "73",  "74",  "75", "76",
                                                  "8", "9",  "520", "521", "522", "54", "57"};
const std::vector<std::string> kMobileRanges = {"7", "8", "9"};
// City code of the new prefixes of area 11.
constexpr char kCity11[] = "16832";

// "0" + area code: three characters, the digit 9 goes after them.
constexpr size_t kNinePosition = 3;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithAny(std::string_view text, const std::vector<std::string>& prefixes,
                   std::string_view before = {}) {
  for (const std::string& p : prefixes) {
    if (StartsWith(text, before) && StartsWith(text.substr(before.size()), p)) return true;
  }
  return false;
}

size_t CountDigits(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += c >= '0' && c <= '9';
  return n;
}

std::string InsertPrefixText(const std::string& prefix, std::string_view city) {
  return "INSERT INTO \"PREFIXO\" VALUES (" + Quoted(prefix, '"') + ", \"C\", " +
         std::string(city) + ", Null , Null) NOAUTOINC";
}

std::string DeletePrefixText(const std::string& prefix) {
  return "DELETE FROM \"PREFIXO\" WHERE PRE_PREFIX=" + Quoted(prefix, '\'');
}

}  // namespace

void TForm1::VerificaInsercao9SP11() {
  IniciaTransacao();
  ExecutaSQL(
      "UPDATE PREFIXO SET pre_tipo = \"C\",CID_CODIGO=16832 WHERE pre_prefix like \"0116%\"");
  ConfirmaTransacao();

  std::vector<std::string> prefixes;
  for (std::string& p : ColetaPrefixosCelulares("11")) {
    if (!StartsWithAny(p, kRadioPrefixes11)) prefixes.push_back(std::move(p));
  }
  InsereDigito9Prefixos(prefixes, kCity11);

  // The radio prefixes become standard mobile rows of PREFIXO and PREFGEN;
  // the short generic prefixes become fixed.
  IniciaTransacao();
  for (const std::string& r : kRadioPrefixes11) ExecutaSQL(DeletePrefixText(r));
  for (const std::string& r : kRadioPrefixes11) ExecutaSQL(InsertPrefixText(r, kCity11));
  for (const char* s : {"0116", "0117", "0118"}) {
    ExecutaSQL("UPDATE \"PREFGEN\" SET PFG_TIPO=\"F\",OPE_CODIGO=\"\" WHERE PFG_PREF=" +
               Quoted(s, '"'));
  }
  for (const std::string& r : kRadioPrefixes11) {
    ExecutaSQL("DELETE FROM \"PREFGEN\" WHERE PFG_PREF=" + Quoted(r, '\''));
  }
  for (const std::string& r : kRadioPrefixes11) {
    ExecutaSQL("INSERT INTO \"PREFGEN\" VALUES (1 ," + Quoted(r, '"') +
               " ,\"C\" ,\"011\" ,\"011\" ,\"SP\" , Null , 31)");
  }
  ConfirmaTransacao();

  InsereDigito9Agenda("11", kMobileRanges11);
}

void TForm1::VerificaInsercao9(const std::string& ddd) {
  InsereDigito9Prefixos(ColetaPrefixosCelulares(ddd), "0");

  IniciaTransacao();
  for (const char* digit : {"6", "7", "8"}) {
    ExecutaSQL("UPDATE \"PREFGEN\" SET PFG_TIPO=\"F\",OPE_CODIGO=\"\" WHERE PFG_PREF=" +
               Quoted("0" + ddd + digit, '"'));
  }
  ConfirmaTransacao();

  InsereDigito9Agenda(ddd, kMobileRanges);
}

std::vector<std::string> TForm1::ColetaPrefixosCelulares(const std::string& ddd) {
  std::vector<std::string> prefixes;
  AbreSQL("SELECT * FROM PREFIXO WHERE pre_prefix like " + Quoted("0" + ddd + "%", '"') +
          " and pre_tipo <> \"F\"");
  while (!Query1->Eof()) {
    prefixes.push_back(Query1->FieldByName("pre_prefix")->AsString());
    Query1->Next();
  }
  Query1->Close();
  return prefixes;
}

void TForm1::InsereDigito9Prefixos(const std::vector<std::string>& prefixes,
                                   std::string_view city) {
  const std::set<std::string> collected(prefixes.begin(), prefixes.end());
  if (!prefixes.empty() && prefixes.front().size() >= 3) {
    ProgressoInicia("DDD " + prefixes.front().substr(1, 2) + ": prefixos",
                    static_cast<int64_t>(prefixes.size()));
  }
  IniciaTransacao();
  int64_t done = 0;
  for (const std::string& p : prefixes) {
    ProgressoAvanca(done++);
    // The nine-digit form that an earlier, interrupted run made of a prefix
    // collected here too: it has its form already.
    if (p.size() > kNinePosition && p[kNinePosition] == '9' &&
        collected.count(p.substr(0, kNinePosition) + p.substr(kNinePosition + 1)) != 0) {
      continue;
    }
    Protegido([&] {
      const std::string n = WithNine(p, kNinePosition);
      ExecutaSQL(DeletePrefixText(n));
      ExecutaSQL(InsertPrefixText(n, city));
    });
    Protegido([&] {
      ExecutaSQL("UPDATE \"PREFIXO\" SET pre_tipo=\"CX\" where pre_prefix=" + Quoted(p, '"'));
    });
  }
  ConfirmaTransacao();
}

void TForm1::InsereDigito9Agenda(const std::string& ddd, const std::vector<std::string>& ranges) {
  const std::string area = "0" + ddd;
  const bool local = DDDLocal == area;

  // The mobile numbers still in eight-digit form.
  std::vector<TPhoneBookEntry> entries;
  if (!local) {
    AbreSQL("SELECT * FROM \"TELEFONE\" WHERE TLF_NUMERO like " + Quoted(area + "%", '"'));
  } else {
    AbreSQL("SELECT * FROM \"TELEFONE\" WHERE TLF_NUMERO not like \"0%\"");
  }
  while (!Query1->Eof()) {
    TPhoneBookEntry e;
    e.numero = Query1->FieldByName("TLF_NUMERO")->AsString();
    const std::string_view t = Trim(e.numero);
    const std::string_view before = local ? std::string_view() : std::string_view(area);
    if (StartsWithAny(t, ranges, before) && CountDigits(t.substr(before.size())) < 9) {
      e.codigo = Query1->FieldByName("TLF_CODIGO")->AsString();
      e.contato = Query1->FieldByName("AGE_CODIGO")->AsString();
      e.tipo = Query1->FieldByName("TLF_TIPO")->AsString();
      e.pref = Query1->FieldByName("TLF_PREF")->AsString();
      entries.push_back(std::move(e));
    }
    Query1->Next();
  }
  Query1->Close();

  // The copies, and the status with them. The backup lists the entries
  // that have their copy; it is complete on the device before the status
  // commits, so status 1 always comes with its backup.
  std::vector<std::string> lines;
  ProgressoInicia("DDD " + ddd + ": telefones", static_cast<int64_t>(entries.size()));
  IniciaTransacao();
  int64_t done = 0;
  for (const TPhoneBookEntry& e : entries) {
    ProgressoAvanca(done++);
    const std::string numero(TrimLeft(e.numero));
    const std::string contato(TrimLeft(e.contato));
    const std::string n = local ? "9" + numero : WithNine(numero, kNinePosition);
    bool copied = false;
    Protegido([&] {
      // Only an earlier copy of this contact goes: another contact with the
      // same number keeps its own.
      ExecutaSQL("DELETE FROM \"TELEFONE\" WHERE TLF_NUMERO=" + Quoted(n, '\'') +
                 (contato.empty() ? " AND AGE_CODIGO IS NULL"
                                  : " AND AGE_CODIGO=" + NumberOrNull(contato)));
      ExecutaSQL("INSERT INTO \"TELEFONE\" VALUES (1," + NumberOrNull(contato) + "," +
                 Quoted(n, '"') + "," + Quoted(TrimLeft(e.tipo), '"') + "," +
                 NumberOrNull(TrimLeft(e.pref)) + ")");
      copied = true;
    });
    if (copied) lines.push_back(BackupLine(e));
  }
  Protegido(
      [&] { ExecutaSQL("UPDATE DIGITO9 SET DIG_STATUS=1 WHERE DIG_DDD=" + Quoted(ddd, '\'')); });
  WriteBackupFile(BackupFileName(ddd), lines);
  ConfirmaTransacao();
}

}  // namespace ficha
