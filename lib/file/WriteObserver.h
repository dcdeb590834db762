// Sees every change a file handler is about to make to its file, before it
// is made: the hook a rollback journal needs to keep the original bytes.
//
// A handler with an observer calls BeforeWrite for each write and each
// change of the end of file; an exception from it stops the change. The
// observer is not owned by the handler and must outlive its use.
#pragma once

#include <cstdint>
#include <vector>

namespace ficha {

class TFileHandler;

// A byte range of a file.
struct TFileRegion {
  int64_t offset;
  int64_t length;
};

class TWriteObserver {
 public:
  virtual ~TWriteObserver() = default;
  // file is about to write count bytes at offset; count 0: the end of file
  // is about to be set at offset (truncated or extended).
  virtual void BeforeWrite(TFileHandler& file, int64_t offset, int64_t count) = 0;
};

}  // namespace ficha
