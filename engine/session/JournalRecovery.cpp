#include "engine/session/JournalRecovery.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/session/LockRegions.h"
#include "engine/session/RollbackJournal.h"
#include "lib/file/DiskEvents.h"
#include "lib/file/FileHandler.h"
#include "lib/file/FileList.h"
#include "lib/file/OsPath.h"
#include "lib/file/PhysicalFile.h"

namespace ficha {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(3);

std::string DirectoryOf(const std::string& os_path) {
  const size_t cut = os_path.find_last_of('/');
  return cut == std::string::npos ? std::string() : os_path.substr(0, cut + 1);
}

// The write locks of the tables of one transaction, taken on handlers of
// their own; everything is released (and closed) when the object goes.
class TLockedTables {
 public:
  TLockedTables() = default;
  TLockedTables(const TLockedTables&) = delete;
  TLockedTables& operator=(const TLockedTables&) = delete;
  ~TLockedTables() {
    for (auto& table : tables_) {
      for (auto& [file, offset, length] : table.locks) file->UnlockRegion(offset, length);
      for (auto& file : table.files) file->CloseFile();
    }
  }

  // Opens the table's files and tries its write locks once (none when
  // exclusive). False, with nothing of it kept, when a lock or an open is
  // refused.
  bool TryLock(const std::string& data_os_path, bool exclusive) {
    Table table;
    try {
      TFileHandler* data = Open(table, data_os_path, exclusive, true);
      if (!exclusive && !Lock(table, *data, kTransactionByte, 1)) return Release(table);
      const std::string stem = data_os_path.substr(0, data_os_path.size() - 4);
      for (const char* ext : {".IDX", ".BLB"}) {
        TFileHandler* file = Open(table, stem + ext, exclusive, false);
        if (file != nullptr && !exclusive &&
            !Lock(table, *file, kWriteRangeStart, kWriteRangeLength)) {
          return Release(table);
        }
      }
    } catch (const EFichaEngineError&) {
      return Release(table);
    }
    tables_.push_back(std::move(table));
    return true;
  }

  // The open handler of the file of that name (as on disk), or nullptr.
  TFileHandler* FileNamed(const std::string& name) {
    for (auto& table : tables_) {
      for (auto& file : table.files) {
        if (TFileList::SameName(BaseName(ResolveOsPath(file->Name())), name)) {
          return file.get();
        }
      }
    }
    return nullptr;
  }

  void FlushAll() {
    for (auto& table : tables_) {
      for (auto& file : table.files) {
        if (file->HasUnsyncedWrites()) file->FlushData();
      }
    }
  }

 private:
  struct HeldRange {
    TFileHandler* file;
    int64_t offset;
    int64_t length;
  };
  struct Table {
    std::vector<std::unique_ptr<TFileHandler>> files;
    std::vector<HeldRange> locks;
  };

  static TFileHandler* Open(Table& table, const std::string& path, bool exclusive, bool required) {
    const std::string resolved = ResolveOsPath(path);
    if (!required && !OsPathIsFile(resolved)) return nullptr;
    auto file = std::make_unique<TFileHandler>();
    file->SetName(resolved);
    file->SetExclusive(exclusive);
    file->OpenFile();
    table.files.push_back(std::move(file));
    return table.files.back().get();
  }

  static bool Lock(Table& table, TFileHandler& file, int64_t offset, int64_t length) {
    if (!file.LockRegion(offset, length)) return false;
    table.locks.push_back({&file, offset, length});
    return true;
  }

  static bool Release(Table& table) {
    for (auto& [file, offset, length] : table.locks) file->UnlockRegion(offset, length);
    for (auto& file : table.files) file->CloseFile();
    return false;
  }

  std::vector<Table> tables_;
};

void RemoveJournalName(const std::string& os_path) {
  if (!OsPathIsFile(os_path)) return;
  if (int r = TPhysicalFile::DeleteOnDisk(os_path); r < 0) RaiseEngineError(-r, os_path);
}

// Whether the first name of a journal still holds transaction id. This
// table's locks prove that transaction's writer dead, so a first name that
// another program holds open belongs to a later transaction.
bool SamePrimary(const std::string& primary_os_path, uint64_t id) {
  if (!OsPathIsFile(primary_os_path)) return false;
  try {
    return ReadJournal(primary_os_path, true).id == id;
  } catch (const EFichaEngineError&) {
    return false;
  }
}

}  // namespace

bool JournalPresent(const std::string& journal_os_path) { return OsPathIsFile(journal_os_path); }

bool RecoverJournal(const std::string& data_os_path, bool exclusive, int attempts) {
  const std::string journal = JournalPathFor(data_os_path);
  const std::string directory = DirectoryOf(journal);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kRetryPause);
    if (!JournalPresent(journal)) return false;
    TLockedTables locked;
    if (!locked.TryLock(data_os_path, exclusive)) continue;
    // Under the table's locks no live writer is left that could be writing
    // the journal: what is there now is all there will be.
    if (!JournalPresent(journal)) return false;
    const TJournalImage image = ReadJournal(journal, false);
    bool stale = !image.valid;
    if (!stale && image.primary != std::string(BaseName(journal))) {
      stale = !SamePrimary(directory + image.primary, image.id);
    }
    if (stale) {
      RemoveJournalName(journal);
      return false;
    }
    bool all = true;
    for (const std::string& table : image.tables) {
      const std::string path = directory + table;
      if (path == data_os_path) continue;
      if (!locked.TryLock(path, false)) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    ApplyJournal(image, [&](const std::string& name) { return locked.FileNamed(name); });
    locked.FlushAll();
    RemoveJournalName(directory + image.primary);
    for (const std::string& table : image.tables)
      RemoveJournalName(JournalPathFor(directory + table));
    if (int r = SyncDirectoryOf(journal); r < 0) RaiseEngineError(-r, journal);
    return true;
  }
  RaiseEngineError(FICHA_LOCKTIMEOUT, std::string(BaseName(data_os_path)));
}

bool JournalIsHot(const std::string& data_os_path) {
  const std::string journal = JournalPathFor(data_os_path);
  if (!JournalPresent(journal)) return false;
  TLockedTables locked;
  if (!locked.TryLock(data_os_path, false)) return false;
  const TJournalImage image = ReadJournal(journal, true);
  if (!image.valid) return false;
  if (image.primary == std::string(BaseName(journal))) return true;
  return SamePrimary(DirectoryOf(journal) + image.primary, image.id);
}

}  // namespace ficha
