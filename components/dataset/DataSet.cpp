/*
 * Runs the behaviour every dataset shares on top of the derived class's hooks. SetActive opens the
 * source, builds one TField per field definition and reads the first row. Navigation, editing and
 * filter changes check the state, fire their Before/After events around a hook and keep EOF/BOF in
 * step with what GetRecord reports. Edit, Post and Delete run their hook through WithErrorEvent,
 * so a handler can ask for a retry.
 */
#include "components/dataset/DataSet.h"

#include "components/NameCompare.h"

namespace ficha {

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() = default;

void TDataSet::DatabaseError(std::string_view message, std::string_view arg) const {
  std::string text(message);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, arg);
  if (!Name().empty()) text = Name() + ": " + text;
  throw EDatabaseError(text);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(kDataSetOpen);
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(kDataSetClosed);
}

void TDataSet::CheckEditing() const {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) {
    DatabaseError(kNotEditing);
  }
}

// Ends any edit before a move: a modified row is posted, which can raise, and an unmodified one is
// cancelled. Key state is dropped without applying its key.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case TDataSetState::dsSetKey:
      state_ = TDataSetState::dsBrowse;
      break;
    default:
      break;
  }
}

void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    Fire(BeforeOpen);
    // A failure anywhere from InternalOpen to the first read closes the dataset again without
    // close events and passes the error on; AfterOpen fires only on success.
    try {
      InternalOpen();
      CreateFields();
      state_ = TDataSetState::dsBrowse;
      InternalAfterOpen();
      FirstRow();
    } catch (...) {
      CloseQuietly();
      throw;
    }
    Fire(AfterOpen);
  } else {
    // An unposted edit is discarded, not posted.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Cancel();
    Fire(BeforeClose);
    CloseQuietly();
    Fire(AfterClose);
  }
}

void TDataSet::CloseQuietly() {
  // InternalClose releases whatever a (possibly failed) open took.
  state_ = TDataSetState::dsInactive;
  eof_ = bof_ = true;
  modified_ = false;
  DestroyFields();
  InternalClose();
}

void TDataSet::CreateFields() {
  fields_.clear();
  for (size_t i = 0; i < field_defs_.size(); ++i) {
    fields_.push_back(std::make_unique<TField>(this, field_defs_[i], static_cast<int>(i)));
  }
}

void TDataSet::DestroyFields() { fields_.clear(); }

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualIgnoringAsciiCase(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseError(kFieldNotFound, name);
  return field;
}

void TDataSet::FirstRow() {
  InternalFirst();
  bof_ = true;
  // BOF is set after the first read, and EOF only when that read found no row. An empty result
  // therefore sets both flags, which is what IsEmpty tests.
  eof_ = GetRecord(TGetMode::kNext) != TGetResult::kOk;
}

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  FirstRow();
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalLast();
  eof_ = true;
  bof_ = GetRecord(TGetMode::kPrior) != TGetResult::kOk;
  Fire(AfterScroll);
}

void TDataSet::Next() {
  CheckBrowseMode();
  if (eof_) return;
  Fire(BeforeScroll);
  if (GetRecord(TGetMode::kNext) == TGetResult::kOk) {
    bof_ = false;
  } else {
    eof_ = true;
  }
  Fire(AfterScroll);
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (bof_) return;
  Fire(BeforeScroll);
  if (GetRecord(TGetMode::kPrior) == TGetResult::kOk) {
    eof_ = false;
  } else {
    bof_ = true;
  }
  Fire(AfterScroll);
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  if (distance == 0) return 0;
  Fire(BeforeScroll);
  // A failed read sets EOF and ends the loop. Example: MoveBy(5) with three rows ahead returns 3
  // and leaves EOF set.
  while (distance > 0 && !eof_) {
    if (GetRecord(TGetMode::kNext) == TGetResult::kOk) {
      bof_ = false;
      ++moved;
      --distance;
    } else {
      eof_ = true;
    }
  }
  while (distance < 0 && !bof_) {
    if (GetRecord(TGetMode::kPrior) == TGetResult::kOk) {
      eof_ = false;
      --moved;
      ++distance;
    } else {
      bof_ = true;
    }
  }
  Fire(AfterScroll);
  return moved;
}

int TDataSet::RecNo() {
  CheckActive();
  // Returns 0 while inserting or on an empty dataset.
  if (state_ == TDataSetState::dsInsert || (eof_ && bof_)) return 0;
  return GetRecNo();
}

int TDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  InternalRefresh();
  Resync();
  Fire(AfterRefresh);
}

// Tries the same row first, then the next, then the previous (taken as past the end, so EOF is
// set); with none, the dataset is empty.
void TDataSet::Resync() {
  if (GetRecord(TGetMode::kCurrent) == TGetResult::kOk) {
    eof_ = bof_ = false;
    return;
  }
  if (GetRecord(TGetMode::kNext) == TGetResult::kOk) {
    eof_ = bof_ = false;
    return;
  }
  if (GetRecord(TGetMode::kPrior) == TGetResult::kOk) {
    eof_ = true;
    bof_ = false;
    return;
  }
  eof_ = bof_ = true;
}

void TDataSet::WithErrorEvent(const TDataSetErrorEvent& handler,
                              const std::function<void()>& action) {
  for (;;) {
    try {
      action();
      return;
    } catch (EDatabaseError& e) {
      // Without a handler the error passes on at once. With a handler, only daRetry runs the
      // action again, as often as the handler chooses it.
      if (!handler) throw;
      TDataAction choice = TDataAction::daFail;
      handler(*this, e, choice);
      // Abort has no silent exception here: it fails as daFail does.
      if (choice != TDataAction::daRetry) throw;
    }
  }
}

void TDataSet::Insert() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(kDataSetReadOnly);
  Fire(BeforeInsert);
  InternalInitRecord();
  state_ = TDataSetState::dsInsert;
  modified_ = false;
  Fire(OnNewRecord);
  Fire(AfterInsert);
}

void TDataSet::Append() { Insert(); }

void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(kDataSetReadOnly);
  // Editing an empty dataset becomes an Insert.
  if (IsEmpty()) {
    Insert();
    return;
  }
  Fire(BeforeEdit);
  WithErrorEvent(OnEditError, [this] { InternalEdit(); });
  state_ = TDataSetState::dsEdit;
  modified_ = false;
  Fire(AfterEdit);
}

void TDataSet::Post() {
  // In key state, Post only leaves that state; the key values stay as set.
  if (state_ == TDataSetState::dsSetKey) {
    state_ = TDataSetState::dsBrowse;
    return;
  }
  CheckEditing();
  Fire(BeforePost);
  WithErrorEvent(OnPostError, [this] { InternalPost(); });
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  Resync();
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ == TDataSetState::dsSetKey) {
    state_ = TDataSetState::dsBrowse;
    return;
  }
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  Fire(BeforeCancel);
  InternalCancel();
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  Resync();
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting a row being inserted only cancels the insert.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (IsEmpty()) DatabaseError(kDataSetEmpty);
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(kDataSetReadOnly);
  Fire(BeforeDelete);
  WithErrorEvent(OnDeleteError, [this] { InternalDelete(); });
  state_ = TDataSetState::dsBrowse;
  Resync();
  Fire(AfterDelete);
}

void TDataSet::SetFilter(const std::string& text) {
  if (text == filter_) return;
  filter_ = text;
  // A new text takes effect only while the dataset is open and filtering is on; otherwise it is
  // stored for later.
  if (Active() && filtered_) {
    FilterChanged();
    FirstRow();
  }
}

void TDataSet::SetFiltered(bool on) {
  if (on == filtered_) return;
  filtered_ = on;
  if (Active()) {
    CheckBrowseMode();
    FilterChanged();
    FirstRow();
  }
}

void TDataSet::SetFilterOptions(const TFilterOptionSet& options) {
  filter_options_ = options;
  if (Active() && filtered_) {
    FilterChanged();
    FirstRow();
  }
}

void TDataSet::NoteFieldChanged(TField& field) {
  // Marks the row as modified, so CheckBrowseMode posts the row rather than cancelling it.
  modified_ = true;
  FieldChanged(field);
}

}  // namespace ficha
