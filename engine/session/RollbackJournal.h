// The rollback journal of a commit: the original bytes of every region of
// the table files that the commit overwrites, and the files' original sizes,
// kept in a file of their own until every new byte is in place.
//
// Protocol (the file format is described in RollbackJournal.cpp):
//   1. Under the write locks of every table it writes, the writer attaches
//      the tables' files (Attach: their sizes now are the original sizes) and
//      keeps the regions it is going to write (Keep).
//   2. Before the first byte of an attached file changes (BeforeWrite, as the
//      files' write observer), the journal file is made under the first
//      table's name, the other tables' journal names are made (hard links
//      to the same file), and the records are written and, in sync mode,
//      flushed: one device flush. A region that was not kept beforehand is
//      kept then, and the journal flushed again before the write goes on.
//   3. After the write-back, Finish flushes the written files (sync mode)
//      and removes the journal: first the first table's name (the commit
//      point), then the others.
// A journal that outlives its writer is hot; JournalRecovery puts the
// original bytes back. Without sync mode nothing is flushed: the journal
// then protects against the death of the process, not of the machine.
//
// One object per commit, used from one thread; not copyable. The attached
// handlers must stay open until Finish or RollBack. Its record buffers are
// the process's spare ones, taken when it is made and given back (emptied)
// when it is destroyed, so that consecutive commits reuse their memory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/file/FileHandler.h"
#include "lib/file/WriteObserver.h"

namespace ficha {

// A journal read back from its file.
struct TJournalImage {
  struct File {
    std::string name;  // the file's name in the directory, as on disk
    int64_t size;      // its size before the transaction
  };
  struct Region {
    size_t file;  // index into files
    int64_t offset;
    std::vector<uint8_t> bytes;
  };
  // False when the header is missing or damaged: the writer died before its
  // journal was complete, so no table file was touched.
  bool valid = false;
  uint64_t id = 0;
  std::string primary;              // the journal name that is the commit point
  std::vector<std::string> tables;  // data file names of the tables, as on disk
  std::vector<File> files;
  std::vector<Region> regions;
};

// Reads the journal at os_path; records after the first one that is cut
// short or fails its checksum are ignored (they were never relied on).
// header_only stops after the header. Raises the file layer's errors.
TJournalImage ReadJournal(const std::string& os_path, bool header_only);

// Puts the journal's original bytes back and gives each file its size
// before the transaction. file_named gives the open handler of a file named
// in the journal (nullptr: 11010 is raised). REQUIRES: the writer of the
// journal is gone and the tables' write locks are held.
void ApplyJournal(const TJournalImage& image,
                  const std::function<TFileHandler*(const std::string&)>& file_named);

// The journal name (operating-system path) of the table whose data file
// has the operating-system path data_os_path: its ".DAT" replaced by ".JNL".
std::string JournalPathFor(const std::string& data_os_path);

class TRollbackJournal : public TWriteObserver {
 public:
  TRollbackJournal();
  // Closes the journal file. A journal neither finished nor rolled back stays
  // on disk, hot, for recovery.
  ~TRollbackJournal() override;

  TRollbackJournal(const TRollbackJournal&) = delete;
  TRollbackJournal& operator=(const TRollbackJournal&) = delete;

  // Sync mode: the journal is flushed before any table byte changes, and
  // Finish flushes the table files before removing it. Turning it on later
  // flushes what was written before the next table write.
  void SetSync(bool sync);
  bool Sync() const { return sync_; }

  // Makes file a file of the journal, of the table whose data file is at
  // data_os_path; its size now is its original size. Nothing for a file
  // already attached or in memory.
  void Attach(TFileHandler& file, const std::string& data_os_path);

  // Keeps the bytes the file holds now in [offset, offset + length) that lie
  // within its original size and are not kept yet (they go to the journal
  // file before the next table write).
  void Keep(TFileHandler& file, int64_t offset, int64_t length);
  // Keep for every region (any order): regions lying close together are
  // read from the file in one piece.
  void KeepRegions(TFileHandler& file, std::vector<TFileRegion> regions);

  // TWriteObserver: keeps the region (for a truncation, everything from
  // offset on) and makes the journal durable before the change.
  void BeforeWrite(TFileHandler& file, int64_t offset, int64_t count) override;

  // Whether the journal file exists (an attached file has been written).
  bool Started() const { return started_; }

  // The commit point: flushes the written files in sync mode, then removes
  // the journal names. REQUIRES: every change has been written.
  void Finish();

  // Puts the original bytes and sizes back into the attached files and
  // removes the journal (after a failed write-back). Nothing when no file
  // was written. On failure the journal stays for recovery, and raises.
  void RollBack();

 private:
  struct FileState {
    std::string table;  // data file path of its table
    int64_t original_size = 0;
    int number = -1;                  // file record number, -1 before it is written
    std::map<int64_t, int64_t> kept;  // kept byte ranges: first -> end
  };
  struct TableState {
    std::string data_os_path;
    std::string journal_path;
    bool recorded = false;  // its table record is in the journal
    bool named = false;     // its journal name exists
  };

  FileState& StateOf(TFileHandler& file);
  TableState& TableOf(const std::string& data_os_path);
  // Appends the file's record (and its table's) when not yet done.
  void RecordFile(TFileHandler& file, FileState& state);
  // Bytes of a file read ahead of their regions' records: size bytes from
  // offset first.
  struct TReadAhead {
    int64_t first = 0;
    const uint8_t* bytes = nullptr;
    int64_t size = 0;
  };
  // Reads count bytes of file from offset, leaving the file's position
  // where it was (ReadData's allow_short and result).
  static int64_t ReadAt(TFileHandler& file, int64_t offset, uint8_t* buffer, int64_t count,
                        bool allow_short);
  // Keep, taking the bytes from ahead where it holds them.
  void KeepRange(TFileHandler& file, FileState& state, int64_t offset, int64_t length,
                 const TReadAhead& ahead);
  // Appends one region record with the bytes the file holds there now
  // (from ahead where it holds them all).
  void KeepBytes(TFileHandler& file, FileState& state, int64_t first, int64_t end,
                 const TReadAhead& ahead);
  // Step 2 of the protocol.
  void MakeDurable();
  void AppendRecord(std::vector<uint8_t>& record);
  // Removes every journal name, the first table's first.
  void RemoveNames();
  void Close();

  uint64_t id_;
  bool sync_ = false;
  bool synced_ = true;    // everything written has been flushed
  bool started_ = false;  // the journal file exists
  std::map<TFileHandler*, FileState> files_;
  std::vector<TableState> tables_;   // the first is the commit point
  std::vector<uint8_t> pending_;     // records not yet in the journal file
  std::vector<uint8_t> read_ahead_;  // KeepRegions' bytes of close regions
  int next_file_number_ = 0;
  TFileHandler journal_file_;
};

}  // namespace ficha
