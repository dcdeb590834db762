/*
 * Gives a blob field of the dataset's current row a byte stream, forwarding each call to the
 * dataset's cursor with the field number and the dataset's record buffer. The position lives here,
 * not in the cursor. Write modes share the row's read-write open that the dataset lists in
 * written_blobs_. Read mode makes its own read-only open, which the destructor frees.
 */
#include "components/FichaBlobStream.h"

#include <algorithm>

#include "common/ErrorCodes.h"
#include "components/FichaDataSet.h"
#include "engine/session/DataCursor.h"

namespace ficha {

TFichaBlobStream::TFichaBlobStream(TField* field, TBlobStreamMode mode)
    : field_(field), dataset_(dynamic_cast<TFichaDataSet*>(field->DataSet())), mode_(mode) {
  // Fails before any cursor call when the field belongs to another kind of dataset or the dataset
  // is closed.
  if (dataset_ == nullptr || dataset_->Cursor() == nullptr) {
    throw EDatabaseError("Field " + field->FieldName() +
                         " is not a field of an open Ficha dataset");
  }
  TDataCursor& cursor = *dataset_->Cursor();
  const int n = field_->FieldNo();
  int64_t length = 0;
  if (mode_ != TBlobStreamMode::bmRead) {
    if (field_->ReadOnly()) dataset_->DatabaseError(kFieldReadOnly, field_->FieldName());
    dataset_->CheckEditing();
    auto& written = dataset_->written_blobs_;
    // A second write stream on the same row reuses the open that the first left in written_blobs_.
    if (std::find(written.begin(), written.end(), n) == written.end()) {
      const int rc = cursor.OpenBlob(n, Record(), TBlobOpenMode::kReadWrite, true, &length);
      if (rc < 0) cursor.Raise(rc, field_->FieldName());
      written.push_back(n);
    }
    // bmWrite empties the value now; bmReadWrite keeps the bytes and overwrites from position 0.
    if (mode_ == TBlobStreamMode::bmWrite) {
      const int rc = cursor.TruncateBlob(n, Record(), 0);
      if (rc < 0) cursor.Raise(rc, field_->FieldName());
      modified_ = true;
    }
    return;
  }
  const auto& written = dataset_->written_blobs_;
  // The row already holds this blob open for writing, so reads use that open and opened_ stays
  // false.
  if (std::find(written.begin(), written.end(), n) != written.end()) return;
  int rc = cursor.OpenBlob(n, Record(), TBlobOpenMode::kRead, false, &length);
  // The row is re-read into the dataset's buffer and the open is retried once; if that re-read
  // fails, the first error is raised.
  if (rc == -FICHA_KEYORRECDELETED && cursor.GetCurrent(Record()) == 0) {
    rc = cursor.OpenBlob(n, Record(), TBlobOpenMode::kRead, false, &length);
  }
  if (rc < 0) cursor.Raise(rc, field_->FieldName());
  opened_ = true;
}

TFichaBlobStream::~TFichaBlobStream() {
  TDataCursor* cursor = dataset_->Cursor();
  if (cursor == nullptr) return;
  // Only a read open is freed here; write opens stay with the row until post or cancel.
  if (opened_) cursor->FreeBlob(field_->FieldNo(), Record());
  if (modified_) dataset_->NoteFieldChanged(*field_);
}

uint8_t* TFichaBlobStream::Record() const { return dataset_->RecordBuffer().data(); }

int64_t TFichaBlobStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t copied = 0;
  const int rc = dataset_->Cursor()->GetBlob(field_->FieldNo(), Record(), position_, count,
                                             static_cast<uint8_t*>(buffer), &copied);
  if (rc == -9998) return 0;
  // Reaching the blob's end is not an error: the bytes copied before it are returned and advance
  // the position.
  if (rc < 0 && rc != -FICHA_ENDOFBLOB) dataset_->Cursor()->Raise(rc, field_->FieldName());
  position_ += copied;
  return copied;
}

int64_t TFichaBlobStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int rc = dataset_->Cursor()->PutBlob(field_->FieldNo(), Record(), position_, count,
                                             static_cast<const uint8_t*>(buffer));
  if (rc < 0) dataset_->Cursor()->Raise(rc, field_->FieldName());
  position_ += count;
  modified_ = true;
  return count;
}

int64_t TFichaBlobStream::Size() const {
  int64_t length = 0;
  const int rc = dataset_->Cursor()->GetBlobSize(field_->FieldNo(), Record(), &length);
  if (rc < 0) dataset_->Cursor()->Raise(rc, field_->FieldName());
  return length;
}

// Seek only moves the local position, with no bounds check; soEnd asks the cursor for the current
// size.
int64_t TFichaBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position_ = offset;
      break;
    case TSeekOrigin::soCurrent:
      position_ += offset;
      break;
    case TSeekOrigin::soEnd:
      position_ = Size() + offset;
      break;
  }
  return position_;
}

void TFichaBlobStream::Truncate() {
  const int rc = dataset_->Cursor()->TruncateBlob(field_->FieldNo(), Record(), position_);
  if (rc < 0) dataset_->Cursor()->Raise(rc, field_->FieldName());
  modified_ = true;
}

}  // namespace ficha
