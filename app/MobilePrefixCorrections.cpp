// Two corrections of PREFIXO: every mobile prefix of an area code gets the
// city code of the area's reference city, and the radio (NEXTEL) prefixes
// are rewritten as standard mobile rows on every run.
#include <string>

#include "app/StatementText.h"
#include "app/Unit1.h"

namespace ficha {
namespace {

struct TAreaCity {
  const char* ddd;
  int32_t city;
};

// Searched in this order; at most one entry per area code.
constexpr TAreaCity kAreaCities[] = {
    {"11", 16832}, {"12", 16776}, {"13", 16560}, {"14", 12561}, {"15", 17066}, {"16", 16157},
    {"17", 16768}, {"18", 16011}, {"19", 12943}, {"21", 16186}, {"22", 12985}, {"24", 15745},
    {"27", 17511}, {"28", 12851}, {"31", 12587}, {"32", 14618}, {"33", 13946}, {"34", 17334},
    {"35", 15968}, {"37", 13568}, {"38", 15149}, {"41", 13502}, {"42", 15890}, {"43", 14778},
    {"44", 14950}, {"45", 13156}, {"46", 15627}, {"47", 14593}, {"48", 13805}, {"49", 14661},
    {"51", 15927}, {"53", 15713}, {"54", 13200}, {"55", 16409}, {"61", 12749}, {"62", 13920},
    {"63", 15513}, {"64", 16224}, {"65", 13485}, {"66", 16253}, {"67", 12965}, {"68", 16171},
    {"69", 15956}, {"71", 16311}, {"73", 14285}, {"74", 14610}, {"75", 13752}, {"77", 17513},
    {"79", 12294}, {"81", 16089}, {"82", 14824}, {"83", 14583}, {"84", 15223}, {"85", 13824},
    {"86", 17186}, {"87", 15743}, {"88", 14611}, {"89", 15754}, {"91", 12576}, {"92", 14870},
    {"93", 16503}, {"94", 14896}, {"95", 12639}, {"96", 14816}, {"97", 13281}, {"98", 16790},
    {"99", 14176},
};

// "0", the area code and the first two digits of the radio numbers.
constexpr const char* kNextelPrefixes[] = {
    "01170", "01177", "01178", "01179", "01278", "01378", "01478", "01578", "01678",
    "01778", "01878", "01978", "02177", "02178", "02278", "02478", "02778", "03178",
    "03478", "03778", "04178", "04278", "04378", "04478", "04778", "04878", "05178",
    "05478", "06178", "06278", "07178", "07378", "07578", "08178",
};

}  // namespace

void TForm1::AjustaCodCidadePrefixosCelulares(const std::string& ddd) {
  for (const TAreaCity& entry : kAreaCities) {
    if (ddd != entry.ddd) continue;
    IniciaTransacao();
    ExecutaSQL("UPDATE PREFIXO SET CID_CODIGO=" + std::to_string(entry.city) +
               " WHERE PRE_TIPO LIKE 'C%' AND PRE_PREFIX LIKE " + Quoted("0" + ddd + "%", '\''));
    ConfirmaTransacao();
  }
}

void TForm1::InserePrefixosNEXTEL() {
  for (const std::string p : kNextelPrefixes) {
    // Delete and insert commit together: a failed insert keeps the old row.
    Protegido([&] {
      IniciaTransacao();
      ExecutaSQL("DELETE FROM PREFIXO WHERE PRE_PREFIX=" + Quoted(p, '\''));
      ExecutaSQL(
          "INSERT INTO PREFIXO (PRE_PREFIX, PRE_TIPO, CID_CODIGO, PRE_DEGRAU, OPE_CODIGO) "
          "VALUES (" +
          Quoted(p, '\'') + ", 'C', 100" + p.substr(1, 2) + ",'','')");
      ConfirmaTransacao();
    });
  }
}

}  // namespace ficha
