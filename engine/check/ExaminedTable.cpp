/*
 * Opens one table of a directory through a session of its own so that it can be examined, and
 * gives the checks and tools direct access to its data, index and blob files. The constructor
 * opens the directory, stops when the data file exists without its index file, opens the table,
 * and compares the given password with an encrypted table's own; a failure at any step closes
 * whatever was already open before the exception goes on. Record reads stay within the slots the
 * data file really holds, and record copies are padded out to the extent that the field
 * definitions reach. TLeafWalk goes down from an index's root to its leftmost leaf and then
 * follows the leaf links, keeping a sorted list of the pages it has visited so that a loop or a
 * page number outside the file raises TExaminationError.
 */
#include "engine/check/ExaminedTable.h"

#include <algorithm>
#include <cstring>

#include "common/AsciiCase.h"
#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "engine/blob/BlobBuffer.h"
#include "engine/blob/BlobFile.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/TableFileSet.h"
#include "engine/index/IndexFile.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataDirectory.h"
#include "engine/session/DataSession.h"
#include "engine/session/DataTable.h"
#include "lib/file/FileHandler.h"
#include "lib/lang/Cp1252.h"

namespace ficha {

std::string BareTableName(std::string_view name) {
  size_t cut = name.find_last_of("\\/");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  std::string bare(name);
  // The size test keeps substr from starting before the beginning of a name shorter than four
  // characters.
  if (bare.size() >= 4) {
    if (EqualIgnoringAsciiCase(std::string_view(bare).substr(bare.size() - 4), ".DAT"))
      bare.resize(bare.size() - 4);
  }
  return bare;
}

TExaminedTable::TExaminedTable(std::string_view directory, std::string_view table,
                               std::string_view password)
    : session_(std::make_unique<TDataSession>()), name_(BareTableName(table)) {
  // A destructor does not run when a constructor throws, so Close is called here. It releases only
  // the members that are already non-null.
  try {
    Open(directory, password);
  } catch (...) {
    Close();
    throw;
  }
}

void TExaminedTable::Open(std::string_view directory, std::string_view password) {
  database_ = session_->OpenDirectory("", directory);
  // The engine recreates a lost index file at open; an examination must not
  // change the table, so a missing one stops here.
  TFileHandler data_probe;
  data_probe.SetName(FileName(kDataFileExt));
  TFileHandler index_probe;
  index_probe.SetName(FileName(kIndexFileExt));
  // When the data file itself is missing, this test does not apply and OpenTable below decides
  // what happens.
  if (data_probe.FileExists() && !index_probe.FileExists()) {
    throw TExaminationError("the index file " + index_probe.Name() + " of the table '" +
                            Cp1252ToUtf8(name_) +
                            "' is missing (opening the table in a program would rebuild it)");
  }
  int result = database_->OpenTable(name_, false, false, false, &table_);
  // A negative result is an engine error code, raised with the table name and the directory.
  if (result < 0) RaiseEngineError(result, name_, {}, {}, {}, {}, {}, database_->Directory());
  // The password is compared exactly and only for encrypted tables; for any other table the given
  // password is ignored.
  if (table_->DataFile().Encrypted() && table_->DataFile().Password() != password) {
    RaiseEngineError(FICHA_NOTSUFFTABLERIGHTS, name_, {}, {}, {}, {}, {}, database_->Directory());
  }
}

// Runs from both the destructor and the failed constructor, so every step checks what is open. The
// table is closed before its directory.
void TExaminedTable::Close() {
  if (table_ != nullptr) {
    try {
      // An exception from the unlock is swallowed here so that the table and the directory still
      // get closed.
      ReadUnlock();
    } catch (const std::exception&) {
      // Closing the table releases whatever is left.
    }
    database_->CloseTable(table_, false);
    table_ = nullptr;
  }
  if (database_ != nullptr) session_->CloseDirectory(database_);
  database_ = nullptr;
}

TExaminedTable::~TExaminedTable() { Close(); }

void TExaminedTable::ReadLock() {
  // Repeated calls take the lock only once. locked_ comes from ReadLockHeld, so for a table that
  // takes no locks it stays false and ReadUnlock does nothing.
  if (locked_) return;
  table_->ReadLock();
  locked_ = table_->ReadLockHeld();
}

void TExaminedTable::ReadUnlock() {
  if (!locked_) return;
  // locked_ is cleared before the unlock, so if the unlock throws, a later Close does not try the
  // unlock again.
  locked_ = false;
  table_->ReadUnlock();
}

const std::string& TExaminedTable::Directory() const { return database_->Directory(); }

std::string TExaminedTable::FileName(std::string_view extension) const {
  return database_->TableFileName(name_, extension);
}

TDataFile& TExaminedTable::Data() { return table_->DataFile(); }
TIndexFile& TExaminedTable::Index() { return table_->IndexFile(); }
TBlobFile* TExaminedTable::Blob() { return table_->HasBlobFile() ? &table_->BlobFile() : nullptr; }

int32_t TExaminedTable::ReadableSlots() {
  TDataFile& data = Data();
  // For example, a 1000-byte file with data starting at 200 and 50-byte records holds 16 slots: a
  // header that claims 20 gives 16, one that claims 10 gives 10. A size of zero or a negative size
  // gives 0.
  int64_t bytes = data.GetFileSize() - data.DataStart();
  int64_t in_file = bytes > 0 && data.RecordSize() > 0 ? bytes / data.RecordSize() : 0;
  return static_cast<int32_t>(
      std::max<int64_t>(0, std::min<int64_t>(in_file, data.RecordSlotCount())));
}

void TExaminedTable::ReadRecord(int32_t n, int32_t last, std::vector<uint8_t>* record) {
  TDataFile& data = Data();
  TRecord* cached = nullptr;
  // The read-ahead count is last - n + 1 and at least 1; for example n = 5 and last = 8 ask for 4
  // records. The cached record is copied and then released at once.
  data.GetRecord(nullptr, n, std::max(1, last - n + 1), &cached);
  record->assign(cached->Data(), cached->Data() + data.RecordSize());
  data.ReleaseRecord(cached);
  record->resize(RecordExtent(), 0);
}

void TExaminedTable::ReadRecords(int32_t first, int count, std::vector<uint8_t>* records) {
  Data().ReadRecordRun(nullptr, first, count, records);
}

size_t TExaminedTable::RecordExtent() {
  // Damaged definitions may place a field beyond the record; such a field
  // reads zeros instead of whatever lies behind the buffer.
  TDataFile& data = Data();
  size_t extent = data.RecordSize();
  for (const TFieldDef& def : data.FieldDefs()) {
    // Each field reaches its offset, plus one byte for its flag, plus the larger of the size its
    // type gives and its stored size. For example, a field at offset 40 with size 10 reaches byte
    // 51, so a 50-byte record is padded to 51.
    const int declared = std::max(FieldPhysicalSize(def.type, def.size), int{def.phys_size});
    extent = std::max<size_t>(extent, size_t{def.offset} + 1 + static_cast<size_t>(declared));
  }
  return extent;
}

std::unique_ptr<TDataCursor> TExaminedTable::OpenCursor() {
  // The password was checked at open; the cursor asks the session for it.
  if (Data().Encrypted()) session_->AddPassword(Data().Password());
  auto cursor = std::make_unique<TDataCursor>(database_);
  cursor->SetTableName(name_);
  cursor->SetReadOnly(true);
  cursor->Open();
  return cursor;
}

// Without a blob file, FICHA_MEMOCORRUPT is raised instead of passing a null file to the buffer.
std::vector<uint8_t> TExaminedTable::LoadBlob(int field_number, TBlobReference reference) {
  if (Blob() == nullptr) RaiseEngineError(FICHA_MEMOCORRUPT, name_);
  TBlobBuffer buffer(Blob(), nullptr, field_number, reference);
  buffer.LoadBlob();
  // The bytes are copied out, so the result outlives the buffer.
  return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.Length());
}

// ---- TLeafWalk ----

TLeafWalk::TLeafWalk(TIndexFile& file, int index) : file_(file), index_(index) {
  // A root page of 0 means an empty index: no page is loaded, depth stays 0, and Next returns
  // false at once.
  int32_t p = file_.RootPage(index_);
  if (p == 0) return;
  for (;;) {
    Load(p);
    ++depth_;
    // The depth is compared only after the leaf test, so a leaf at exactly kMaxIndexDepth levels
    // is accepted. The descent follows the value of each page's first entry.
    if (page_->IsLeaf()) break;
    if (depth_ >= kMaxIndexDepth) Fail(p, "the tree is deeper than the engine allows");
    p = page_->Value(1);
  }
}

TLeafWalk::~TLeafWalk() { Release(); }

void TLeafWalk::Release() {
  if (page_ != nullptr) file_.ReleasePage(page_);
  page_ = nullptr;
}

void TLeafWalk::Fail(int32_t page, const std::string& text) const {
  TIndexDef def = file_.IndexDefinition(index_);
  std::string name =
      index_ == kPrimaryIndex ? std::string("primary index") : "index '" + def.name + "'";
  throw TExaminationError(name + ", page " + std::to_string(page) + ": " + text +
                          " (run 'ficha check' for details)");
}

void TLeafWalk::Load(int32_t p) {
  // Only one page is held at a time, so the previous page is released before each load.
  Release();
  if (p <= 0 || p >= file_.NextPageNumber()) Fail(p, "page number outside the file");
  // seen_ stays sorted because each page is inserted at its lower_bound, so the test for a
  // repeated page is a binary search.
  auto at = std::lower_bound(seen_.begin(), seen_.end(), p);
  if (at != seen_.end() && *at == p) Fail(p, "page reached twice (the links form a loop)");
  seen_.insert(at, p);
  file_.GetPage(nullptr, index_, p, &page_);
  // Entries are numbered from 1. Starting at 0 makes the first call to Next land on entry 1.
  position_ = 0;
  if (page_->Freed() || page_->Count() == 0) Fail(p, "empty or freed page inside the tree");
}

bool TLeafWalk::Next() {
  while (page_ != nullptr) {
    if (position_ < page_->Count()) {
      ++position_;
      return true;
    }
    int32_t next = page_->Next();
    // A next link of 0 ends the walk. The page is released, so Next keeps returning false
    // afterwards.
    if (next == 0) {
      Release();
      return false;
    }
    Load(next);
    if (!page_->IsLeaf()) Fail(next, "a leaf links to a page that is not a leaf");
  }
  return false;
}

// Valid only after Next has returned true. The values are read from the page the walk holds.
const uint8_t* TLeafWalk::Key() const { return page_->Key(position_); }
int32_t TLeafWalk::Value() const { return page_->Value(position_); }

}  // namespace ficha
