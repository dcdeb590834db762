// Removal of the eight-digit forms after an area code's end date: the
// prefixes the insertion marked "CX", and the old phone-book entries that
// the backup file lists (their nine-digit copies stay). Status 2 and the
// backup file's deletion come with the phone-book part.
#include <string>
#include <string_view>
#include <vector>

#include "app/PhoneBookBackup.h"
#include "app/StatementText.h"
#include "app/Unit1.h"
#include "common/EngineError.h"
#include "lib/file/OsPath.h"

namespace ficha {
namespace {

bool IsDecimalInteger(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void TForm1::VerificaRemocao8SP11() {
  RemoveDigito8("11",
                "DELETE FROM \"PREFIXO\" WHERE pre_prefix like \"011%\" and pre_tipo = \"CX\"");
}

void TForm1::VerificaRemocao8(const std::string& ddd) {
  RemoveDigito8(ddd, "DELETE FROM \"PREFIXO\" WHERE pre_prefix like " +
                         Quoted("0" + ddd + "%", '"') + " and pre_tipo = \"CX\"");
}

void TForm1::RemoveDigito8(const std::string& ddd, const std::string& delete_prefixes) {
  Protegido([&] {
    IniciaTransacao();
    ExecutaSQL(delete_prefixes);
    ConfirmaTransacao();
  });

  // Without its backup the area code keeps status 1: the old entries are
  // not known.
  const std::string backup = BackupFileName(ddd);
  if (!OsFileExists(backup)) return;
  Protegido([&] {
    const std::vector<std::string> lines = ReadBackupFile(backup);
    ProgressoInicia("DDD " + ddd + ": remo\xE7\xE3o de telefones",
                    static_cast<int64_t>(lines.size()));
    IniciaTransacao();
    int64_t done = 0;
    for (const std::string& line : lines) {
      ProgressoAvanca(done++);
      // The entry number goes into the text unquoted: anything but a number
      // is a damaged line, and the file stays for a later run.
      const std::string_view code = TrimLeft(std::string_view(line).substr(0, line.find(';')));
      if (!IsDecimalInteger(code)) {
        throw Exception("Invalid entry number in " + backup + ": '" + std::string(code) + "'");
      }
      ExecutaSQL("DELETE FROM TELEFONE WHERE TLF_CODIGO=" + std::string(code));
    }
    ExecutaSQL("UPDATE DIGITO9 SET DIG_STATUS=2 WHERE DIG_DDD=" + Quoted(ddd, '\''));
    ConfirmaTransacao();
    DeleteBackupFile(backup);
  });
}

}  // namespace ficha
