// The structure check of the first run after an installation: every table
// of the data directory whose collation is a locale's is rewritten with its
// own fields, indexes and rows in byte order (language 0).
#include <string>

#include "app/Application.h"
#include "app/DirectoryListing.h"
#include "app/Unit1.h"

namespace ficha {
void TForm1::RestruturaBaseDados() {
  Memo1->Add("Verificando estruturas...");
  const std::string data = DirPrograma + "DADOS";
  for (const std::string& name : ListFiles(data + "\\*.DAT")) {
    if (!IsOtherProgramsDataFile(name)) VerificaTabela(name);
  }
  // The rewrites keep the old data and index files; the old blob files
  // stay as well.
  for (const char* backups : {"\\*.DBK", "\\*.IBK"}) {
    for (const std::string& name : ListFiles(data + backups)) DeleteFile(data + "\\" + name);
  }
}

void TForm1::VerificaTabela(const std::string& file_name) {
  Memo1->Add("Verificando: " + file_name);
  Application().ProcessMessages();
  TFichaTable& table = *SourceTable;
  table.SetSessionName("");
  table.SetDatabaseName(DirPrograma + "DADOS");
  table.SetTableName(file_name);
  table.SetExclusive(false);
  table.Open();
  const int user_major = table.UserMajorVersion();
  const int user_minor = table.UserMinorVersion();
  const std::string description = table.Description();
  const bool encrypted = table.Encrypted();
  const std::string password = table.Password();
  const uint16_t sort_id = table.SortID();
  const int blob_block_size = table.BlobBlockSize();
  const int32_t last_autoinc = table.LastAutoIncValue();
  const std::string text_index_fields = table.TextIndexFields();
  const std::string space_chars = table.TextIndexSpaceChars();
  const std::string include_chars = table.TextIndexIncludeChars();
  table.Close();

  if (table.LanguageID() != 0) {
    table.LoadRestructureDefs();
    table.RestructureTable(0, sort_id, 0, include_chars, space_chars, {}, text_index_fields,
                           last_autoinc, blob_block_size, description, password, encrypted,
                           user_minor, user_major);
  }
}

}  // namespace ficha
