/*
 * Checks one examined table for damage and collects each finding as a line of the form "table:
 * where: what". Run fixes the order: the data header, the index header, then one pass over all
 * record slots that records their deleted flags, links and row identifiers, their blob references,
 * the index keys expected for them and their full-text words. After that come the deleted chain,
 * the row identifiers, the index trees and their entries, the full-text index and, last, the blob
 * file. The later steps read the per-slot vectors that ReadRecords fills and the damaged_indexes_
 * list that CheckIndexTrees builds, so the order must be kept. Long runs of one kind of problem
 * are capped at kMaxLinesPerKind lines, followed by a count of the rest.
 */
#include "engine/check/TableCheck.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "common/EngineError.h"
#include "engine/blob/BlobFile.h"
#include "engine/blob/Block.h"
#include "engine/check/ExaminedTable.h"
#include "engine/data/DataFile.h"
#include "engine/data/FieldTypes.h"
#include "engine/data/RecordLayout.h"
#include "engine/data/Scramble.h"
#include "engine/index/IndexChecker.h"
#include "engine/index/IndexFile.h"
#include "engine/index/IndexKey.h"
#include "lib/lang/Cp1252.h"
#include "lib/literal/DateTimeValue.h"

namespace ficha {

namespace {

// Lines of one kind reported per index or chain before they are summed up.
constexpr int kMaxLinesPerKind = 20;

std::string Num(int64_t n) { return std::to_string(n); }

// A date, time or timestamp value within its type's range; other types pass.
bool TemporalInRange(const TFieldDef& def, const uint8_t* value) {
  // Dates and times are read as 32-bit integers and timestamps as 64-bit floats from the value
  // bytes given.
  switch (def.type) {
    case kFldDate:
      return DayNumberInRange(GetI32(value));
    case kFldTime:
      return TimeInRange(GetI32(value));
    case kFldTimestamp:
      return TimestampInRange(GetF64(value));
    default:
      return true;
  }
}

// count bytes of file at offset as stored (zeros past its end).
std::vector<uint8_t> ReadStored(TFileHandler& file, int64_t offset, size_t count) {
  // The buffer is zeroed first, so any bytes past the end of the file stay zero. A count of 0
  // returns without touching the file.
  std::vector<uint8_t> bytes(count, 0);
  if (count == 0) return bytes;
  TFileAccess access(file);
  file.SeekTo(0, offset);
  file.ReadData(bytes.data(), static_cast<int64_t>(count), true);
  return bytes;
}

// The first non-zero byte of bytes[from, to), or -1.
int FirstNonZero(const uint8_t* bytes, int from, int to) {
  // The range is half-open; when from >= to the result is -1.
  for (int i = from; i < to; ++i)
    if (bytes[i] != 0) return i;
  return -1;
}

// What is wrong with the length-prefixed string of width characters at p:
// a length beyond the width or bytes after the text; empty when sound.
std::string ShortStringFault(const uint8_t* p, int width) {
  // p[0] is the length and the text fills bytes 1 to p[0]; everything after it up to the width
  // must be zero. The byte reported is counted from the first character: with width 15 and length
  // 3, a non-zero p[6] is reported as byte 5.
  if (p[0] > width)
    return "length " + Num(p[0]) + " exceeds the width of " + Num(width) + " characters";
  const int at = FirstNonZero(p, 1 + p[0], 1 + width);
  if (at >= 0) return "non-zero bytes after the text (byte " + Num(at - 1) + ")";
  return {};
}

}  // namespace

void TTableCheck::Problem(const std::string& where, const std::string& text) {
  // Table names are kept in Cp1252, so the name is converted for the report.
  problems_.push_back(Cp1252ToUtf8(table_.Name()) + ": " + where + ": " + text);
}

std::string TTableCheck::IndexLabel(int index) {
  if (index == kPrimaryIndex) return "primary index";
  return "index '" + Cp1252ToUtf8(table_.Index().IndexDefinition(index).name) + "'";
}

std::vector<std::string> TTableCheck::Run() {
  // These are cleared so that Run can be called again. The per-slot vectors are reassigned by
  // ReadRecords itself.
  problems_.clear();
  blobs_.clear();
  damaged_indexes_.clear();
  index_problems_ = 0;
  CheckDataHeader();
  // index_problems_ counts the problems added by the index header step and by the index tree,
  // entry and text steps, measured as the growth of problems_ around them.
  size_t before = problems_.size();
  CheckIndexHeader();
  index_problems_ += problems_.size() - before;
  ReadRecords();
  CheckDeletedChain();
  CheckRowIdentifiers();
  before = problems_.size();
  CheckIndexTrees();
  for (int i = 0; i < kIndexSlotCount; ++i)
    if (key_checked_[static_cast<size_t>(i)]) CheckIndexContents(i);
  if (text_checked_) CheckTextIndex();
  index_problems_ += problems_.size() - before;
  CheckBlobFile();
  return problems_;
}

// ---- data file ----

void TTableCheck::CheckDataHeader() {
  TDataFile& data = table_.Data();
  const size_t before = problems_.size();
  const std::string where = "data header";
  if (data.Header().version != kDataFormatVersion)
    Problem(where, "format version " + Num(data.Header().version) + ", expected 5");

  // Fields that are neither calculated nor auto-increment follow the record prefix in order, each
  // taking its physical size plus one flag byte. For example, a 10-byte field at offset P puts the
  // next field at P + 11. Auto-increment fields sit at the row identifier offset and take no space
  // here.
  int64_t running = kRecordPrefixSize;
  int blob_fields = 0;
  for (size_t i = 0; i < data.FieldDefs().size(); ++i) {
    const TFieldDef& def = data.FieldDefs()[i];
    const std::string field =
        "field " + Num(static_cast<int64_t>(i + 1)) + " '" + Cp1252ToUtf8(def.name) + "'";
    if (def.number != i + 1) Problem(field, "field number " + Num(def.number));
    int phys = FieldPhysicalSize(def.type, def.size);
    if (phys < 0) {
      Problem(field, "unknown field type " + Num(def.type));
      // A field of unknown type does not advance running, so the offsets of the fields after it
      // are compared with a shorter sum.
      continue;
    }
    if (def.phys_size != phys)
      Problem(field, "physical size " + Num(def.phys_size) + ", the type gives " + Num(phys));
    if (def.type == kFldBlob) ++blob_fields;
    if (def.calculated) continue;
    if (IsAutoIncField(def.type, def.subtype)) {
      if (def.offset != kRecordRowIdOffset)
        Problem(field, "offset " + Num(def.offset) + ", expected " + Num(kRecordRowIdOffset));
    } else {
      if (def.offset != running)
        Problem(field, "offset " + Num(def.offset) + ", expected " + Num(running));
      running += phys + 1;
    }
  }
  if (running != data.RecordSize())
    Problem(where, "record size " + Num(data.RecordSize()) + ", the fields take " + Num(running));
  if (blob_fields != data.BlobFieldCount())
    Problem(where, "blob field count " + Num(data.BlobFieldCount()) + ", the fields hold " +
                       Num(blob_fields));

  const int64_t size = data.GetFileSize();
  const int64_t start = data.DataStart();
  int64_t in_file = 0;
  // A file shorter than its definitions leaves in_file at 0, and so does a record size of zero.
  if (size < start) {
    Problem(where, "the file (" + Num(size) + " bytes) ends inside the field definitions");
  } else if (data.RecordSize() > 0) {
    in_file = (size - start) / data.RecordSize();
    if ((size - start) % data.RecordSize() != 0)
      Problem(where, "the records take " + Num(size - start) +
                         " bytes, not a multiple of the record size " + Num(data.RecordSize()));
  }
  // The slot count is compared with the file, but the message shows the header's next record
  // number.
  if (data.RecordSlotCount() != in_file)
    Problem(where, "next record number " + Num(data.NextRecordNumber()) + ", the file holds " +
                       Num(in_file) + " record slots");
  // A first deleted record of 0 means the chain is empty, so 0 up to in_file is accepted.
  if (data.FirstDeletedRecord() < 0 || data.FirstDeletedRecord() > in_file)
    Problem(where,
            "first deleted record " + Num(data.FirstDeletedRecord()) + " lies outside the file");

  CheckStoredDataHeader();

  // The engine's own validation covers names, literals and the language;
  // run it only when the counts above agree, so that it adds no duplicate.
  if (problems_.size() == before) {
    try {
      data.ValidateTable();
    } catch (const EFichaEngineError& e) {
      Problem("field definitions", e.what());
    }
  }
}

void TTableCheck::CheckStoredDataHeader() {
  TDataFile& data = table_.Data();
  // Reads the header and the field definitions as the bytes stored on disk, so the bytes after
  // each text and the unused tails are checked one by one.
  const std::vector<uint8_t> header = ReadStored(data, 0, kTableHeaderSize);
  for (const auto& [offset, width, what] :
       {std::tuple<int, int, const char*>{35, 50, "description"}, {87, 15, "password"}}) {
    const std::string fault = ShortStringFault(header.data() + offset, width);
    if (!fault.empty()) Problem("data header", std::string(what) + ": " + fault);
  }
  if (FirstNonZero(header.data(), 120, kTableHeaderSize) >= 0)
    Problem("data header", "reserved bytes 120-126 are not zero");

  const size_t count = data.FieldDefs().size();
  std::vector<uint8_t> defs = ReadStored(data, kTableHeaderSize, count * kFieldDefSize);
  // In an encrypted table the stored definitions are scrambled; ScrambleBlock is applied to them
  // before they are read.
  if (data.Encrypted()) ScrambleBlock(defs.data(), defs.size());
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* def = defs.data() + i * kFieldDefSize;
    const std::string field = "field " + Num(static_cast<int64_t>(i + 1)) + " '" +
                              Cp1252ToUtf8(data.FieldDefs()[i].name) + "'";
    for (const auto& [offset, width, what] : {std::tuple<int, int, const char*>{2, 30, "name"},
                                              {33, 50, "description"},
                                              {94, 50, "minimum"},
                                              {145, 50, "maximum"},
                                              {196, 50, "default"}}) {
      const std::string fault = ShortStringFault(def + offset, width);
      if (!fault.empty()) Problem(field, std::string(what) + ": " + fault);
    }
    // Every byte from 248 to the end of a definition must be zero.
    const int at = FirstNonZero(def, 248, kFieldDefSize);
    if (at >= 0)
      Problem(field, "non-zero byte " + Num(at) + " in the unused tail of its definition");
  }
}

void TTableCheck::ReadRecords() {
  TDataFile& data = table_.Data();
  TIndexFile& index = table_.Index();
  slots_ = table_.ReadableSlots();
  // These vectors are indexed by record number from 1 to slots_; element 0 is unused.
  deleted_.assign(static_cast<size_t>(slots_) + 1, 0);
  link_.assign(static_cast<size_t>(slots_) + 1, 0);
  row_id_.assign(static_cast<size_t>(slots_) + 1, 0);
  key_checked_.assign(kIndexSlotCount, false);
  key_size_.assign(kIndexSlotCount, 0);
  expected_keys_.assign(kIndexSlotCount, {});

  std::vector<const TKeyDescriptor*> keys(kIndexSlotCount, nullptr);
  for (int i = 0; i < kIndexSlotCount; ++i) {
    // The full-text index is checked separately. Unused and temporary indexes are skipped. Keys
    // throws when a definition cannot be used.
    if (i == kSysTextIndex || !index.IndexInUse(i) || index.IndexDefinition(i).temporary) continue;
    try {
      keys[static_cast<size_t>(i)] = &index.Keys(i);
    } catch (const EFichaEngineError& e) {
      Problem(IndexLabel(i), std::string("definition unusable: ") + e.what());
      continue;
    }
    const size_t k = static_cast<size_t>(keys[static_cast<size_t>(i)]->KeySize());
    key_checked_[static_cast<size_t>(i)] = true;
    key_size_[static_cast<size_t>(i)] = static_cast<int>(k);
    // The expected keys take k bytes per slot, with record n at (n - 1) * k.
    expected_keys_[static_cast<size_t>(i)].assign(k * static_cast<size_t>(slots_), 0);
  }

  expected_words_.clear();
  words_unknown_.assign(static_cast<size_t>(slots_) + 1, 0);
  text_checked_ = false;
  // The full-text index is checked only when it names fields. Keys is called only to find out
  // whether its definition can be used.
  if (index.IndexDefinition(kSysTextIndex).field_count > 0) {
    try {
      index.Keys(kSysTextIndex);
      text_settings_ = index.ReadTextIndexSettings();
      text_checked_ = true;
    } catch (const EFichaEngineError& e) {
      Problem(IndexLabel(kSysTextIndex), std::string("definition unusable: ") + e.what());
    }
  }

  std::vector<uint8_t> record;
  active_ = 0;
  // The cache puts each active record's own number into bytes 1-4; the
  // stored prefixes are read apart, a block of records at a time.
  const size_t size = data.RecordSize();
  // The number of records that fit in 64 KiB, at least 1; for example 300-byte records give 218
  // per read.
  const int32_t per_read = std::max<int32_t>(1, static_cast<int32_t>(65536 / size));
  std::vector<uint8_t> stored;
  int32_t stored_first = 0;
  int link_lines = 0, flag_lines = 0, link_more = 0, flag_more = 0;
  int range_lines = 0, range_more = 0;
  // Records are read a block at a time past the cache; a block that cannot
  // be read is read again record by record, so that the problem names the
  // record.
  const size_t extent = table_.RecordExtent();
  std::vector<uint8_t> block;
  int32_t block_first = 0, block_count = 0, single_to = 0;
  for (int32_t n = 1; n <= slots_; ++n) {
    // A new block is read when n lies past the current block and outside the range marked for
    // single reads. When a block read fails, single_to marks its k records to be read one at a
    // time.
    if (n >= block_first + block_count && n > single_to) {
      const int32_t k = std::min(per_read, slots_ - n + 1);
      try {
        table_.ReadRecords(n, k, &block);
        block_first = n;
        block_count = k;
      } catch (const EFichaEngineError&) {
        block_first = block_count = 0;
        single_to = n + k - 1;
      }
    }
    if (n < block_first + block_count) {
      const uint8_t* at = block.data() + static_cast<size_t>(n - block_first) * size;
      record.assign(at, at + size);
      // A record taken from a block is padded to the same extent that ReadRecord gives its copy.
      record.resize(extent, 0);
    } else {
      try {
        table_.ReadRecord(n, slots_, &record);
      } catch (const EFichaEngineError& e) {
        Problem("record " + Num(n), std::string("unreadable: ") + e.what());
        // The slot count is cut to the records before the unreadable one, so every later step
        // looks only at those.
        slots_ = n - 1;
        break;
      }
    }
    const size_t s = static_cast<size_t>(n);
    deleted_[s] = record[kRecordDeletedOffset];
    link_[s] = RecordLink(record.data());
    row_id_[s] = RecordRowId(record.data());
    if (deleted_[s] > 1)
      Problem("record " + Num(n), "deleted flag " + Num(deleted_[s]) + ", expected 0 or 1");
    const bool active = deleted_[s] == 0;
    if (active) {
      ++active_;
      // The stored bytes are read only when an active record lies outside the range already read,
      // per_read records at a time starting with that record.
      if (stored_first == 0 || n >= stored_first + per_read) {
        stored_first = n;
        const int32_t k = std::min(per_read, slots_ - n + 1);
        stored = ReadStored(data, data.RecordOffset(n), static_cast<size_t>(k) * size);
      }
      uint8_t prefix[kRecordPrefixSize];
      std::memcpy(prefix, stored.data() + static_cast<size_t>(n - stored_first) * size,
                  kRecordPrefixSize);
      // In an encrypted table the stored prefix is scrambled; ScrambleBlock is applied to it
      // before its link is read.
      if (data.Encrypted()) ScrambleBlock(prefix, kRecordPrefixSize);
      // An active record must hold its own number in its link.
      if (RecordLink(prefix) != n) {
        if (++link_lines <= kMaxLinesPerKind)
          Problem("record " + Num(n),
                  "active, but bytes 1-4 hold " + Num(RecordLink(prefix)) + ", not its number");
        else
          ++link_more;
      }
      for (const TFieldDef& def : data.FieldDefs()) {
        if (def.calculated || IsAutoIncField(def.type, def.subtype)) continue;
        // The byte at the field offset is its flag: 1 is checked against the type's range, 0
        // passes, and any other value is reported.
        const uint8_t flag = record[def.offset];
        if (flag == 1 && !TemporalInRange(def, FieldValue(record.data(), def))) {
          if (++range_lines <= kMaxLinesPerKind)
            Problem("record " + Num(n), "field '" + Cp1252ToUtf8(def.name) +
                                            "' holds a value outside the range of its type");
          else
            ++range_more;
        }
        if (flag <= 1) continue;
        if (++flag_lines <= kMaxLinesPerKind)
          Problem("record " + Num(n), "field '" + Cp1252ToUtf8(def.name) + "' has null flag " +
                                          Num(flag) + ", expected 0 or 1");
        else
          ++flag_more;
      }
      for (const TFieldDef& def : data.FieldDefs()) {
        if (def.type == kFldBlob && !def.calculated && !FieldIsNull(record.data(), def)) {
          TBlobReference ref = TBlobReference::Decode(FieldValue(record.data(), def));
          // A reference whose first block is 0 has no chain to check.
          if (ref.first_block != 0) blobs_.push_back({n, def.number, ref});
        }
      }
      if (text_checked_) CollectWords(n, record.data());
    }
    for (int i = 0; i < kIndexSlotCount; ++i) {
      if (!key_checked_[static_cast<size_t>(i)]) continue;
      // The "Sys Deleted" index gets a key for every slot, deleted ones included. Other indexes
      // get keys only for active records; their slots for deleted records stay zero and are never
      // compared.
      if (!active && i != kSysDeletedIndex) continue;
      const size_t k = static_cast<size_t>(key_size_[static_cast<size_t>(i)]);
      keys[static_cast<size_t>(i)]->BuildKey(
          record.data(), expected_keys_[static_cast<size_t>(i)].data() + (s - 1) * k);
    }
  }
  ReportMore(link_more, flag_more, range_more);
}

void TTableCheck::ReportMore(int links, int flags, int ranges) {
  if (links > 0) Problem("records", Num(links) + " more active records hold another number");
  if (flags > 0) Problem("records", Num(flags) + " more null flags other than 0 or 1");
  if (ranges > 0) Problem("records", Num(ranges) + " more dates or times outside their range");
}

void TTableCheck::CheckDeletedChain() {
  const std::string where = "deleted chain";
  std::vector<uint8_t> on_chain(static_cast<size_t>(slots_) + 1, 0);
  // The chain is followed from the header through link_ and stops at the first link that leaves
  // the file, loops, or reaches a record that is not deleted.
  int32_t n = table_.Data().FirstDeletedRecord();
  int32_t from = 0;
  while (n != 0) {
    const std::string origin = from == 0 ? "the header" : "record " + Num(from);
    // slots_ may have been cut at an unreadable record, so a link past that record counts as
    // outside the file.
    if (n < 0 || n > slots_) {
      Problem(where, origin + " links to record " + Num(n) + ", outside the file");
      break;
    }
    if (on_chain[static_cast<size_t>(n)]) {
      Problem(where, origin + " links back to record " + Num(n) + " (the chain loops)");
      break;
    }
    on_chain[static_cast<size_t>(n)] = 1;
    if (deleted_[static_cast<size_t>(n)] == 0) {
      Problem(where, origin + " links to record " + Num(n) + ", which is not deleted");
      break;
    }
    from = n;
    n = link_[static_cast<size_t>(n)];
  }
  // Without a primary index deleted slots are never reused, so only the
  // latest one is on the chain; with one, every deleted slot must be.
  if (table_.Index().NoPrimaryIndex()) return;
  // missing counts every deleted record that is not on the chain; only the first kMaxLinesPerKind
  // are named, and the rest are given as a count.
  int reported = 0, missing = 0;
  for (int32_t r = 1; r <= slots_; ++r) {
    if (deleted_[static_cast<size_t>(r)] == 0 || on_chain[static_cast<size_t>(r)]) continue;
    if (++missing <= kMaxLinesPerKind) {
      ++reported;
      Problem("record " + Num(r), "deleted but not on the deleted chain");
    }
  }
  if (missing > reported)
    Problem(where, Num(missing - reported) + " more deleted records are not on the chain");
}

void TTableCheck::CheckRowIdentifiers() {
  // (row identifier, record) sorted: a record that repeats an identifier
  // follows the first record holding it.
  std::vector<std::pair<int32_t, int32_t>> by_id;
  for (int32_t n = 1; n <= slots_; ++n)
    if (deleted_[static_cast<size_t>(n)] == 0)
      by_id.emplace_back(row_id_[static_cast<size_t>(n)], n);
  std::sort(by_id.begin(), by_id.end());
  struct Repeat {
    int32_t record, id, first;
  };
  std::vector<Repeat> repeats;
  // first is the position of the first pair in the current run of equal identifiers. For example,
  // (7,3), (7,9), (7,12) report records 9 and 12 as repeating the identifier of record 3.
  for (size_t i = 1, first = 0; i < by_id.size(); ++i) {
    if (by_id[i].first != by_id[first].first) {
      first = i;
      continue;
    }
    repeats.push_back({by_id[i].second, by_id[i].first, by_id[first].second});
  }
  // Reported in record order.
  std::sort(repeats.begin(), repeats.end(),
            [](const Repeat& a, const Repeat& b) { return a.record < b.record; });
  const int reported = static_cast<int>(repeats.size());
  for (int i = 0; i < std::min(reported, kMaxLinesPerKind); ++i) {
    const Repeat& r = repeats[static_cast<size_t>(i)];
    Problem("record " + Num(r.record),
            "row identifier " + Num(r.id) + " is also that of record " + Num(r.first));
  }
  if (reported > kMaxLinesPerKind)
    Problem("row identifiers", Num(reported - kMaxLinesPerKind) + " more records repeat one");
  // New records get the header's last row identifier plus one.
  if (!by_id.empty()) {
    // The first record holding the highest identifier.
    const auto highest =
        std::lower_bound(by_id.begin(), by_id.end(), std::make_pair(by_id.back().first, 0));
    const int32_t last = table_.Data().LastRowIdentifier();
    if (last < highest->first)
      Problem("data header", "last row identifier " + Num(last) + " is below row identifier " +
                                 Num(highest->first) + " of record " + Num(highest->second) +
                                 " (a new record would repeat one)");
  }
}

// ---- index file ----

void TTableCheck::CheckIndexHeader() {
  TIndexFile& index = table_.Index();
  const std::string where = "index header";
  try {
    // Errors from the engine's header validation are reported, and the byte checks below still
    // run.
    index.ValidateIndexHeader();
  } catch (const EFichaEngineError& e) {
    Problem(where, e.what());
  }
  const uint8_t* image = index.HeaderImage();
  if (FirstNonZero(image, 4, 8) >= 0) Problem(where, "bytes 4-7 are not zero");
  if (NoPrimaryFlagContradicted(image)) {
    // The message depends on whether a primary index is defined.
    Problem(where, "the no-primary-index byte is " + Num(image[kIdxHdrNoPrimary]) +
                       (index.IndexInUse(kPrimaryIndex) ? ", but the primary index is defined"
                                                        : ", not 0 or 1"));
  }
  if (FirstNonZero(image, kIdxHdrChanged + 1, kIndexHeaderSize) >= 0)
    Problem(where, "reserved bytes 3980-4095 are not zero");
  for (int i = 0; i < kIndexSlotCount; ++i) {
    // Each slot holds its name as a length-prefixed string of up to kMaxIndexNameLength
    // characters; the reserved ranges 94-95 and 102 to the end of the slot must be zero.
    const uint8_t* slot = image + kIdxHdrSlots + kIndexSlotSize * i;
    const std::string label = "index slot " + Num(i);
    const std::string fault = ShortStringFault(slot, kMaxIndexNameLength);
    if (!fault.empty()) Problem(label, "name: " + fault);
    if (FirstNonZero(slot, 94, 96) >= 0 || FirstNonZero(slot, 102, kIndexSlotSize) >= 0)
      Problem(label, "reserved bytes are not zero");
  }
  // Temporary indexes exist only in the program that made them and are
  // never stored.
  for (int i : index.TemporaryFlagsInFile())
    Problem(IndexLabel(i), "marked temporary in the index file");
  const int64_t size = index.GetFileSize();
  // The file must hold NextPageNumber whole pages; for example, a next page number of 10 needs ten
  // pages' worth of bytes.
  const int64_t needed = int64_t{index.NextPageNumber()} * kIndexPageSize;
  if (size < needed)
    Problem(where, "next page number " + Num(index.NextPageNumber()) + " needs " + Num(needed) +
                       " bytes, the file has " + Num(size));
}

void TTableCheck::CheckIndexTrees() {
  TIndexFile& index = table_.Index();
  TIndexChecker checker(&index);
  std::vector<std::string> found;
  try {
    // The checker's lines are collected and then renamed below, so the output names indexes as the
    // rest of the check does.
    found = checker.CheckFile().problems;
  } catch (const std::exception&) {
    // An index whose definition cannot be used stops the whole-file check;
    // check the others one by one.
    found.clear();
    for (int i = 0; i < kIndexSlotCount; ++i) {
      if (!index.IndexInUse(i)) continue;
      try {
        for (auto& p : checker.CheckIndex(i).problems) found.push_back(p);
      } catch (const std::exception& e) {
        found.push_back("index " + Num(i) + " page " + Num(index.RootPage(i)) +
                        ": tree not checked: " + e.what());
      }
    }
  }
  for (const std::string& text : found) {
    // The checker's lines start "index N page P: "; name the index instead.
    int slot = -1;
    size_t rest = 0;
    // For example, "index 3 page 17: bad link" gives slot 3 and rest at the space after "3", so
    // the location becomes "index 'X' page 17" and the text "bad link". Each slot reported here is
    // added to damaged_indexes_.
    if (text.rfind("index ", 0) == 0) {
      slot = std::atoi(text.c_str() + 6);
      rest = text.find(' ', 6);
    }
    if (slot >= 0 && slot < kIndexSlotCount && rest != std::string::npos) {
      if (std::find(damaged_indexes_.begin(), damaged_indexes_.end(), slot) ==
          damaged_indexes_.end())
        damaged_indexes_.push_back(slot);
      size_t colon = text.find(": ", rest);
      std::string page =
          text.substr(rest + 1, colon == std::string::npos ? std::string::npos : colon - rest - 1);
      Problem(IndexLabel(slot) + " " + page,
              colon == std::string::npos ? std::string("damaged") : text.substr(colon + 2));
    } else {
      Problem("index file", text);
    }
  }
  // The active record count in the index header must match the count the data pass found.
  if (index.ActiveRecords() != active_)
    Problem("index header", "active record count " + Num(index.ActiveRecords()) +
                                ", the data file holds " + Num(active_) + " active records");
}

void TTableCheck::CheckIndexContents(int index_number) {
  TIndexFile& index = table_.Index();
  const std::string label = IndexLabel(index_number);
  const size_t k = static_cast<size_t>(key_size_[static_cast<size_t>(index_number)]);
  const std::vector<uint8_t>& expected = expected_keys_[static_cast<size_t>(index_number)];
  // The "Sys Deleted" index expects an entry for every slot, so deleted records are neither
  // rejected nor left out for it.
  const bool every_slot = index_number == kSysDeletedIndex;
  std::vector<uint8_t> seen(static_cast<size_t>(slots_) + 1, 0);
  // A unique index cannot hold two records with equal keys ("Sys Deleted"
  // keys end with the row identifier, whose duplicates are reported apart).
  const bool unique =
      index_number != kSysDeletedIndex && index.IndexDefinition(index_number).unique;
  // The records whose entries match, in the index's order.
  std::vector<int32_t> in_order;
  int lines = 0, more = 0;
  auto report = [&](const std::string& text) {
    if (++lines <= kMaxLinesPerKind) {
      Problem(label, text);
    } else {
      ++more;
    }
  };
  try {
    TLeafWalk walk(index, index_number);
    while (walk.Next()) {
      const int32_t n = walk.Value();
      // The checks run in order; an entry that fails one is reported once and not checked further.
      if (n < 1 || n > slots_) {
        report("an entry refers to record " + Num(n) + ", outside the data file");
        continue;
      }
      const size_t s = static_cast<size_t>(n);
      if (!every_slot && deleted_[s] != 0) {
        report("an entry refers to deleted record " + Num(n));
        continue;
      }
      if (std::memcmp(walk.Key(), expected.data() + (s - 1) * k, k) != 0) {
        report("the entry of record " + Num(n) + " does not match the record's key");
        continue;
      }
      // seen counts the entries per record, so a second entry for the same record is reported.
      if (seen[s]++ != 0) report("record " + Num(n) + " has more than one entry");
      if (unique) in_order.push_back(n);
    }
  } catch (const std::exception& e) {
    // The tree checker has described the damage already.
    if (std::find(damaged_indexes_.begin(), damaged_indexes_.end(), index_number) ==
        damaged_indexes_.end())
      Problem(label, std::string("leaves cannot be walked: ") + e.what());
    // The walk stopped partway, so the missing-entry and uniqueness checks below are not run for
    // this index.
    return;
  }
  // A record without an entry is reported after the walk, since only then are all entries known.
  for (int32_t n = 1; n <= slots_; ++n) {
    const size_t s = static_cast<size_t>(n);
    if (seen[s] != 0 || (!every_slot && deleted_[s] != 0)) continue;
    report((every_slot ? "record slot " : "record ") + Num(n) + " has no entry");
  }
  if (more > 0) Problem(label, Num(more) + " more problems of its entries");

  if (!unique) return;
  const TKeyDescriptor& keys = index.Keys(index_number);
  auto key_of = [&](int32_t n) { return expected.data() + static_cast<size_t>(n - 1) * k; };
  // Sound entries give the records in key order, so that only records with
  // equal keys need ordering (by record number, as the stable sort of the
  // records leaves them); should the keys not be in order, or the entries
  // not be sound, the records are sorted here.
  std::vector<int32_t> records;
  // The entries give the records in key order only when no problem was reported for this index, so
  // any report at all, including a missing entry, leads to the full sort below.
  bool ordered = lines == 0;
  if (ordered) {
    records = std::move(in_order);
    // One pass: each run of equal keys is ordered as it ends.
    for (size_t j = 1, run = 0; j <= records.size(); ++j) {
      if (j < records.size()) {
        const int c = keys.Compare(key_of(records[j - 1]), key_of(records[j]));
        if (c > 0) {
          ordered = false;
          break;
        }
        if (c == 0) continue;
      }
      std::sort(records.begin() + static_cast<std::ptrdiff_t>(run),
                records.begin() + static_cast<std::ptrdiff_t>(j));
      run = j;
    }
  }
  if (!ordered) {
    records.clear();
    for (int32_t n = 1; n <= slots_; ++n)
      if (deleted_[static_cast<size_t>(n)] == 0) records.push_back(n);
    // The sort is stable, so records with equal keys stay in record number order, as in the fast
    // path.
    std::stable_sort(records.begin(), records.end(),
                     [&](int32_t a, int32_t b) { return keys.Compare(key_of(a), key_of(b)) < 0; });
  }
  int duplicates = 0;
  // Equal keys sit next to each other, so a run of three records with one key gives two lines.
  for (size_t j = 1; j < records.size(); ++j) {
    if (keys.Compare(key_of(records[j - 1]), key_of(records[j])) != 0) continue;
    if (++duplicates <= kMaxLinesPerKind)
      Problem(label, "records " + Num(records[j - 1]) + " and " + Num(records[j]) +
                         " have the same key in a unique index");
  }
  if (duplicates > kMaxLinesPerKind)
    Problem(label, Num(duplicates - kMaxLinesPerKind) + " more records with duplicate keys");
}

void TTableCheck::CollectWords(int32_t n, const uint8_t* record) {
  TIndexFile& index = table_.Index();
  const TIndexDef def = index.IndexDefinition(kSysTextIndex);
  const TKeyLanguage& language = index.Keys(kSysTextIndex).Language();
  const int32_t row_id = RecordRowId(record);
  // Each expected entry is a text key built from the field number, the word and the row
  // identifier, followed by the record number in four bytes. This matches the form CheckTextIndex
  // builds from the leaves.
  std::string entry(kSysTextKeySize + 4, '\0');
  for (int f = 0; f < def.field_count && f < kMaxKeyFields; ++f) {
    const TFieldDef* field = table_.Data().FieldDefByNumber(def.field_numbers[f]);
    // Fields that are missing, calculated or null give no words.
    if (field == nullptr || field->calculated || FieldIsNull(record, *field)) continue;
    std::string text;
    const uint8_t* value = FieldValue(record, *field);
    if (field->type == kFldBlob) {
      TBlobReference ref = TBlobReference::Decode(value);
      try {
        std::vector<uint8_t> content = table_.LoadBlob(field->number, ref);
        text.assign(content.begin(), content.end());
      } catch (const EFichaEngineError&) {
        // The blob checks below describe the damage.
        words_unknown_[static_cast<size_t>(n)] = 1;
        continue;
      }
    } else {
      // The text ends at the first zero byte or after phys_size bytes, whichever comes first.
      text.assign(reinterpret_cast<const char*>(value),
                  strnlen(reinterpret_cast<const char*>(value), field->phys_size));
    }
    for (const std::string& word : text_settings_.SplitWords(text, language)) {
      TKeyDescriptor::BuildTextKey(field->number, word, row_id,
                                   reinterpret_cast<uint8_t*>(entry.data()));
      PutI32(reinterpret_cast<uint8_t*>(entry.data()) + kSysTextKeySize, n);
      expected_words_.push_back(entry);
    }
  }
}

void TTableCheck::CheckTextIndex() {
  TIndexFile& index = table_.Index();
  const std::string label = IndexLabel(kSysTextIndex);
  std::vector<std::string> actual;
  try {
    TLeafWalk walk(index, kSysTextIndex);
    std::string entry(kSysTextKeySize + 4, '\0');
    while (walk.Next()) {
      std::memcpy(entry.data(), walk.Key(), kSysTextKeySize);
      PutI32(reinterpret_cast<uint8_t*>(entry.data()) + kSysTextKeySize, walk.Value());
      actual.push_back(entry);
    }
  } catch (const std::exception& e) {
    if (std::find(damaged_indexes_.begin(), damaged_indexes_.end(), kSysTextIndex) ==
        damaged_indexes_.end())
      Problem(label, std::string("leaves cannot be walked: ") + e.what());
    return;
  }
  // Both lists are sorted bytewise and then merged. Equal entries are paired one to one, so a
  // duplicate on either side is reported.
  std::sort(actual.begin(), actual.end());
  std::sort(expected_words_.begin(), expected_words_.end());
  auto describe = [&](const std::string& entry) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(entry.data());
    // The field number is read from bytes 1 and 2, high byte first. The word starts at byte 3 and
    // ends at a zero byte or its maximum length. The record number follows the key.
    const uint16_t field = static_cast<uint16_t>((bytes[1] << 8) | bytes[2]);
    std::string word(entry.data() + 3, strnlen(entry.data() + 3, kSysTextKeySize - 7));
    const TFieldDef* def = table_.Data().FieldDefByNumber(field);
    return "word '" + Cp1252ToUtf8(word) + "' of field '" +
           (def != nullptr ? Cp1252ToUtf8(def->name) : Num(field)) + "' in record " +
           Num(GetI32(bytes + kSysTextKeySize));
  };
  int lines = 0, more = 0;
  auto report = [&](const std::string& text) {
    if (++lines <= kMaxLinesPerKind) {
      Problem(label, text);
    } else {
      ++more;
    }
  };
  auto record_of = [](const std::string& entry) {
    return GetI32(reinterpret_cast<const uint8_t*>(entry.data()) + kSysTextKeySize);
  };
  size_t a = 0, e = 0;
  while (a < actual.size() || e < expected_words_.size()) {
    // An entry found only in the index is reported as extra, unless its record's words could not
    // be fully read. An entry found only among the expected ones is reported as missing.
    if (e == expected_words_.size() || (a < actual.size() && actual[a] < expected_words_[e])) {
      const int32_t n = record_of(actual[a]);
      const bool unknown = n >= 1 && n <= slots_ && words_unknown_[static_cast<size_t>(n)];
      if (!unknown) report("an entry for the " + describe(actual[a]) + " that the record lacks");
      ++a;
    } else if (a == actual.size() || expected_words_[e] < actual[a]) {
      report("the " + describe(expected_words_[e]) + " has no entry");
      ++e;
    } else {
      ++a;
      ++e;
    }
  }
  if (more > 0) Problem(label, Num(more) + " more problems of its entries");
}

// ---- blob file ----

void TTableCheck::CheckBlobFile() {
  TBlobFile* blob = table_.Blob();
  // A table without a blob file is a problem only when some record refers to a blob.
  if (blob == nullptr) {
    if (!blobs_.empty()) Problem("blob file", "missing, but records refer to blobs");
    return;
  }
  const std::string where = "blob header";
  if (blob->Header().Version() != kBlobFormatVersion)
    Problem(where, "format version " + Num(blob->Header().Version()) + ", expected 5");
  {
    const auto& image = blob->Header().Image();
    if (FirstNonZero(image.data(), 4, 8) >= 0) Problem(where, "bytes 4-7 are not zero");
    if (FirstNonZero(image.data(), 18, kBlobHeaderSize) >= 0)
      Problem(where, "reserved bytes 18-511 are not zero");
  }
  const int64_t size = blob->GetFileSize();
  const int64_t block_size = blob->BlockSize();
  const int32_t count = blob->BlockCount();
  // Only whole blocks after the header count. blocks is the smaller of the header's count and the
  // file's, and at least 0, so valid block numbers run from 1 to blocks.
  int32_t in_file =
      size > kBlobHeaderSize ? static_cast<int32_t>((size - kBlobHeaderSize) / block_size) : 0;
  if (count < 0) {
    Problem(where, "next block number " + Num(blob->Header().NextBlock()) + " is below 1");
  } else if (in_file < count) {
    Problem(where, "the header counts " + Num(count) + " blocks, the file holds " + Num(in_file));
  }
  const int32_t blocks = std::max(0, std::min(count, in_file));
  const int data_size = blob->BlockDataSize();

  // Who uses each block: 0 nobody, 1 the free chain, else 2 + the blob's
  // position in blobs_.
  std::vector<int64_t> user(static_cast<size_t>(blocks) + 1, 0);
  // Reads block n. It returns false, and reports an engine error under label, when the block
  // cannot be read; a read that gives no block also returns false.
  auto fetch = [&](int32_t n, TPinnedBlock* block, const std::string& label) {
    try {
      blob->GetBlock(nullptr, n, 1, block);
      return static_cast<bool>(*block);
    } catch (const EFichaEngineError& e) {
      Problem(label, std::string("block ") + Num(n) + " unreadable: " + e.what());
      return false;
    }
  };

  // Free chain.
  {
    const std::string label = "blob free chain";
    // Each free block is marked 1. The walk stops at a number outside the file, at a block already
    // marked (a loop), or at a block it cannot read.
    int32_t n = blob->Header().FirstFreeBlock();
    int32_t from = 0;
    while (n != 0) {
      const std::string origin = from == 0 ? "the header" : "block " + Num(from);
      if (n < 0 || n > blocks) {
        Problem(label, origin + " links to block " + Num(n) + ", outside the file");
        break;
      }
      if (user[static_cast<size_t>(n)] != 0) {
        Problem(label, origin + " links back to block " + Num(n) + " (the chain loops)");
        break;
      }
      user[static_cast<size_t>(n)] = 1;
      TPinnedBlock block;
      if (!fetch(n, &block, label)) break;
      from = n;
      n = block->Header().next;
    }
  }

  // The chain of every blob.
  const TDataFile& data = table_.Data();
  for (size_t b = 0; b < blobs_.size(); ++b) {
    const TBlobUse& use = blobs_[b];
    const TFieldDef* def = data.FieldDefByNumber(use.field);
    const std::string label = "record " + Num(use.record) + " field '" +
                              Cp1252ToUtf8(def != nullptr ? def->name : std::string()) + "'";
    int32_t n = use.reference.first_block;
    int32_t prev = 0;
    int64_t total = -1, sum = 0;
    bool broken = false;
    while (n != 0) {
      const std::string origin = prev == 0 ? "the record" : "block " + Num(prev);
      if (n < 0 || n > blocks) {
        Problem(label, origin + " links to blob block " + Num(n) + ", outside the file");
        broken = true;
        break;
      }
      // owner tells a block on the free chain, a block already passed by this chain (a loop) and a
      // block of another record apart, so the report can say which one it is.
      int64_t& owner = user[static_cast<size_t>(n)];
      if (owner != 0) {
        Problem(label, origin + " links to blob block " + Num(n) + ", which " +
                           (owner == 1 ? std::string("is on the free chain")
                            : owner == static_cast<int64_t>(b) + 2
                                ? std::string("this chain already passed (the chain loops)")
                                : "belongs to record " +
                                      Num(blobs_[static_cast<size_t>(owner - 2)].record)));
        broken = true;
        break;
      }
      owner = static_cast<int64_t>(b) + 2;
      TPinnedBlock block;
      if (!fetch(n, &block, label)) {
        broken = true;
        break;
      }
      const TBlockHeader& h = block->Header();
      const std::string at = "blob block " + Num(n);
      // Each block must carry the reference's revision, link back to the block before it, and use
      // no more than a block's data size. The first block also states the total length of the
      // blob.
      if (h.revision != use.reference.revision)
        Problem(label, at + " has revision " + Num(h.revision) + ", the record " +
                           Num(use.reference.revision));
      if (h.prev != prev)
        Problem(label, at + " links back to " + Num(h.prev) + ", expected " + Num(prev));
      if (h.used > data_size)
        Problem(label, at + " claims " + Num(h.used) + " bytes, a block holds " + Num(data_size));
      if (prev == 0) {
        total = h.total;
        if (total < 0) Problem(label, at + " states a total length of " + Num(total));
      }
      sum += h.used;
      prev = n;
      n = h.next;
    }
    // The sum is compared with the total only for a chain walked to its end with a total that is
    // not negative.
    if (!broken && total >= 0 && sum != total)
      Problem(label,
              "the blob's chain holds " + Num(sum) + " bytes, its first block says " + Num(total));
  }

  // Blocks nobody uses are lost to the file.
  int lost = 0;
  std::string first;
  for (int32_t n = 1; n <= blocks; ++n) {
    if (user[static_cast<size_t>(n)] != 0) continue;
    // Every unmarked block is counted as lost, but only the first 10 are named.
    if (++lost <= 10) first += (first.empty() ? "" : ", ") + Num(n);
  }
  if (lost > 0)
    Problem("blob file", Num(lost) + " block(s) belong to no blob and are not free: " + first +
                             (lost > 10 ? ", ..." : ""));
}

}  // namespace ficha
