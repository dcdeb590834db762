/*
 * Serves one named file for its user. It opens, creates, renames and closes the file through the
 * process-wide file list, then reads, writes, seeks and locks through the shared file object under
 * its own handle id. Failures become engine errors through Raise, which restores the saved OS
 * error and reports the path in platform form. Writes can first tell an observer about each
 * changed region. A handler can close while noting the file's identity, leaving a disk descriptor
 * idle, then reopen it and use identity and look numbers to tell whether content it checked is
 * still current.
 */
#include "lib/file/FileHandler.h"

#include <cerrno>
#include <cstdlib>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "lib/file/OsError.h"
#include "lib/file/OsPath.h"

namespace ficha {

TFileHandler::TFileHandler() = default;

TFileHandler::~TFileHandler() {
  // Runs only while the file list still exists. The qualified call runs this class's CloseFile,
  // and a handler left idle still gives back its idle descriptor.
  if ((open_ || left_idle_) && FileListAlive()) TFileHandler::CloseFile();
}

void TFileHandler::Raise(int code) const {
  // Restores the OS error saved with the failure before raising; abs accepts both the negated
  // codes from the file list and positive engine codes.
  RestoreOsError();
  // The name is kept with the engine's separators; a person reads the path
  // as the platform writes it.
  RaiseEngineError(std::abs(code), ToOsPath(name_));
}

void TFileHandler::OpenFile() {
  if (open_) return;
  // A missing file is reported as ENOENT before the file list is asked to open it.
  if (!FileExists()) {
    SetLastFileOsError(ENOENT);
    Raise(FICHA_OSENOENT);
  }
  OpenKnownFile();
}

void TFileHandler::OpenKnownFile() {
  if (open_) return;
  TFileOpenResult result;
  int32_t id = FileList().Open(name_, in_memory_, exclusive_, temporary_, &result);
  if (id < 0) Raise(id);
  file_ = result.file;
  handle_id_ = id;
  read_only_ = result.read_only;
  read_only_attribute_ = result.read_only_attribute;
  open_ = true;
}

void TFileHandler::CloseFile() {
  // Forgetting the checked look keeps a later reopen from counting as untouched on the strength of
  // an old check.
  checked_look_ = 0;
  if (open_ && file_ != nullptr) FileList().Close(file_, in_memory_, handle_id_);
  file_ = nullptr;
  handle_id_ = 0;
  open_ = false;
  // A handler closed by CloseNotingIdentity is no longer open, so the idle descriptor it left is
  // returned to the list here.
  if (left_idle_) DropIdle();
}

void TFileHandler::DropIdle() {
  left_idle_ = false;
  FileList().DropIdle(name_);
}

void TFileHandler::CreateNewFile() {
  // The handler's previous handle, if any, is released first; a freshly created file is writable,
  // so both read-only flags are cleared.
  CloseFile();
  TAbstractFile* file = nullptr;
  int32_t id = FileList().Create(name_, in_memory_, temporary_, &file);
  if (id < 0) Raise(id);
  file_ = file;
  handle_id_ = id;
  read_only_ = false;
  read_only_attribute_ = false;
  open_ = true;
}

void TFileHandler::RemoveFile() {
  int r = FileList().Delete(name_, in_memory_);
  if (r < 0) Raise(r);
}

void TFileHandler::RenameFile(std::string_view new_name) {
  int r = FileList().Rename(name_, in_memory_, new_name);
  if (r < 0) Raise(r);
  // name_ follows the list only after the rename reports success.
  name_ = std::string(new_name);
}

void TFileHandler::CopyToFile(std::string_view destination, int step, TCopyProgress progress,
                              void* argument) {
  if (!open_) return;
  int r = FileList().CopyTo(file_, handle_id_, destination, step, progress, argument);
  if (r < 0) Raise(r);
}

void TFileHandler::CopyFromFile(std::string_view source, int step, TCopyProgress progress,
                                void* argument) {
  if (!open_) return;
  int r = FileList().CopyFrom(file_, handle_id_, source, step, progress, argument);
  if (r < 0) Raise(r);
}

int64_t TFileHandler::ReadData(void* buffer, int64_t count, bool allow_short) {
  if (!open_) {
    SetLastFileOsError(EBADF);
    Raise(FICHA_READERR);
  }
  int64_t n = file_->Read(handle_id_, buffer, count);
  if (n < count && !allow_short) {
    // A short read that was not an OS failure records error 0, so the raised error carries no
    // stale OS code.
    if (n >= 0) SetLastFileOsError(0);
    Raise(FICHA_READERR);
  }
  return n;
}

void TFileHandler::WriteData(const void* buffer, int64_t count) {
  // The whole buffer counts as one changed region at offset 0 of the write.
  const TFileRegion whole{0, count};
  WriteNotifying(buffer, count, std::span<const TFileRegion>(&whole, 1));
}

void TFileHandler::WriteDataChangedIn(const void* buffer, int64_t count,
                                      const std::vector<TFileRegion>& changed) {
  WriteNotifying(buffer, count, changed);
}

void TFileHandler::WriteNotifying(const void* buffer, int64_t count,
                                  std::span<const TFileRegion> changed) {
  if (!open_) {
    SetLastFileOsError(EBADF);
    Raise(FICHA_WRITEERR);
  }
  if (observer_ != nullptr) {
    // The observer may read the file: the position is put back after it.
    const int64_t at = file_->Seek(handle_id_, 1, 0);
    // Regions are relative to the start of the write: at position 4096, region {16, 8} is
    // announced as 8 bytes at 4112.
    for (const TFileRegion& region : changed)
      observer_->BeforeWrite(*this, at + region.offset, region.length);
    file_->Seek(handle_id_, 0, at);
  }
  int64_t n = file_->Write(handle_id_, buffer, count);
  if (n < 0 || n < count) Raise(FICHA_WRITEERR);
}

void TFileHandler::FlushData() {
  if (!open_) return;
  if (file_->Flush() < 0) Raise(FICHA_WRITEERR);
}

bool TFileHandler::HasUnsyncedWrites() const { return open_ && file_->HasUnsyncedWrites(); }

int64_t TFileHandler::SeekTo(int origin, int64_t offset) {
  // A handler that is not open reports position 0 rather than raising.
  if (!open_) return 0;
  int64_t p = file_->Seek(handle_id_, origin, offset);
  if (p < 0) Raise(FICHA_READERR);
  return p;
}

int64_t TFileHandler::GetFileSize() {
  if (!open_) return 0;
  // Size() reads the end without moving the shared position.
  int64_t size = file_->Size();
  if (size < 0) Raise(FICHA_READERR);
  return size;
}

bool TFileHandler::LockRegion(int64_t offset, int64_t length) {
  if (!open_) return false;
  return file_->LockRange(handle_id_, offset, length);
}

bool TFileHandler::UnlockRegion(int64_t offset, int64_t length) {
  if (!open_) return false;
  return file_->UnlockRange(handle_id_, offset, length);
}

int64_t TFileHandler::UnlockRegionsWithin(int64_t first, int64_t last) {
  if (!open_) return -1;
  return file_->UnlockRangesWithin(handle_id_, first, last);
}

bool TFileHandler::LockRegionOver(int64_t first, int64_t last) {
  if (!open_) return false;
  return file_->LockRangeOver(handle_id_, first, last);
}

bool TFileHandler::UnlockRegionExcept(int64_t offset, int64_t length,
                                      const std::vector<int64_t>& kept) {
  if (!open_) return false;
  return file_->UnlockRangeExcept(handle_id_, offset, length, kept);
}

bool TFileHandler::FileIdentity(TFileIdentity* identity) const {
  return open_ && file_ != nullptr && file_->Identity(identity);
}

bool TFileHandler::CloseNotingIdentity() {
  // Unwritten by this process since its open, the file is as that open saw
  // it unless another program wrote it, which the next look then shows.
  const bool unwritten = open_ && file_ != nullptr && file_->IdentityIfUnwritten(&noted_identity_);
  // Falls back to the current identity when the open's identity is gone; with neither, the file
  // stays open and false is returned.
  if (!unwritten && !FileIdentity(&noted_identity_)) return false;
  // true asks the list to close while keeping the descriptor idle; only disk files are marked as
  // left idle.
  if (file_ != nullptr) FileList().Close(file_, in_memory_, handle_id_, true);
  file_ = nullptr;
  handle_id_ = 0;
  open_ = false;
  left_idle_ = !in_memory_;
  return true;
}

bool TFileHandler::ReopenSameFile() {
  // The open takes the idle descriptor up, or closes it and opens afresh.
  left_idle_ = false;
  OpenKnownFile();
  TFileIdentity identity;
  // True only when the identity now equals the one noted at close.
  return FileIdentity(&identity) && identity == noted_identity_;
}

bool TFileHandler::ReopenedUntouched() const {
  return open_ && file_ != nullptr && checked_look_ != 0 && file_->UntouchedLook() == checked_look_;
}

void TFileHandler::NoteContentChecked() {
  // The look numbered now came before the check.
  checked_look_ = open_ && file_ != nullptr ? file_->TrustedLook() : 0;
}

bool TFileHandler::ReopenKeepingContent(const std::function<bool()>& content_same) {
  // content_same runs only when the look numbers cannot vouch for the content; on any mismatch the
  // file ends up closed.
  const bool same = ReopenSameFile() && (ReopenedUntouched() || content_same());
  if (same)
    NoteContentChecked();
  else
    CloseFile();
  return same;
}

void TFileHandler::BeginAccess() {
  // Enter and Leave must pair on the same file object; with no file, both do nothing.
  if (file_ != nullptr) file_->Enter();
}

void TFileHandler::EndAccess() {
  if (file_ != nullptr) file_->Leave();
}

bool TFileHandler::FileExists() const { return FileList().Exists(name_, in_memory_); }

}  // namespace ficha
