/*
 * Runs the dataset hooks over an engine cursor and keeps the current row as a copy of the cursor's
 * record in record_. Moves read into scratch_ and are swapped into record_ only on success, so a
 * failed move keeps the row that is shown. AttachCursor sizes the buffers and builds the field
 * definitions. InternalAfterOpen adds labels, origins and filters, and DetachCursor undoes them.
 * written_blobs_ lists the blob fields opened read-write for the current row; it is shared with
 * TFichaBlobStream and cleared at init, edit, post, cancel and detach. TFichaDBDataSet keeps its
 * reasons as bits and holds one use of the database while any bit is set.
 */
#include "components/FichaDataSet.h"

#include <algorithm>
#include <cstring>

#include "common/AsciiCase.h"
#include "common/ErrorCodes.h"
#include "components/DatabaseErrors.h"
#include "components/EngineLinkData.h"
#include "components/SessionList.h"
#include "engine/data/RecordLayout.h"
#include "engine/session/DataCursor.h"
#include "engine/session/ExpressionFilter.h"

namespace ficha {
namespace {

// Engine field numbers of a cursor's fields that a dataset exposes, with
// names made unique ("%s_%d").
std::vector<TFieldDefItem> FieldDefsOf(const TDataCursor& cursor) {
  // Cursor fields whose type has no dataset counterpart are skipped, so the list can be shorter
  // than the cursor's; field_no keeps the engine number.
  std::vector<TFieldDefItem> defs;
  for (const TFieldDef& f : cursor.Fields()) {
    int precision = 0;
    const TFieldType type = DataSetFieldType(f.type, f.subtype, &precision);
    if (type == TFieldType::ftUnknown) continue;
    TFieldDefItem item;
    item.name = f.name;
    // A name that clashes, ignoring case, gets the first free suffix on the cursor name: a second
    // "Name" becomes "Name_1", a third "Name_2".
    for (int n = 1;; ++n) {
      const bool taken = std::any_of(defs.begin(), defs.end(), [&](const TFieldDefItem& d) {
        return EqualIgnoringAsciiCase(d.name, item.name);
      });
      if (!taken) break;
      item.name = f.name + "_" + std::to_string(n);
    }
    item.data_type = type;
    item.precision = precision;
    // Size is the decimal count for BCD, the declared size for string and byte types, and 0 for
    // fixed-size types.
    item.size =
        type == TFieldType::ftBCD ? f.decimals
        : (IsStringFieldType(type) || type == TFieldType::ftBytes || type == TFieldType::ftVarBytes)
            ? f.size
            : 0;
    item.field_no = f.number;
    item.required = f.required;
    // Calculated cursor fields become read-only dataset fields.
    item.read_only = f.calculated;
    item.data_size = f.phys_size;
    defs.push_back(std::move(item));
  }
  return defs;
}

}  // namespace

// ---- TFichaDataSet ----

TFichaDataSet::TFichaDataSet(TComponent* owner) : TDataSet(owner) {}

TFichaDataSet::~TFichaDataSet() { DetachCursor(); }

bool TFichaDataSet::CanModify() const {
  // A closed dataset never modifies; an open one also needs the derived class's permission and a
  // cursor that is not read-only.
  return cursor_ != nullptr && cursor_writable_ && !cursor_->ReadOnly();
}

void TFichaDataSet::AttachCursor(TDataCursor* cursor, bool owned) {
  cursor_ = cursor;
  owns_cursor_ = owned;
  // Both buffers take the cursor's record size, so GetRecord's swap never changes the size of the
  // current row.
  const size_t size = cursor->RecordBuffer().size();
  record_.assign(size, 0);
  scratch_.assign(size, 0);
  FieldDefsForOpen() = FieldDefsOf(*cursor);
}

void TFichaDataSet::InternalAfterOpen() {
  if (AutoDisplayLabels) {
    for (int i = 0; i < FieldCount(); ++i) {
      TField* field = Fields(i);
      // FieldNo() - 1 indexes the cursor's field list, so labels follow engine numbers even when
      // fields were skipped.
      const std::string& description = cursor_->Fields()[field->FieldNo() - 1].description;
      if (!description.empty()) field->SetDisplayLabel(description);
    }
  }
  for (int i = 0; i < FieldCount(); ++i) {
    // The origin uses the cursor's own field name, not the suffixed dataset name: a field shown as
    // "Name_1" has origin table + ".Name".
    Fields(i)->SetOrigin(cursor_->TableName() + "." +
                         cursor_->Fields()[Fields(i)->FieldNo() - 1].name);
  }
  InstallFilters();
}

void TFichaDataSet::DetachCursor() {
  if (cursor_ == nullptr) return;
  TDataCursor* cursor = cursor_;
  const bool owned = owns_cursor_;
  // An owned cursor takes its filters with it when it is deleted, so only a shared one needs
  // RemoveFilters; a failure there is swallowed so that detaching always completes.
  if (!owned) {
    // The producer's cursor outlives the dataset: the dataset's filters go.
    try {
      RemoveFilters();
    } catch (const std::exception&) {
    }
  }
  cursor_ = nullptr;
  owns_cursor_ = false;
  expression_filter_ = callback_filter_ = 0;
  written_blobs_.clear();
  // The cursor is deleted last, after every member that refers to it is reset.
  if (owned) delete cursor;
}

void TFichaDataSet::InstallFilters() {
  // Filter text and OnFilterRecord each add a filter, and both can be active together; nothing is
  // added unless Filtered is on.
  if (cursor_ == nullptr || !Filtered()) return;
  if (!Filter().empty()) {
    TFilterOptions options;
    options.case_insensitive = FilterOptions().CaseInsensitive;
    options.no_partial_compare = FilterOptions().NoPartialCompare;
    // A bad expression raises here, and the callback filter is then not added.
    auto filter = TExpressionFilter::FromText(*cursor_, Filter(), options);
    expression_filter_ = cursor_->AddFilter(std::move(filter));
    cursor_->ActivateFilter(expression_filter_);
  }
  if (OnFilterRecord) {
    callback_filter_ = cursor_->AddFilter(std::make_unique<TCallbackFilter>(&FilterRecord, this));
    cursor_->ActivateFilter(callback_filter_);
  }
}

void TFichaDataSet::RemoveFilters() {
  if (cursor_ == nullptr) return;
  // A zero handle means no filter of that kind was added.
  if (expression_filter_ != 0) cursor_->DropFilter(expression_filter_);
  if (callback_filter_ != 0) cursor_->DropFilter(callback_filter_);
  expression_filter_ = callback_filter_ = 0;
}

void TFichaDataSet::FilterChanged() {
  // Any change to the filter properties rebuilds both filters.
  RemoveFilters();
  InstallFilters();
}

bool TFichaDataSet::FilterRecord(void* owner, TDataCursor& cursor, const uint8_t* record,
                                 int32_t /*record_number*/) {
  auto* self = static_cast<TFichaDataSet*>(owner);
  std::vector<uint8_t> row(self->record_.size(), 0);
  // Bytes past the cursor's data record size stay zero until calculated fields fill them.
  std::memcpy(row.data(), record, std::min(row.size(), cursor.DataRecordSize()));
  if (cursor.HasCalculatedFields()) cursor.ComputeCalculatedFields(row.data());
  // The handler reads the candidate through the dataset's fields.
  std::swap(row, self->record_);
  // dsFilter makes field reads see the candidate. State and row are restored on both paths, so an
  // exception from the handler leaves the dataset as it was.
  const TDataSetState state = self->State();
  self->SetState(TDataSetState::dsFilter);
  // A handler that does not set accept accepts the row.
  bool accept = true;
  try {
    self->OnFilterRecord(*self, accept);
  } catch (...) {
    self->SetState(state);
    std::swap(row, self->record_);
    throw;
  }
  self->SetState(state);
  std::swap(row, self->record_);
  return accept;
}

int32_t TFichaDataSet::RowIdentifier() const { return RecordRowId(record_.data()); }

void TFichaDataSet::InternalFirst() { cursor_->SetToBegin(); }

void TFichaDataSet::InternalLast() { cursor_->SetToEnd(); }

// Reads go to scratch_ first; only success swaps scratch_ into record_, so on failure the dataset
// keeps its old row.
TDataSet::TGetResult TFichaDataSet::GetRecord(TGetMode mode) {
  int rc = 0;
  switch (mode) {
    case TGetMode::kCurrent:
      rc = cursor_->GetCurrent(scratch_.data());
      break;
    case TGetMode::kNext:
      rc = cursor_->GetNext(scratch_.data());
      break;
    case TGetMode::kPrior:
      rc = cursor_->GetPrior(scratch_.data());
      break;
  }
  if (rc == 0) {
    std::swap(record_, scratch_);
    return TGetResult::kOk;
  }
  // A move off either end leaves the cursor on a crack: it goes back onto
  // the row the dataset still shows, so that edits and RecNo find it.
  if (mode == TGetMode::kNext && rc == FICHA_EOF) {
    cursor_->GetPrior(scratch_.data());
    return TGetResult::kEof;
  }
  if (mode == TGetMode::kPrior && rc == FICHA_BOF) {
    cursor_->GetNext(scratch_.data());
    return TGetResult::kBof;
  }
  // Other BOF or EOF results, or no current record, still map to the end results; any other code
  // is returned as kError without raising.
  if (rc == FICHA_BOF) return TGetResult::kBof;
  if (rc == FICHA_EOF || rc == FICHA_NOCURRREC) return TGetResult::kEof;
  return TGetResult::kError;
}

int TFichaDataSet::GetRecNo() { return cursor_->SequenceNumber(); }

int TFichaDataSet::GetRecordCount() { return cursor_->RecordCount(); }

void TFichaDataSet::InternalRefresh() { cursor_->Refresh(); }

uint8_t* TFichaDataSet::ActiveBuffer() { return record_.data(); }

bool TFichaDataSet::GetFieldData(const TField& field, uint8_t* out) {
  if (cursor_ == nullptr) return false;
  // The field counts as having data exactly when GetField returns zero.
  return !cursor_->GetField(field.FieldNo(), ActiveBuffer(), out);
}

void TFichaDataSet::SetFieldData(TField& field, const uint8_t* value) {
  // Writes into ActiveBuffer, which a derived class may redirect, then reports the change.
  cursor_->PutField(field.FieldNo(), ActiveBuffer(), value);
  NoteFieldChanged(field);
}

std::string TFichaDataSet::GetBlobData(const TField& field) {
  if (cursor_ == nullptr) return {};
  const int n = field.FieldNo();
  uint8_t* record = record_.data();
  // A blob opened for writing on this row is read through that open and left open; otherwise a
  // read-only open is made and freed here.
  const bool written =
      std::find(written_blobs_.begin(), written_blobs_.end(), n) != written_blobs_.end();
  int64_t length = 0;
  int rc = 0;
  if (!written) {
    rc = cursor_->OpenBlob(n, record, TBlobOpenMode::kRead, false, &length);
    if (rc == -FICHA_KEYORRECDELETED && cursor_->GetCurrent(record) == 0) {
      // Another program rewrote the blob since the row was read: once more
      // on the row as it is now.
      rc = cursor_->OpenBlob(n, record, TBlobOpenMode::kRead, false, &length);
    }
  } else {
    rc = cursor_->GetBlobSize(n, record, &length);
  }
  if (rc < 0) cursor_->Raise(rc, field.FieldName());
  // The buffer is sized from the reported length, then cut at 732 to the bytes GetBlob actually
  // copied.
  std::string bytes(static_cast<size_t>(length), '\0');
  int64_t copied = 0;
  if (length > 0) {
    rc = cursor_->GetBlob(n, record, 0, length, reinterpret_cast<uint8_t*>(bytes.data()), &copied);
    // Reaching the end of the blob while copying is not an error.
    if (rc == -FICHA_ENDOFBLOB) rc = 0;
  }
  // The read-only open is freed before any error is raised, so a failing read leaves no open blob.
  if (!written) cursor_->FreeBlob(n, record);
  if (rc < 0) cursor_->Raise(rc, field.FieldName());
  bytes.resize(static_cast<size_t>(copied));
  return bytes;
}

void TFichaDataSet::SetBlobData(TField& field, std::string_view bytes) {
  const int n = field.FieldNo();
  uint8_t* record = record_.data();
  int64_t length = 0;
  int rc = 0;
  // The first write on this row opens the blob read-write and records it; later writes reuse that
  // open until post or cancel.
  if (std::find(written_blobs_.begin(), written_blobs_.end(), n) == written_blobs_.end()) {
    rc = cursor_->OpenBlob(n, record, TBlobOpenMode::kReadWrite, true, &length);
    if (rc < 0) cursor_->Raise(rc, field.FieldName());
    written_blobs_.push_back(n);
  }
  // The whole value is replaced by truncating to 0 and then writing from offset 0; empty bytes
  // leave an empty blob.
  rc = cursor_->TruncateBlob(n, record, 0);
  if (rc == 0 && !bytes.empty()) {
    rc = cursor_->PutBlob(n, record, 0, static_cast<int64_t>(bytes.size()),
                          reinterpret_cast<const uint8_t*>(bytes.data()));
  }
  if (rc < 0) cursor_->Raise(rc, field.FieldName());
  NoteFieldChanged(field);
}

void TFichaDataSet::InternalInitRecord() {
  // A new row starts with no blob opens, and calculated fields are filled on the initialised
  // record.
  written_blobs_.clear();
  cursor_->InitRecord(record_.data());
  if (cursor_->HasCalculatedFields()) cursor_->ComputeCalculatedFields(record_.data());
}

void TFichaDataSet::InternalEdit() {
  written_blobs_.clear();
  // Locks the row and fails (8708) when another writer changed it since it
  // was read.
  cursor_->GetCurrent(record_.data(), true);
  // old_record_ keeps the row as it was locked, before any field is set.
  old_record_ = record_;
}

void TFichaDataSet::InternalPost() {
  // The dataset's state chooses insert or modify; either way the blobs opened for writing go with
  // the posted row, so the list is emptied afterwards.
  if (State() == TDataSetState::dsInsert) {
    cursor_->InsertRecord(record_.data(), true);
  } else {
    cursor_->ModifyRecord(record_.data(), true, true);
  }
  written_blobs_.clear();
}

void TFichaDataSet::InternalCancel() {
  // Only an edit has a cursor-side record to cancel; blob opens from an insert or an edit are
  // released only when there are any.
  if (State() == TDataSetState::dsEdit) cursor_->CancelRecord();
  if (!written_blobs_.empty()) cursor_->ReleaseOpenBlobs();
  written_blobs_.clear();
}

void TFichaDataSet::InternalDelete() { cursor_->DeleteRecord(record_.data(), true); }

void TFichaDataSet::FieldChanged(TField& /*field*/) {}

// ---- TFichaDBDataSet ----

TFichaDBDataSet::TFichaDBDataSet(TComponent* owner) : TFichaDataSet(owner) {}

TFichaDBDataSet::~TFichaDBDataSet() {
  if (database_ != nullptr) {
    // Clearing every reason first makes the release unconditional, and it skips
    // OnLastReasonRemoved.
    reasons_ = 0;
    ReleaseDatabase();
  }
}

void TFichaDBDataSet::SetDatabaseName(const std::string& name) {
  // Both names are fixed while the database is held and while the dataset is open.
  if (database_ != nullptr) RaiseDatabaseError(kDatabaseOpen);
  CheckInactive();
  database_name_ = name;
}

void TFichaDBDataSet::SetSessionName(const std::string& name) {
  if (database_ != nullptr) RaiseDatabaseError(kDatabaseOpen);
  CheckInactive();
  session_name_ = name;
}

TFichaSession* TFichaDBDataSet::DBSession() const { return Sessions().OpenSession(session_name_); }

// Only the first reason opens the database; if OpenDatabase raises, reasons_ stays 0 and the next
// AddReason tries again.
void TFichaDBDataSet::AddReason(TOpenReason reason) {
  if (reasons_ == 0) {
    TFichaSession* session = DBSession();
    database_ = session->OpenDatabase(database_name_, this);
    database_->AddDataSet(this);
  }
  reasons_ |= static_cast<uint8_t>(reason);
}

void TFichaDBDataSet::RemoveReason(TOpenReason reason) {
  // Removing a reason that is not held does nothing, so it cannot release a database that other
  // reasons still need.
  if (!HasReason(reason)) return;
  reasons_ &= static_cast<uint8_t>(~static_cast<uint8_t>(reason));
  if (reasons_ != 0) return;
  // The hook runs before the release, while database_ is still set.
  OnLastReasonRemoved();
  ReleaseDatabase();
}

void TFichaDBDataSet::ReleaseDatabase() {
  TFichaDatabase* database = database_;
  // database_ is cleared before the calls out, so a second call finds nothing to release.
  database_ = nullptr;
  if (database == nullptr) return;
  database->RemoveDataSet(this);
  // A database with no session is only detached from this dataset.
  if (TFichaSession* session = database->Session()) session->CloseDatabase(database);
}

TDataDirectory* TFichaDBDataSet::EngineDirectory() const {
  // Raises kDatabaseClosed both when no database is held and when the held database yields no
  // engine directory.
  TDataDirectory* directory = database_ ? DataDirectoryOf(database_->Engine()) : nullptr;
  if (directory == nullptr) RaiseDatabaseError(kDatabaseClosed);
  return directory;
}

}  // namespace ficha
