// The SQL scripts an installation leaves in the program directory: each is
// run once, one statement per line, and deleted.
#include <string>

#include "app/Application.h"
#include "app/DirectoryListing.h"
#include "app/StatementText.h"
#include "app/Unit1.h"
#include "components/dataset/Strings.h"

namespace ficha {

void TForm1::VerificaScripts() {
  for (const std::string& name : ListFiles(DirPrograma + "\\*.SQL")) {
    const std::string path = DirPrograma + "\\" + name;
    ExecutaScript(path);
    DeleteFile(path);
  }
}

void TForm1::ExecutaScript(const std::string& path) {
  TStrings lines;
  lines.SetText(ReadTextFile(path));
  FichaDados->StartTransaction();
  for (const std::string& line : lines.Lines()) {
    if (Trim(line).empty()) continue;
    SetStatement(*DBIQuery, line);
    // A statement that fails is left out; the rest of the script still
    // runs.
    try {
      DBIQuery->ExecSQL();
      Application().ProcessMessages();
    } catch (const std::exception&) {
    }
  }
  FichaDados->Commit(true);
}

}  // namespace ficha
