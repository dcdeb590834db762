/*
 * Writes, reads and deletes the phone-book backup files. WriteBackupFile joins the lines with CR
 * LF, writes them to a ".TMP" file beside the target through WriteFlushed, renames it over the
 * target, and then flushes the directory. The name therefore holds either the old content or the
 * complete new content. ReadBackupFile splits the bytes back on any of the three line ends, and
 * DeleteBackupFile unlinks the file. All three map the name through ResolveOsPath first and raise
 * Exception on failure.
 */
#include "app/PhoneBookBackup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/Unit1.h"
#include "common/EngineError.h"
#include "lib/file/OsPath.h"

namespace ficha {
namespace {

// Loops because write may store fewer bytes than asked; any error ends the loop with false.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The complete file under the temporary name, flushed; false on failure
// (the temporary file is then gone).
bool WriteFlushed(const std::string& path, const std::string& data) {
  // O_TRUNC empties a temporary left by an earlier failed run; the 0666 mode is further narrowed
  // by the process umask.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, data) && fsync(fd) == 0;
  // close is checked too, since some write errors are reported only there; the partial temporary
  // is removed in either case.
  if (close(fd) != 0 || !ok) {
    unlink(path.c_str());
    return false;
  }
  return true;
}

// Makes the rename itself durable.
void FlushDirectory(const std::string& path) {
  // The directory part of the path: "AGENDA911.CSV" gives ".", "/x.CSV" gives "/", and
  // "/p/DADOS/x.CSV" gives "/p/DADOS". Failures are ignored, because the rename has already
  // happened.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string BackupLine(const TPhoneBookEntry& entry) {
  return entry.codigo + ";" + entry.contato + ";" + entry.numero + ";" + entry.tipo + ";" +
         entry.pref;
}

std::string BackupFileName(const std::string& ddd) {
  return DirPrograma + "DADOS\\AGENDA9" + ddd + ".CSV";
}

void WriteBackupFile(const std::string& file_name, const std::vector<std::string>& lines) {
  std::string data;
  // An empty list gives an empty file.
  for (const std::string& line : lines) data += line + "\r\n";
  const std::string path = ResolveOsPath(file_name);
  const std::string temporary = path + ".TMP";
  if (!WriteFlushed(temporary, data) || std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Covers a failed rename, after which WriteFlushed has left its temporary file in place.
    unlink(temporary.c_str());
    throw Exception(MessageText().Append("Cannot create file ").AppendUtf8(path));
  }
  FlushDirectory(path);
}

std::vector<std::string> ReadBackupFile(const std::string& file_name) {
  const std::string path = ResolveOsPath(file_name);
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw Exception(MessageText().Append("Cannot open file ").AppendUtf8(path));
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Exception(MessageText().Append("Cannot open file ").AppendUtf8(path));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    const size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(data.substr(start));
      break;
    }
    lines.push_back(data.substr(start, end - start));
    // For example, "a\r\nb\rc\n" gives "a", "b", "c", and "a\n\nb" keeps the empty middle line.
    const bool crlf = data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n';
    start = end + (crlf ? 2 : 1);
  }
  return lines;
}

void DeleteBackupFile(const std::string& file_name) {
  const std::string path = ResolveOsPath(file_name);
  // This also raises when the file does not exist.
  if (unlink(path.c_str()) != 0) {
    throw Exception(MessageText().Append("Cannot delete file ").AppendUtf8(path));
  }
}

}  // namespace ficha
