// The schedule as the status report lists it (by start date, then area
// code), for comparing a run's report with the expected one.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ficha {

struct ScheduleGroup {
  const char* start;  // dd/mm/yyyy as the report shows it
  std::vector<std::string> ddds;
};

inline const std::vector<ScheduleGroup>& ReportOrder() {
  static const std::vector<ScheduleGroup> groups = {
      {"29/07/2012", {"11"}},
      {"01/08/2013",
       {"12", "13", "14", "15", "16", "17", "18", "19", "21", "22", "24", "27", "28"}},
      {"02/11/2014", {"91", "92", "93", "94", "95", "96", "97", "98", "99"}},
      {"31/05/2015", {"81", "82", "83", "84", "85", "86", "87", "88", "89"}},
      {"11/10/2015",
       {"31", "32", "33", "34", "35", "37", "38", "71", "73", "74", "75", "77", "79"}},
      {"29/05/2016", {"61", "62", "63", "64", "65", "66", "67", "68", "69"}},
      {"06/11/2016",
       {"41", "42", "43", "44", "45", "46", "47", "48", "49", "51", "53", "54", "55"}},
  };
  return groups;
}

// The report's lines (UTF-8, as the terminal shows them) for the whole
// schedule, every area code at status 0 unless status names it.
inline std::string ExpectedReport(const std::map<std::string, int>& status = {}) {
  std::string text =
      "\n\nData        DDD  Situa\u00e7\u00e3o\n----------------------------------\n";
  for (const ScheduleGroup& g : ReportOrder()) {
    for (const std::string& ddd : g.ddds) {
      auto it = status.find(ddd);
      const int s = it == status.end() ? 0 : it->second;
      text += std::string(g.start) + "  " + ddd + "   " +
              (s == 1   ? "D\u00edgito 9 ok"
               : s == 2 ? "Finalizado"
                        : "A realizar") +
              "\n";
    }
  }
  return text;
}

// The log's first lines up to the connection.
inline const std::string kConnectedLog =
    "Este programa insere o d\u00edgito 9 nos n\u00fameros de celulares da agenda e \n"
    "nos prefixos celulares do cadastro de prefixos\n"
    "\n"
    "Conectando banco de dados\n"
    "Banco de dados conectado\n";

inline std::string InsertionLine(const std::string& ddd) {
  return "Kolbar5: Verificando inser\u00e7\u00e3o d\u00edgito 9 em DDD " + ddd + "\n";
}

inline std::string ReminderLines(const std::string& date) {
  return "\nPara remover prefixos celulares de 8 d\u00edgitos, execute este programa novamente "
         "ap\u00f3s: " +
         date + "\n";
}

// The end of a run that completed: its last line, then the check of the
// four tables it changed.
inline const std::string kDoneLog =
    "Conclu\u00eddo\n"
    "\n"
    "Verifica\u00e7\u00e3o das tabelas alteradas\n"
    "Verifica\u00e7\u00e3o conclu\u00edda: 4 tabelas \u00edntegras\n";

}  // namespace ficha
