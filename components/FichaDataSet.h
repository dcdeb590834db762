// TFichaDataSet: a dataset whose rows come from an engine cursor (the
// result of a query, or a table). It maps the cursor's fields to dataset
// fields, reads and writes field values in the cursor's record form, walks
// the cursor, edits through it (insert, edit, post, cancel, delete), applies
// Filter/Filtered and OnFilterRecord as cursor filters, and reads and writes
// blobs through TFichaBlobStream.
//
// TFichaDBDataSet adds the database: DatabaseName and SessionName name it,
// and while the dataset has a reason to hold it (a result is open, a
// statement is executing, a header is being read) the dataset holds one
// use of it through its session (TFichaSession::OpenDatabase).
//
// The cursor belongs to the dataset unless the producer keeps it (the SQL
// statement keeps its result cursors). Copying is disabled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/FichaDatabase.h"
#include "components/dataset/DataSet.h"

namespace ficha {

class TDataCursor;
class TDataDirectory;

// Texts of the Ficha datasets' own messages.
inline constexpr std::string_view kNoSqlStatement = "No SQL statement available";
inline constexpr std::string_view kNoParameterValue = "No value for parameter '%s'";
inline constexpr std::string_view kErrorCreatingTableHandle = "Error creating table handle.";
inline constexpr std::string_view kMissingTableName = "Missing table name.";
inline constexpr std::string_view kFieldNotInIndex = "Field %s is not in the current index.";

class TFichaDataSet : public TDataSet {
 public:
  explicit TFichaDataSet(TComponent* owner);
  ~TFichaDataSet() override;

  std::string EngineVersion() const { return "3.30"; }
  // The engine cursor while open, else null.
  TDataCursor* Cursor() const { return cursor_; }
  bool CanModify() const override;

  // TDataSet.
  bool GetFieldData(const TField& field, uint8_t* out) override;
  void SetFieldData(TField& field, const uint8_t* value) override;
  std::string GetBlobData(const TField& field) override;
  void SetBlobData(TField& field, std::string_view bytes) override;

  // The current row as the cursor's record (valid while open).
  std::vector<uint8_t>& RecordBuffer() { return record_; }
  // The current row's row identifier: the number the engine gave the
  // record when it was inserted, unique in its table for good.
  int32_t RowIdentifier() const;

 protected:
  // Opens the dataset on cursor (open, positioned anywhere): field
  // definitions from the cursor's fields, the filters, the first row.
  // owned: the dataset frees the cursor at close.
  void AttachCursor(TDataCursor* cursor, bool owned);
  // Called by InternalClose of the derived class: the filters go, the
  // cursor is freed when owned.
  void DetachCursor();
  // Whether the cursor allows changes (set by the derived class at open).
  void SetCursorWritable(bool on) { cursor_writable_ = on; }
  // The record that field values are read from and written to: the
  // current row (a table's range keys while they are being set).
  virtual uint8_t* ActiveBuffer();

  // TDataSet hooks over the cursor.
  void InternalAfterOpen() override;
  void InternalFirst() override;
  void InternalLast() override;
  TGetResult GetRecord(TGetMode mode) override;
  int GetRecNo() override;
  int GetRecordCount() override;
  void InternalRefresh() override;
  void InternalInitRecord() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void FilterChanged() override;
  void FieldChanged(TField& field) override;

 private:
  friend class TFichaBlobStream;
  void InstallFilters();
  void RemoveFilters();
  // The callback filter of OnFilterRecord: the candidate is shown to the
  // handler as the current row.
  static bool FilterRecord(void* owner, TDataCursor& cursor, const uint8_t* record,
                           int32_t record_number);

  TDataCursor* cursor_ = nullptr;
  bool owns_cursor_ = false;
  bool cursor_writable_ = false;
  std::vector<uint8_t> record_;      // the current row
  std::vector<uint8_t> scratch_;     // where a move reads before it succeeds
  std::vector<uint8_t> old_record_;  // the row as an edit found it
  // Blob fields of the row opened for writing (posted or dropped with it).
  std::vector<int> written_blobs_;
  uint32_t expression_filter_ = 0;
  uint32_t callback_filter_ = 0;
};

// Why a dataset holds its database.
// kPrepared: an explicit Prepare keeps the statement, and so the database.
enum class TOpenReason : uint8_t { kOpened = 1, kExecuting = 2, kTableInfo = 4, kPrepared = 8 };

class TFichaDBDataSet : public TFichaDataSet, public TSessionNameUser, public TDatabaseClient {
 public:
  explicit TFichaDBDataSet(TComponent* owner);
  ~TFichaDBDataSet() override;

  const std::string& DatabaseName() const { return database_name_; }
  // "Cannot perform this operation on an open database." while the
  // dataset holds its database; "Cannot perform this operation on an open
  // dataset" while open.
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const override { return session_name_; }
  void SetSessionName(const std::string& name) override;

  // The database while held, else null.
  TFichaDatabase* Database() const { return database_; }
  // The session named by SessionName (the default session for "").
  TFichaSession* DBSession() const;

  // TDatabaseClient.
  void CloseDataSet() override { Close(); }

 protected:
  // The first reason opens the database reference; removing the last one
  // releases it (calling OnLastReasonRemoved first).
  void AddReason(TOpenReason reason);
  void RemoveReason(TOpenReason reason);
  bool HasReason(TOpenReason reason) const {
    return (reasons_ & static_cast<uint8_t>(reason)) != 0;
  }
  virtual void OnLastReasonRemoved() {}
  void ReleaseDatabase();
  // The engine database of the held database. REQUIRES: a reason is held.
  TDataDirectory* EngineDirectory() const;

 private:
  std::string database_name_;
  std::string session_name_;
  TFichaDatabase* database_ = nullptr;
  uint8_t reasons_ = 0;
};

}  // namespace ficha
