// The rollback journal file.
//
// A journal is named after a table: TABLE.JNL beside TABLE.DAT (the data
// file's name as it is on disk, its ".DAT" replaced). A commit over several
// tables writes one journal under the first table's name and gives it the
// name of every other table too (hard links), so that whoever opens any of
// the tables finds it with one existence test. Removing the first name is
// the commit point; a name left over after it is stale, told apart by the
// transaction id: the first name is gone or holds another transaction.
//
// All integers are little-endian. The file is a header and records:
//
//   Header
//     0   8  magic "FICHAJNL"
//     8   4  format version: 2 (1 is still read, see the checksums)
//     12  8  transaction id (random, not 0)
//     20  2  length n of the first journal name
//     22  n  the first journal name (the commit point), without directory
//     22+n 4 checksum of bytes 0 .. 21+n
//
//   Records, each beginning with its kind byte and ending with a checksum of
//   all its bytes before it:
//     'T' table:   1 kind, 2 length n, n the table's data file name as on
//                  disk (without directory), 4 checksum
//     'F' file:    1 kind, 2 length n, n the file's name as on disk
//                  (without directory), 8 its size before the transaction,
//                  4 checksum; files are numbered 0, 1, ... in the order of
//                  their records
//     'R' region:  1 kind, 2 file number, 8 offset, 4 length L, L the bytes
//                  the file held there before the transaction, 4 checksum
//
// Each byte of a file is kept at most once, so the regions never overlap and
// may be put back in any order; then each file is cut (or extended) to its
// size before the transaction. A table or file record precedes the regions
// that need it. Regions lie wholly within the file's size before the
// transaction: bytes beyond it were appended and go with the cut.
//
// Checksums (32 bits) are seeded from the transaction id, so that bytes of
// an older journal never pass for this one's. Version 2 hashes 8-byte words
// in four independent lanes (a multiply and a shift per word) and folds
// them with the tail bytes and the length: a region of several pages is
// hashed at memory speed. Version 1, written by older builds and still
// read, is FNV-1a over single bytes from the low half of the id xored into
// the FNV offset basis. Reading stops at the end of the
// file or at the first record that is cut short or fails its checksum:
// whatever follows was never relied on, since a table file is written only
// after the journal records that cover it have been written and flushed.
#include "engine/session/RollbackJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>

#include <sys/random.h>

#include "common/AsciiCase.h"
#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "common/LittleEndian.h"
#include "lib/file/OsError.h"
#include "lib/file/OsPath.h"
#include "lib/file/PhysicalFile.h"

namespace ficha {

namespace {

constexpr char kMagic[8] = {'F', 'I', 'C', 'H', 'A', 'J', 'N', 'L'};
constexpr uint32_t kFormatVersion = 2;
constexpr uint32_t kByteHashVersion = 1;
constexpr size_t kHeaderFixedSize = 22;
constexpr uint8_t kTableRecord = 'T';
constexpr uint8_t kFileRecord = 'F';
constexpr uint8_t kRegionRecord = 'R';
constexpr size_t kChecksumSize = 4;
constexpr std::string_view kJournalExt = ".JNL";
constexpr size_t kRegionHead = 15;
// Regions are kept in pieces of at most this size: a record's length has 32
// bits, and no piece needs a buffer of the whole file.
constexpr int64_t kKeepPiece = 1 << 20;

// A commit's records are mostly page images, a megabyte or more; in a
// buffer of its own each commit would have that memory mapped and zeroed
// by the kernel again. Journals borrow the process's spare buffers instead
// and give them back, up to this capacity (a larger one is a rare huge
// transaction, not worth keeping).
constexpr size_t kSpareCapacityLimit = size_t{32} << 20;

struct TSpareBuffers {
  std::mutex mutex;
  std::vector<uint8_t> pending;
  std::vector<uint8_t> read_ahead;
};

TSpareBuffers& SpareBuffers() {
  static TSpareBuffers spare;
  return spare;
}

void GiveBack(std::vector<uint8_t>& buffer, std::vector<uint8_t>& spare) {
  buffer.clear();
  if (buffer.capacity() > kSpareCapacityLimit || buffer.capacity() <= spare.capacity()) return;
  spare.swap(buffer);
}

uint32_t ByteChecksum(uint64_t id, const uint8_t* bytes, size_t size) {
  uint32_t hash = 2166136261u ^ static_cast<uint32_t>(id);
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

constexpr uint64_t kWordPrime = 0x100000001B3ull;

// One word into a lane: the shift carries the product's high bits down, so
// that every bit of every word reaches the folded result.
uint64_t MixWord(uint64_t lane, uint64_t word) {
  lane = (lane ^ word) * kWordPrime;
  return lane ^ (lane >> 29);
}

uint32_t WordChecksum(uint64_t id, const uint8_t* bytes, size_t size) {
  uint64_t lanes[4] = {id ^ 0xCBF29CE484222325ull, id ^ 0x9E3779B97F4A7C15ull,
                       id ^ 0xC2B2AE3D27D4EB4Full, id ^ 0x165667B19E3779F9ull};
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t word;
      std::memcpy(&word, bytes + i + 8 * lane, 8);
      lanes[lane] = MixWord(lanes[lane], word);
    }
  }
  uint64_t hash = lanes[0];
  for (int lane = 1; lane < 4; ++lane) hash = MixWord(hash, lanes[lane]);
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = MixWord(hash, word);
  }
  for (; i < size; ++i) hash = MixWord(hash, bytes[i]);
  hash = MixWord(hash, size);
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

uint32_t Checksum(uint32_t version, uint64_t id, const uint8_t* bytes, size_t size) {
  return version == kByteHashVersion ? ByteChecksum(id, bytes, size)
                                     : WordChecksum(id, bytes, size);
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutName(std::vector<uint8_t>& out, std::string_view name) {
  PutU16(out, static_cast<uint16_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t NewTransactionId() {
  // The kernel's generator costs one call; a std::random_device is set up
  // anew each time, which weighed on every commit.
  uint64_t id = 0;
  while (id == 0) {
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
      std::random_device device;
      id = (static_cast<uint64_t>(device()) << 32) ^ device();
    }
  }
  return id;
}

std::string BaseOf(const std::string& os_path) { return std::string(BaseName(os_path)); }

// Walks the bytes of a journal file.
class TJournalReader {
 public:
  TJournalReader(const std::vector<uint8_t>& bytes, uint64_t id) : bytes_(bytes), id_(id) {}
  void SetVersion(uint32_t version) { version_ = version; }

  bool Has(size_t n) const { return position_ + n <= bytes_.size(); }
  const uint8_t* At() const { return bytes_.data() + position_; }
  void Skip(size_t n) { position_ += n; }
  size_t Position() const { return position_; }
  // Whether the checksum after the bytes from start up to here matches; on
  // success it is passed.
  bool ChecksumMatches(size_t start) {
    if (!Has(kChecksumSize)) return false;
    uint32_t want = Checksum(version_, id_, bytes_.data() + start, position_ - start);
    if (GetU32(At()) != want) return false;
    Skip(kChecksumSize);
    return true;
  }
  void SetId(uint64_t id) { id_ = id; }
  // A length-prefixed name; false when cut short.
  bool Name(std::string* name) {
    if (!Has(2)) return false;
    const size_t n = GetU16(At());
    Skip(2);
    if (!Has(n)) return false;
    name->assign(reinterpret_cast<const char*>(At()), n);
    Skip(n);
    return true;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  uint64_t id_;
  uint32_t version_ = kFormatVersion;
  size_t position_ = 0;
};

std::vector<uint8_t> ReadWholeFile(const std::string& os_path, size_t limit) {
  TFileHandler file;
  file.SetName(os_path);
  file.OpenFile();
  std::vector<uint8_t> bytes(
      std::min(static_cast<size_t>(std::max<int64_t>(file.GetFileSize(), 0)), limit));
  if (!bytes.empty()) {
    file.SeekTo(0, 0);
    int64_t got = file.ReadData(bytes.data(), static_cast<int64_t>(bytes.size()), true);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  }
  file.CloseFile();
  return bytes;
}

}  // namespace

std::string JournalPathFor(const std::string& data_os_path) {
  std::string path = data_os_path;
  if (path.size() >= 4) {
    std::string_view tail(path.data() + path.size() - 4, 4);
    if (EqualIgnoringAsciiCase(tail, ".dat")) path.resize(path.size() - 4);
  }
  return path + std::string(kJournalExt);
}

TJournalImage ReadJournal(const std::string& os_path, bool header_only) {
  constexpr size_t kHeaderLimit = kHeaderFixedSize + 65535 + kChecksumSize;
  const std::vector<uint8_t> bytes = ReadWholeFile(os_path, header_only ? kHeaderLimit : SIZE_MAX);
  TJournalImage image;
  TJournalReader in(bytes, 0);
  if (!in.Has(kHeaderFixedSize) || std::memcmp(in.At(), kMagic, sizeof kMagic) != 0) return image;
  const uint32_t version = GetU32(in.At() + 8);
  if (version != kFormatVersion && version != kByteHashVersion) return image;
  const uint64_t id = GetU64(in.At() + 12);
  in.SetId(id);
  in.SetVersion(version);
  in.Skip(20);
  if (!in.Name(&image.primary) || !in.ChecksumMatches(0)) return image;
  image.valid = true;
  image.id = id;
  if (header_only) return image;
  while (in.Has(1)) {
    const size_t start = in.Position();
    const uint8_t kind = *in.At();
    in.Skip(1);
    if (kind == kTableRecord) {
      std::string name;
      if (!in.Name(&name) || !in.ChecksumMatches(start)) break;
      image.tables.push_back(name);
    } else if (kind == kFileRecord) {
      std::string name;
      if (!in.Name(&name) || !in.Has(8)) break;
      const int64_t size = static_cast<int64_t>(GetU64(in.At()));
      in.Skip(8);
      if (!in.ChecksumMatches(start)) break;
      image.files.push_back({name, size});
    } else if (kind == kRegionRecord) {
      if (!in.Has(14)) break;
      const size_t file = GetU16(in.At());
      const int64_t offset = static_cast<int64_t>(GetU64(in.At() + 2));
      const size_t length = GetU32(in.At() + 10);
      in.Skip(14);
      if (!in.Has(length)) break;
      std::vector<uint8_t> region(in.At(), in.At() + length);
      in.Skip(length);
      if (!in.ChecksumMatches(start) || file >= image.files.size() || offset < 0) break;
      image.regions.push_back({file, offset, std::move(region)});
    } else {
      break;
    }
  }
  return image;
}

// ---- Writing ----

TRollbackJournal::TRollbackJournal() : id_(NewTransactionId()) {
  TSpareBuffers& spare = SpareBuffers();
  std::lock_guard<std::mutex> hold(spare.mutex);
  pending_.swap(spare.pending);
  read_ahead_.swap(spare.read_ahead);
}

TRollbackJournal::~TRollbackJournal() {
  Close();
  TSpareBuffers& spare = SpareBuffers();
  std::lock_guard<std::mutex> hold(spare.mutex);
  GiveBack(pending_, spare.pending);
  GiveBack(read_ahead_, spare.read_ahead);
}

void TRollbackJournal::Close() { journal_file_.CloseFile(); }

void TRollbackJournal::SetSync(bool sync) {
  if (sync && !sync_) synced_ = !started_;
  sync_ = sync;
}

void TRollbackJournal::Attach(TFileHandler& file, const std::string& data_os_path) {
  if (!file.IsOpen() || file.InMemory() || files_.count(&file) != 0) return;
  FileState state;
  state.table = data_os_path;
  state.original_size = file.GetFileSize();
  files_.emplace(&file, std::move(state));
}

TRollbackJournal::FileState& TRollbackJournal::StateOf(TFileHandler& file) {
  auto it = files_.find(&file);
  // A write the journal was not told about cannot be undone: refuse it.
  if (it == files_.end()) RaiseEngineError(FICHA_WRITEERR, ToOsPath(file.Name()));
  return it->second;
}

TRollbackJournal::TableState& TRollbackJournal::TableOf(const std::string& data_os_path) {
  for (TableState& table : tables_) {
    if (table.data_os_path == data_os_path) return table;
  }
  TableState table;
  table.data_os_path = data_os_path;
  table.journal_path = JournalPathFor(data_os_path);
  tables_.push_back(std::move(table));
  return tables_.back();
}

void TRollbackJournal::AppendRecord(std::vector<uint8_t>& record) {
  PutU32(record, Checksum(kFormatVersion, id_, record.data(), record.size()));
  pending_.insert(pending_.end(), record.begin(), record.end());
}

void TRollbackJournal::RecordFile(TFileHandler& file, FileState& state) {
  if (state.number >= 0) return;
  TableState& table = TableOf(state.table);
  std::vector<uint8_t> record;
  if (!table.recorded) {
    record.push_back(kTableRecord);
    PutName(record, BaseOf(table.data_os_path));
    AppendRecord(record);
    table.recorded = true;
    record.clear();
  }
  record.push_back(kFileRecord);
  PutName(record, BaseOf(ResolveOsPath(file.Name())));
  PutU64(record, static_cast<uint64_t>(state.original_size));
  AppendRecord(record);
  state.number = next_file_number_++;
}

int64_t TRollbackJournal::ReadAt(TFileHandler& file, int64_t offset, uint8_t* buffer, int64_t count,
                                 bool allow_short) {
  TFileAccess access(file);
  const int64_t position = file.SeekTo(1, 0);
  file.SeekTo(0, offset);
  const int64_t got = file.ReadData(buffer, count, allow_short);
  file.SeekTo(0, position);
  return got;
}

void TRollbackJournal::KeepBytes(TFileHandler& file, FileState& state, int64_t first, int64_t end,
                                 const TReadAhead& ahead) {
  const size_t length = static_cast<size_t>(end - first);
  const size_t start = pending_.size();
  // Room first, so that nothing below fails half-way through a record.
  const size_t needed = start + kRegionHead + length + kChecksumSize;
  if (pending_.capacity() < needed) pending_.reserve(std::max(needed, 2 * pending_.capacity()));
  uint8_t head[kRegionHead];
  head[0] = kRegionRecord;
  PutU16(head + 1, static_cast<uint16_t>(state.number));
  PutI64(head + 3, first);
  PutU32(head + 11, static_cast<uint32_t>(length));
  pending_.insert(pending_.end(), head, head + kRegionHead);
  if (first >= ahead.first && end <= ahead.first + ahead.size) {
    const uint8_t* bytes = ahead.bytes + (first - ahead.first);
    pending_.insert(pending_.end(), bytes, bytes + length);
  } else {
    // Read straight into the pending records: a region is the bulk of a
    // journal, and copied no more.
    pending_.resize(start + kRegionHead + length);
    try {
      ReadAt(file, first, pending_.data() + start + kRegionHead, static_cast<int64_t>(length),
             false);
    } catch (...) {
      pending_.resize(start);
      throw;
    }
  }
  uint8_t checksum[kChecksumSize];
  PutU32(checksum, Checksum(kFormatVersion, id_, pending_.data() + start, kRegionHead + length));
  pending_.insert(pending_.end(), checksum, checksum + kChecksumSize);
}

void TRollbackJournal::Keep(TFileHandler& file, int64_t offset, int64_t length) {
  FileState& state = StateOf(file);
  RecordFile(file, state);
  KeepRange(file, state, offset, length, TReadAhead());
}

void TRollbackJournal::KeepRegions(TFileHandler& file, std::vector<TFileRegion> regions) {
  if (regions.empty()) return;
  FileState& state = StateOf(file);
  RecordFile(file, state);
  std::sort(regions.begin(), regions.end(),
            [](const TFileRegion& a, const TFileRegion& b) { return a.offset < b.offset; });
  // Room for every record at once (at most: bytes kept already and bytes
  // past the original end add none), so that a large commit's records are
  // not moved as they grow.
  size_t most = 0;
  for (const TFileRegion& region : regions) {
    const int64_t kept_end = std::min(region.offset + region.length, state.original_size);
    const int64_t length = kept_end - std::max<int64_t>(region.offset, 0);
    if (length <= 0) continue;
    most += static_cast<size_t>(length) +
            static_cast<size_t>(length / kKeepPiece + 1) * (kRegionHead + kChecksumSize);
  }
  pending_.reserve(pending_.size() + most);
  // Regions this close are read with the bytes between them: one read of a
  // few kilobytes more costs less than another read.
  constexpr int64_t kMaxGap = 4096;
  constexpr int64_t kMaxRead = 256 * 1024;
  size_t i = 0;
  while (i < regions.size()) {
    const int64_t first = std::max<int64_t>(regions[i].offset, 0);
    int64_t end = regions[i].offset + regions[i].length;
    size_t j = i + 1;
    while (j < regions.size() && regions[j].offset <= end + kMaxGap &&
           regions[j].offset + regions[j].length - first <= kMaxRead) {
      end = std::max(end, regions[j].offset + regions[j].length);
      ++j;
    }
    end = std::min(end, state.original_size);
    TReadAhead ahead;
    // Every byte of the file not kept yet is still its original byte: a
    // write keeps its region first. So the read serves every region of the
    // run that is not kept yet, whatever it holds elsewhere.
    if (j - i > 1 && end > first) {
      // Grown only: a smaller run needs no bytes zeroed that the read fills.
      const size_t span = static_cast<size_t>(end - first);
      if (read_ahead_.size() < span) read_ahead_.resize(span);
      const int64_t got = ReadAt(file, first, read_ahead_.data(), end - first, true);
      ahead = TReadAhead{first, read_ahead_.data(), std::max<int64_t>(got, 0)};
    }
    for (size_t k = i; k < j; ++k)
      KeepRange(file, state, regions[k].offset, regions[k].length, ahead);
    i = j;
  }
}

void TRollbackJournal::KeepRange(TFileHandler& file, FileState& state, int64_t offset,
                                 int64_t length, const TReadAhead& ahead) {
  int64_t first = std::max<int64_t>(offset, 0);
  const int64_t end = std::min(offset + length, state.original_size);
  auto& kept = state.kept;
  while (first < end) {
    // The kept range that reaches first, if any, and the next one after it.
    auto next = kept.upper_bound(first);
    if (next != kept.begin()) {
      auto before = std::prev(next);
      if (before->second > first) {
        first = before->second;
        continue;
      }
    }
    const int64_t gap_end =
        std::min({end, next == kept.end() ? end : next->first, first + kKeepPiece});
    KeepBytes(file, state, first, gap_end, ahead);
    // Merge with the neighbours so that the map stays small for long runs.
    int64_t merged_first = first;
    auto previous = kept.lower_bound(first);
    if (previous != kept.begin() && std::prev(previous)->second == first) {
      --previous;
      merged_first = previous->first;
    }
    int64_t merged_end = gap_end;
    auto after = kept.find(gap_end);
    if (after != kept.end()) {
      merged_end = after->second;
      kept.erase(after);
    }
    kept[merged_first] = merged_end;
    first = gap_end;
  }
}

void TRollbackJournal::BeforeWrite(TFileHandler& file, int64_t offset, int64_t count) {
  if (count == 0) {
    // A cut loses everything after it.
    Keep(file, offset, std::max<int64_t>(StateOf(file).original_size - offset, 0));
  } else {
    Keep(file, offset, count);
  }
  MakeDurable();
}

void TRollbackJournal::MakeDurable() {
  bool all_named = true;
  for (const TableState& table : tables_) all_named = all_named && table.named;
  if (pending_.empty() && synced_ && all_named) return;
  if (!started_) {
    std::vector<uint8_t> header(kMagic, kMagic + sizeof kMagic);
    PutU32(header, kFormatVersion);
    PutU64(header, id_);
    PutName(header, BaseOf(tables_.front().journal_path));
    PutU32(header, Checksum(kFormatVersion, id_, header.data(), header.size()));
    journal_file_.SetName(tables_.front().journal_path);
    journal_file_.CreateNewFile();
    started_ = true;
    tables_.front().named = true;
    synced_ = false;
    // Written ahead of the records rather than put in front of them, which
    // would move every pending byte; nothing relies on the file before the
    // flush below.
    TFileAccess access(journal_file_);
    journal_file_.WriteData(header.data(), static_cast<int64_t>(header.size()));
  }
  // The names are made before the records are written and flushed: on the
  // journaling file systems tables live on (ext4, XFS) the flush of a file
  // that grew commits every name operation made before it, so the one flush
  // makes the names durable with the content.
  for (TableState& table : tables_) {
    if (table.named) continue;
    int r = TPhysicalFile::LinkOnDisk(tables_.front().journal_path, table.journal_path);
    if (r < 0 && LastFileOsError() == EEXIST) {
      // A stale name of a finished transaction: its table's write lock is
      // held here, so nobody relies on it any more.
      if (TPhysicalFile::DeleteOnDisk(table.journal_path) >= 0) {
        r = TPhysicalFile::LinkOnDisk(tables_.front().journal_path, table.journal_path);
      }
    }
    if (r < 0) RaiseEngineError(-r, table.journal_path);
    table.named = true;
  }
  if (!pending_.empty()) {
    TFileAccess access(journal_file_);
    journal_file_.SeekTo(2, 0);
    journal_file_.WriteData(pending_.data(), static_cast<int64_t>(pending_.size()));
    pending_.clear();
    synced_ = false;
  }
  if (sync_ && !synced_) journal_file_.FlushData();
  synced_ = true;
}

void TRollbackJournal::RemoveNames() {
  journal_file_.CloseFile();
  // The first name first: once it is gone the transaction stands, and the
  // other names are stale.
  for (const TableState& table : tables_) {
    if (!table.named) continue;
    int r = TPhysicalFile::DeleteOnDisk(table.journal_path);
    if (r < 0 && LastFileOsError() != ENOENT) RaiseEngineError(-r, table.journal_path);
  }
  tables_.clear();
  started_ = false;
}

void TRollbackJournal::Finish() {
  if (started_) {
    if (sync_) {
      for (auto& [file, state] : files_) {
        if (file->HasUnsyncedWrites()) file->FlushData();
      }
    }
    RemoveNames();
  }
  Close();
  files_.clear();
}

void TRollbackJournal::RollBack() {
  if (!started_) {
    Close();
    files_.clear();
    return;
  }
  // Whatever is still pending was never written over: only the journal file
  // counts, as it would for recovery.
  pending_.clear();
  Close();
  TJournalImage image = ReadJournal(ToOsPath(tables_.front().journal_path), false);
  std::map<std::string, TFileHandler*> by_name;
  for (auto& [file, state] : files_) by_name[BaseOf(ResolveOsPath(file->Name()))] = file;
  // Putting the originals back is no change to journal: the observers
  // (the tables) are set aside meanwhile.
  struct SetAside {
    std::vector<std::pair<TFileHandler*, TWriteObserver*>> observers;
    ~SetAside() {
      for (auto& [file, observer] : observers) file->SetWriteObserver(observer);
    }
  } set_aside;
  for (auto& [file, state] : files_) {
    set_aside.observers.emplace_back(file, file->WriteObserver());
    file->SetWriteObserver(nullptr);
  }
  ApplyJournal(image, [&](const std::string& name) -> TFileHandler* {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
  });
  for (auto& [file, state] : files_) {
    if (file->HasUnsyncedWrites()) file->FlushData();
  }
  RemoveNames();
  files_.clear();
}

void ApplyJournal(const TJournalImage& image,
                  const std::function<TFileHandler*(const std::string&)>& file_named) {
  std::vector<TFileHandler*> files;
  for (const TJournalImage::File& record : image.files) {
    TFileHandler* file = file_named(record.name);
    if (file == nullptr) RaiseEngineError(FICHA_OSENOENT, record.name);
    files.push_back(file);
  }
  for (const TJournalImage::Region& region : image.regions) {
    TFileHandler& file = *files[region.file];
    TFileAccess access(file);
    file.SeekTo(0, region.offset);
    file.WriteData(region.bytes.data(), static_cast<int64_t>(region.bytes.size()));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    TFileHandler& file = *files[i];
    if (file.GetFileSize() == image.files[i].size) continue;
    TFileAccess access(file);
    file.SeekTo(0, image.files[i].size);
    file.WriteData(nullptr, 0);
  }
}

}  // namespace ficha
