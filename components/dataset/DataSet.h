// TDataSet: the dataset base of the query and table components: state,
// fields, navigation over the current row, editing and events. A derived
// class supplies the rows (the Internal* hooks below); this class keeps the
// rules every dataset shares.
//
// One row at a time: the dataset holds the current row only, and the
// derived class keeps its source standing on that row whenever the dataset
// has one. Left out of this base, because only visual controls use them:
// the buffer ring of several rows, data links to controls, display and edit
// formats, lookup fields, aggregates, nested datasets, bookmarks as
// objects, and the Delphi streaming of field objects.
//
// EOF and BOF: EOF is true when a move found no further row and right
// after opening an empty result; BOF after First, and when a move found no
// earlier row. A failed move leaves the current row where it was. (The
// accessors are Eof() and Bof(): EOF is a macro of the C library.)
//
// Messages that this base raises (EDatabaseError) carry the component's
// name and ": " in front when it has one (Query1: Field 'XYZ' not found).
//
// Copying is disabled; used from one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/EngineError.h"
#include "components/Component.h"
#include "components/dataset/Field.h"

namespace ficha {

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter
};

// What an OnPostError, OnEditError or OnDeleteError handler wants done.
enum class TDataAction { daFail, daAbort, daRetry };

struct TFilterOptionSet {
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

// The texts of the dataset base's messages.
inline constexpr std::string_view kFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view kDataSetClosed =
    "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view kNotEditing = "Table is not in edit or insert mode.";
inline constexpr std::string_view kFieldReadOnly = "Field %s cannot be modified.";
inline constexpr std::string_view kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view kFieldRequired = "Field '%s' must have a value";
inline constexpr std::string_view kDataSetEmpty =
    "Cannot perform this operation on an empty dataset";

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  // REQUIRES: the derived class closed the dataset in its own destructor.
  ~TDataSet() override;

  // ---- State ----
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  // Whether rows may be changed (the source allows it and ReadOnly is off).
  virtual bool CanModify() const { return false; }

  // ---- Navigation ----
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to distance rows (backwards when negative); returns the rows
  // moved, with the sign of the direction.
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return Active() && eof_ && bof_; }
  // The current row's number in the dataset's order, from 1; 0 when none.
  int RecNo();
  int RecordCount();
  // Reads the current row again (changes by other programs show).
  void Refresh();

  // ---- Fields ----
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* Fields(int i) const { return fields_.at(static_cast<size_t>(i)).get(); }
  // Compared without regard to case; null when there is none.
  TField* FindField(std::string_view name) const;
  // Raises "Field '%s' not found" (with the name prefix).
  TField* FieldByName(std::string_view name) const;
  // The column definitions of the open dataset (filled at open).
  const std::vector<TFieldDefItem>& FieldDefs() const { return field_defs_; }

  // ---- Editing ----
  void Insert();
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  bool Modified() const { return modified_; }

  // ---- Filters ----
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);
  const TFilterOptionSet& FilterOptions() const { return filter_options_; }
  void SetFilterOptions(const TFilterOptionSet& options);

  bool AutoCalcFields = true;
  bool AutoDisplayLabels = false;
  bool CopyOnAppend = false;

  // ---- Events ----
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TFilterRecordEvent OnFilterRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

  // ---- What fields call ----
  // The current row's value of field in its native form; false for NULL
  // (and when there is no current row).
  virtual bool GetFieldData(const TField& field, uint8_t* out) = 0;
  // REQUIRES: edit or insert state (checked by the caller).
  virtual void SetFieldData(TField& field, const uint8_t* value) = 0;
  // The whole value of a blob field of the current row.
  virtual std::string GetBlobData(const TField& field) = 0;
  virtual void SetBlobData(TField& field, std::string_view bytes) = 0;
  // Raises message (a "%s" filled with arg) as EDatabaseError, with the
  // component's name in front when it has one.
  [[noreturn]] void DatabaseError(std::string_view message, std::string_view arg = {}) const;
  // Raises kNotEditing unless in edit or insert state.
  void CheckEditing() const;
  // Called by the derived class after it stored a field's new value.
  void NoteFieldChanged(TField& field);

 protected:
  enum class TGetMode { kCurrent, kNext, kPrior };
  enum class TGetResult { kOk, kBof, kEof, kError };

  // ---- Hooks of the derived class ----
  // Open the source and fill FieldDefsForOpen(); the base then creates the
  // fields. A failure leaves the dataset closed.
  virtual void InternalOpen() = 0;
  // After the fields exist, before the first row is read.
  virtual void InternalAfterOpen() {}
  virtual void InternalClose() = 0;
  // Stand before the first / after the last row.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Read a row into the current row; a failed move must leave the current
  // row's values and the source's position on it as they were.
  virtual TGetResult GetRecord(TGetMode mode) = 0;
  virtual int GetRecNo() = 0;
  virtual int GetRecordCount() = 0;
  virtual void InternalRefresh() = 0;
  // Editing; each raises on failure.
  virtual void InternalInitRecord() = 0;
  virtual void InternalEdit() = 0;
  virtual void InternalPost() = 0;
  virtual void InternalCancel() = 0;
  virtual void InternalDelete() = 0;
  // Filter, Filtered or FilterOptions changed on an open dataset.
  virtual void FilterChanged() {}
  // Told after every field change in edit or insert state.
  virtual void FieldChanged(TField& /*field*/) {}

  std::vector<TFieldDefItem>& FieldDefsForOpen() { return field_defs_; }
  void SetState(TDataSetState state) { state_ = state; }
  // Re-reads the current row after a change of the source's position (a
  // filter, a range, an index); sets EOF/BOF.
  void Resync();
  // Closes without events (destructors).
  void CloseQuietly();
  void CheckInactive() const;
  void CheckActive() const;
  void CheckBrowseMode();

 private:
  void CreateFields();
  void DestroyFields();
  void FirstRow();
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  // Runs action with an error handler's retry/abort choice.
  void WithErrorEvent(const TDataSetErrorEvent& handler, const std::function<void()>& action);

  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<TFieldDefItem> field_defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  bool eof_ = true;
  bool bof_ = true;
  bool modified_ = false;
  std::string filter_;
  bool filtered_ = false;
  TFilterOptionSet filter_options_;
};

// A data source: the link through which a detail query finds its master's
// current row.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner) : TComponent(owner) {}
  TDataSet* DataSet = nullptr;
};

}  // namespace ficha
