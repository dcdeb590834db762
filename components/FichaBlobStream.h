// TFichaBlobStream: a stream on the value of a blob or memo field in the
// current row of a Ficha dataset, read and written through the cursor's
// blob operations at a position that starts at 0.
//
// Read mode opens the blob read-only (once more after re-reading the row
// when another program rewrote it); the write modes need the dataset in
// edit or insert state and a field that may be modified, and keep the blob
// open with the row so that Post writes it. Write mode empties the value
// at once. Destroying the stream marks the field changed when it was
// written and closes a read-only blob.
//
// REQUIRES: the dataset stays open and on the same row while the stream
// lives. Copying is disabled.
#pragma once

#include <cstdint>

namespace ficha {

class TField;
class TFichaDataSet;

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TFichaBlobStream {
 public:
  // Raises "Field %s cannot be modified.", "Table is not in edit or insert
  // mode." (write modes) and engine errors of the open, naming the field.
  TFichaBlobStream(TField* field, TBlobStreamMode mode);
  ~TFichaBlobStream();

  TFichaBlobStream(const TFichaBlobStream&) = delete;
  TFichaBlobStream& operator=(const TFichaBlobStream&) = delete;

  // Bytes read (0 at or past the end).
  int64_t Read(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  int64_t Seek(int64_t offset, TSeekOrigin origin);
  int64_t Position() const { return position_; }
  int64_t Size() const;
  // Cuts the value at the position.
  void Truncate();

 private:
  uint8_t* Record() const;

  TField* field_;
  TFichaDataSet* dataset_;
  TBlobStreamMode mode_;
  int64_t position_ = 0;
  bool opened_ = false;  // opened by this stream (read mode)
  bool modified_ = false;
};

}  // namespace ficha
