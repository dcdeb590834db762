// TFichaTable: one table of a database, opened by name on an engine
// cursor. It exposes the table's fields, indexes, ranges and filters as a
// dataset, edits rows through the cursor, reads the table's header settings
// (also while closed) and changes the table's structure with
// RestructureTable.
//
// Header settings on a closed table: the reader holds the table's database
// for the call, reads through a temporary cursor and leaves nothing open
// (the text-index settings open the table briefly, the others read the data
// file's header only).
//
// Left out: creating tables from FieldDefs/IndexDefs and the design-time
// in-memory tables, master-detail links of tables, and the maintenance
// operations without an engine side (verify, repair, upgrade, optimize,
// copy, import, export), whose events are carried but never called.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/FichaDataSet.h"
#include "components/RestructureDefs.h"

namespace ficha {

// An index of the open table as the dataset shows it.
struct TIndexDefItem {
  std::string name;     // "" for the primary index
  std::string fields;   // field names separated by ";"
  uint8_t options = 0;  // kIndexPrimary, kIndexUnique, ...
};

// The table locks a program can hold: readers keep writers out, a writer
// keeps everybody else out.
enum class TLockType : uint8_t { ltReadLock, ltWriteLock };

// Cause of a data loss during a restructure, as the engine reports it.
enum class TDataLossCause : uint8_t {
  dlOther,
  dlKeyViol,
  dlValidation,
  dlFieldDropped,
  dlConversion
};

class TFichaTable : public TFichaDBDataSet {
 public:
  explicit TFichaTable(TComponent* owner);
  ~TFichaTable() override;

  // The name may carry a path: it becomes DatabaseName (with a trailing
  // "\") and only the file name is kept; "/" is stored as "\". The name
  // may be the data file's name with its extension. REQUIRES: closed.
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool on);
  // After opening: whether the engine refused write access.
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool on);
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool on);

  // The active index, by name ("" the primary index) or by its field list
  // ("A;B"); the last one set wins.
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& name);
  const std::string& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(const std::string& fields);
  // The indexes of the open table.
  std::vector<TIndexDefItem> IndexDefs() const;
  // The fields of the active index.
  std::vector<TField*> IndexFields() const;

  // Ranges over the active index: SetRangeStart/SetRangeEnd put the dataset
  // into key state, where only the active index's fields may be set
  // ("Field %s is not in the current index."); ApplyRange limits the rows.
  void SetRangeStart();
  void SetRangeEnd();
  void ApplyRange();
  void CancelRange();
  // The start and end values of the index's first fields, as text.
  void SetRange(const std::vector<std::string>& start, const std::vector<std::string>& end);
  // Goes to the first row whose key equals values (text of the index's
  // first fields); false, staying where it was, when there is none.
  bool FindKey(const std::vector<std::string>& values);

  // Takes or releases the table's read or write lock for this table (held
  // until UnlockTable or Close), as another program sees it: while this
  // process holds the read lock, no program writes the table. Engine errors
  // (10249 when the lock cannot be had) pass on. REQUIRES: open.
  void LockTable(TLockType type);
  void UnlockTable(TLockType type);

  // Header settings; usable open or closed.
  uint16_t LanguageID();
  uint16_t SortID();
  std::string Description();
  bool Encrypted();
  std::string Password();
  int UserMajorVersion();
  int UserMinorVersion();
  std::string TextIndexFields();
  std::string TextIndexSpaceChars();
  std::string TextIndexIncludeChars();
  int BlobBlockSize();
  int32_t LastAutoIncValue();
  bool Exists();

  // The restructure definitions, loaded from the table by
  // LoadRestructureDefs (only what is not loaded yet).
  TRestructureFieldDefs& RestructureFieldDefs() { return restructure_fields_; }
  TRestructureIndexDefs& RestructureIndexDefs() { return restructure_indexes_; }
  void LoadRestructureDefs();
  // Rewrites the closed table with the restructure definitions and the
  // settings given (the character sets as the text of their characters;
  // stop words as a list). The old files stay as ".DBK", ".IBK" and
  // ".BBK" when the records are copied. Engine errors pass on unchanged.
  void RestructureTable(uint16_t language_id, uint16_t sort_id, uint8_t flags,
                        const std::string& include_chars, const std::string& space_chars,
                        const std::vector<std::string>& stop_words,
                        const std::string& text_index_fields, int32_t last_autoinc,
                        int blob_block_size, const std::string& description,
                        const std::string& password, bool encrypted, int user_minor,
                        int user_major);

  std::function<void(TFichaTable&, int percent)> OnRestructureProgress;
  // Asked by a restructure that would lose data: clear go_on to abandon it,
  // set stop_asking to be asked no more.
  std::function<void(TFichaTable&, TDataLossCause cause, const std::string& context, bool& go_on,
                     bool& stop_asking)>
      OnDataLost;
  // Carried for callers; no engine operation of this build calls them.
  std::function<void(TFichaTable&, const std::string&step, int percent)> OnVerifyProgress,
      OnRepairProgress, OnUpgradeProgress;
  std::function<void(TFichaTable&, const std::string&message)> OnVerifyLog, OnRepairLog,
      OnUpgradeLog;
  std::function<void(TFichaTable&, int percent)> OnIndexProgress, OnCopyProgress,
      OnOptimizeProgress, OnImportProgress, OnExportProgress;

  bool CanModify() const override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;

 private:
  // A closed cursor on the table with the table's flags.
  std::unique_ptr<TDataCursor> NewCursor(bool exclusive);
  // Runs read on the open cursor, or, while closed, on a temporary cursor
  // opened for the call with the database held for it (reason table info).
  void WithTableCursor(const std::function<void(TDataCursor&)>& read);
  // A value of the data file's header, read as WithTableCursor reads.
  template <typename T, typename Get>
  T ReadHeader(Get get);
  void SelectIndex();
  void StartKeyEdit(bool end);
  // TFichaDataSet: in key state, values go to the range key being set.
  uint8_t* ActiveBuffer() override;
  void SetFieldData(TField& field, const uint8_t* value) override;

  std::string table_name_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool in_memory_ = false;
  std::string index_name_;
  std::string index_field_names_;
  TRestructureFieldDefs restructure_fields_;
  TRestructureIndexDefs restructure_indexes_;
  bool fields_loaded_ = false;
  bool indexes_loaded_ = false;
  // Key state of ranges: records holding the start and end values, and how
  // many leading index fields each sets.
  std::vector<uint8_t> range_start_;
  std::vector<uint8_t> range_end_;
  int range_start_fields_ = 0;
  int range_end_fields_ = 0;
  bool editing_end_key_ = false;
};

}  // namespace ficha
