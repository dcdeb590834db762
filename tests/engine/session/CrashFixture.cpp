/*
 * Implements the crash hook and the two-table workload declared in the header. The hook numbers
 * every write and flush from 1. When lose_ is set, it saves, before each write, the bytes about to
 * be overwritten and the file size, and drops a file's saved entries once that file is flushed. On
 * the stop_at-th event it puts those entries back and exits with kStoppedExit. RunRound installs
 * the hook only around Commit, so only the commit's disk events are numbered. CheckedRound reads
 * both tables back and compares them with what MarkerText and RoundText give for the round the
 * marker names.
 */
#include "tests/engine/session/CrashFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "tools/ficha/Ficha.h"

namespace ficha::testing {

// A count of 0 saves everything from offset to the current end. Only bytes that already exist are
// saved; the recorded size undoes any growth. Example: size 100, offset 80, count 50 gives end 100
// and 20 saved bytes. At offset 120, end <= offset, so no bytes are saved and only the size is
// kept.
void TCrashHook::BeforeWrite(int fd, int64_t offset, int64_t count) {
  if (!lose_) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  Undo undo{fd, offset, {}, st.st_size};
  const int64_t end = count == 0 ? st.st_size : std::min<int64_t>(offset + count, st.st_size);
  if (end > offset) {
    undo.bytes.resize(static_cast<size_t>(end - offset));
    if (pread(fd, undo.bytes.data(), undo.bytes.size(), offset) !=
        static_cast<ssize_t>(undo.bytes.size())) {
      // An undo entry that cannot be built ends the process with 3, which differs from
      // kStoppedExit, so the parent can tell it apart from a planned stop.
      _exit(3);
    }
  }
  undo_.push_back(std::move(undo));
}

void TCrashHook::AfterFlush(int fd) {
  // After a flush the file's writes count as on the device, so a stop must not undo them. A
  // negative fd erases nothing but still counts as an event.
  if (fd >= 0) std::erase_if(undo_, [fd](const Undo& undo) { return undo.fd == fd; });
  Event();
}

void TCrashHook::Event() {
  // Events are numbered from 1, so a stop_at_ of 0 never matches and the hook only counts.
  if (++events_ != stop_at_) return;
  // What never reached the device is lost, the latest first.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    // Going newest first means that a range written twice ends with the bytes saved before the
    // first of those writes, which is the state at the last flush.
    if (!it->bytes.empty() && pwrite(it->fd, it->bytes.data(), it->bytes.size(), it->offset) !=
                                  static_cast<ssize_t>(it->bytes.size())) {
      _exit(3);
    }
    // The sizes are also restored newest first, so the file ends at the size it had before its
    // oldest unflushed write, and any growth since then is cut off.
    if (ftruncate(it->fd, it->size) != 0) _exit(3);
  }
  _exit(kStoppedExit);
}

// The text begins with "marker r " so that CheckedRound can read the round back. Its length is 50
// + (131 r) % 900. For r = 2 that is 312 characters, padded with 'c'.
std::string MarkerText(int round) {
  std::string text = "marker " + std::to_string(round) + " ";
  text.resize(50 + static_cast<size_t>(round * 131) % 900, static_cast<char>('a' + round % 26));
  return text;
}

// The table name is part of the text, so CRA and CRB hold different notes. For r = 4 the length is
// 30 + 3908 % 3000 = 938, padded with 'E'.
std::string RoundText(int round, const std::string& table) {
  std::string text = table + " round " + std::to_string(round) + " ";
  // Long enough for several blob blocks now and then.
  text.resize(30 + static_cast<size_t>(round * 977) % 3000, static_cast<char>('A' + round % 26));
  return text;
}

namespace {

const char* const kTables[] = {"CRA", "CRB"};

void SetMarker(TDataCursor& cursor, int round) {
  std::vector<uint8_t> record;
  // The round-0 row ID 1 is expected to exist. Without it the round cannot go on, so the function
  // throws.
  if (!FindModId(cursor, 1, &record)) throw std::runtime_error("no marker");
  cursor.GetCurrent(record.data(), true);
  uint8_t value[2];
  PutI16(value, static_cast<int16_t>(round % 100));
  cursor.PutField(kModQty, record.data(), value);
  PutBlobText(cursor, kModNotes, record.data(), MarkerText(round));
  cursor.ModifyRecord(record.data(), true, false);
  cursor.FreeBlob(kModNotes, record.data());
}

void InsertRoundRow(TDataCursor& cursor, int round, const std::string& table) {
  // Round rows get QTY 1, which CheckedRound expects as the "/1" suffix.
  std::vector<uint8_t> record =
      NewModRecord(cursor, {1000 + round, "R" + std::to_string(round), 1});
  PutBlobText(cursor, kModNotes, record.data(), RoundText(round, table));
  cursor.InsertRecord(record.data(), false);
  cursor.FreeBlob(kModNotes, record.data());
}

}  // namespace

void CreateRoundTables(const std::string& directory) {
  for (const char* table : kTables) CreateModTable(directory, table);
  // The session exists only for this function, so the tables are closed again when it returns.
  TDataSession session;
  TDataDirectory* db = session.OpenDirectory("", directory);
  for (const char* table : kTables) {
    auto cursor = OpenCursor(db, table);
    std::vector<uint8_t> record = NewModRecord(*cursor, {1, "MARKER", 0});
    PutBlobText(*cursor, kModNotes, record.data(), MarkerText(0));
    cursor->InsertRecord(record.data(), false);
    cursor->FreeBlob(kModNotes, record.data());
  }
}

// Within the transaction each table gets, in order: the marker update, the new row 1000 + round,
// and the deletion of row 1000 + round - 3. For round 5 this deletes 1002 and leaves 1003 to 1005.
// Rounds 1 to 3 delete nothing.
void RunRound(TDataDirectory* db, int round, bool force_flush, TDiskEventHook* hook) {
  std::vector<std::unique_ptr<TDataCursor>> cursors;
  for (const char* table : kTables) cursors.push_back(OpenCursor(db, table));
  db->StartTransaction();
  for (size_t t = 0; t < cursors.size(); ++t) {
    TDataCursor& cursor = *cursors[t];
    SetMarker(cursor, round);
    InsertRoundRow(cursor, round, kTables[t]);
    std::vector<uint8_t> record;
    if (round > 3 && FindModId(cursor, 1000 + round - 3, &record)) {
      cursor.GetCurrent(record.data(), true);
      cursor.DeleteRecord(record.data(), false);
    }
  }
  // The hook is installed after the changes, so only the commit's own writes and flushes are
  // numbered.
  if (hook != nullptr) SetDiskEventHook(hook);
  db->Commit(true, force_flush);
  SetDiskEventHook(nullptr);
}

std::map<int32_t, std::string> TableRows(TDataDirectory* db, const std::string& table) {
  auto cursor = OpenCursor(db, table);
  std::map<int32_t, std::string> rows;
  std::vector<uint8_t> record(cursor->RecordBuffer().size());
  cursor->SetToBegin();
  // GetNext returns 0 while there are records left.
  while (cursor->GetNext(record.data()) == 0) {
    const ModRow row = ReadModRow(*cursor, record.data());
    // Each row maps to "NOTES/QTY", so a single string comparison checks both fields.
    rows[row.id] = BlobText(*cursor, kModNotes, record.data()) + "/" + std::to_string(row.qty);
  }
  return rows;
}

int CheckedRound(const std::string& directory) {
  TDataSession session;
  return CheckedRound(session.OpenDirectory("", directory));
}

int CheckedRound(TDataDirectory* db) {
  // Stays -1 until the first table is read; every later table must name the same round.
  int round = -1;
  for (const char* table : kTables) {
    std::map<int32_t, std::string> rows = TableRows(db, table);
    // The marker's text names the round; QTY must agree with it.
    int marker = -1;
    std::istringstream words(rows[1]);
    std::string word;
    // The first word is "marker" and the second is the round. If the row is missing or malformed,
    // marker is not a valid round, and the comparison below reports it.
    words >> word >> marker;
    if (marker < 0 || rows[1] != MarkerText(marker) + "/" + std::to_string(marker % 100)) {
      ADD_FAILURE() << table << ": marker damaged: " << rows[1];
      return -1;
    }
    std::map<int32_t, std::string> expected{
        {1, MarkerText(marker) + "/" + std::to_string(marker % 100)}};
    // Only the last three rounds, never fewer than round 1. Marker 5 expects 1003 to 1005, marker
    // 1 expects only 1001, and marker 0 expects no round rows.
    for (int k = std::max(1, marker - 2); k <= marker; ++k) {
      expected[1000 + k] = RoundText(k, table) + "/1";
    }
    if (rows != expected) {
      ADD_FAILURE() << table << ": rows differ from round " << marker << " (" << rows.size()
                    << " rows, " << expected.size() << " expected)";
      return -1;
    }
    if (round >= 0 && marker != round) {
      ADD_FAILURE() << "half a transaction: CRA at round " << round << ", " << table << " at round "
                    << marker;
      return -1;
    }
    round = marker;
  }
  return round;
}

bool TablesSound(const std::string& directory, const std::vector<std::string>& tables) {
  bool sound = true;
  for (const std::string& table : tables) {
    std::ostringstream out;
    std::ostringstream err;
    // Any exit code other than kFichaExitOk counts as unsound. The loop goes on, so every bad
    // table is reported.
    if (RunFicha({"check", directory, table}, out, err) != kFichaExitOk) {
      ADD_FAILURE() << table << ": " << out.str() << err.str();
      sound = false;
    }
  }
  return sound;
}

}  // namespace ficha::testing
