/*
 * Runs SQL text through the engine for the query component. SqlChanged turns the lines into engine
 * text and a parameter list, and PrepareStatement builds a TQueryStatement from that text. Execute
 * converts each parameter to an engine value node and runs the statement, and InternalOpen
 * attaches the cursor it returns. ExecSQL hands a SELECT's cursor to Open through pending_cursor_.
 * Open reasons (prepared, executing, opened) keep the statement alive. The statement and the
 * pending cursor are dropped together on unprepare, on a text change, after a parse error and when
 * the last reason goes.
 */
#include "components/FichaQuery.h"

#include <cmath>

#include "common/ErrorCodes.h"
#include "engine/session/DataCursor.h"
#include "lib/expr/ExpTokenStack.h"
#include "lib/expr/ExpValue.h"
#include "lib/literal/Bcd.h"
#include "lib/literal/DateTimeValue.h"
#include "sql/QueryStatement.h"
#include "sql/SqlExecutor.h"

namespace ficha {
namespace {

// Longest string handed to the engine as a string; longer ones go as memos.
constexpr size_t kMaxStringParam = 250;
constexpr size_t kMaxParams = 1023;

// Raises EDatabaseError with only the first "%s" of text replaced by arg, and with text unchanged
// when it has none. For example, ("Parameter '%s' not found", "ID") gives "Parameter 'ID' not
// found".
[[noreturn]] void PlainError(std::string_view text, std::string_view arg = {}) {
  std::string message(text);
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, arg);
  throw EDatabaseError(message);
}

// The engine's value node of a parameter.
TExpTokenPtr ParamValue(const TParam& param) {
  uint8_t type = 0, subtype = 0;
  // A parameter whose data type has no engine field type, or that was never bound, raises before
  // any token is taken.
  if (!EngineFieldType(param.DataType(), &type, &subtype) || !param.Bound()) {
    PlainError(kNoParameterValue, param.Name());
  }
  TExpTokenPtr node = TakeExpToken();
  TExpValue v;
  std::string text;
  if (param.IsNull()) {
    v.SetNull(type);
  } else {
    switch (type) {
      case kFldString: {
        // Trailing blanks go; what is left decides whether there is a value.
        text = param.AsString();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // Example: 300 characters left after trimming go as a memo blob whose size is recorded as
        // 250, while 20 characters go as a string of size 20.
        v.SetText(text.size() > kMaxStringParam ? kFldBlob : kFldString, text);
        if (text.size() > kMaxStringParam) v.subtype = kSubMemo;
        v.size = static_cast<int32_t>(std::min(text.size(), kMaxStringParam));
        break;
      }
      case kFldBlob:
      case kFldBytes:
      case kFldVarBytes:
        v.SetText(type, param.AsString());
        v.subtype = subtype;
        v.size = static_cast<int32_t>(param.AsString().size());
        break;
      case kFldFloat:
        v.SetFloat(param.AsFloat());
        v.subtype = subtype;
        break;
      case kFldBcd:
        // The float is scaled by kBcdScale and rounded to the nearest integer before the engine
        // gets it.
        v.SetBcd(static_cast<int64_t>(std::llround(param.AsFloat() * kBcdScale)), 4);
        break;
      case kFldDate:
        v.SetInt(kFldDate, DateTimeToDayNumber(param.AsFloat()));
        break;
      case kFldTime: {
        // Only the fraction of the day is kept, as milliseconds: 2.5 gives 0.5 and then 43200000.
        // A fraction that rounds up to a whole day wraps to 0 through the modulo.
        const double fraction = param.AsFloat() - std::floor(param.AsFloat());
        v.SetInt(kFldTime, std::llround(fraction * 86400000.0) % 86400000);
        break;
      }
      case kFldTimestamp:
        v.SetTimestamp(DateTimeToTimestamp(param.AsFloat()));
        break;
      case kFldBoolean:
        v.SetBoolean(param.AsLargeInt() != 0);
        break;
      default:
        // Every other type, integers included, takes the value as a 64-bit integer together with
        // its subtype.
        v.SetInt(type, param.AsLargeInt());
        v.subtype = subtype;
        break;
    }
  }
  StoreValue(v, node.get());
  return node;
}

}  // namespace

TFichaQuery::TFichaQuery(TComponent* owner)
    : TFichaDBDataSet(owner), executor_(std::make_unique<TSqlExecutor>()) {
  // Every change to the lines reaches SqlChanged, which closes the query and reparses the text.
  sql_.OnChange = [this] { SqlChanged(); };
}

TFichaQuery::~TFichaQuery() {
  // Closing may raise, and a destructor must not let it out, so standard exceptions are dropped
  // and the statement is freed regardless.
  try {
    CloseQuietly();
  } catch (const std::exception&) {
  }
  pending_cursor_ = nullptr;
  statement_.reset();
}

TParam* TFichaQuery::ParamByName(std::string_view name) {
  TParam* param = params_.FindParam(name);
  if (param == nullptr) DatabaseError("Parameter '%s' not found", name);
  return param;
}

void TFichaQuery::SetRequestLive(bool on) {
  request_live_ = on;
  if (statement_) statement_->SetRequestLive(on);
}

void TFichaQuery::SetMaxRowCount(int32_t rows) {
  max_row_count_ = rows;
  if (statement_) statement_->SetMaxRowCount(rows);
}

bool TFichaQuery::Prepared() const { return statement_ != nullptr && statement_->Prepared(); }

bool TFichaQuery::CanModify() const { return !read_only_ && TFichaDBDataSet::CanModify(); }

void TFichaQuery::SqlChanged() {
  const std::string joined = sql_.Text();
  // While loading, the query is neither closed nor unprepared; only the text and the parameters
  // are rebuilt.
  if (!Loading()) {
    Close();
    UnPrepare();
  }
  if (!param_check_) {
    text_ = joined;
    return;
  }
  // Parameters are parsed into a fresh list, and values are copied across by name, so a renamed
  // parameter loses its value.
  TParams fresh;
  text_ = ParseSqlParams(joined, &fresh);
  for (int i = 0; i < fresh.Count(); ++i) {
    if (const TParam* old = params_.FindParam(fresh[i].Name())) fresh[i].Assign(*old);
  }
  params_ = std::move(fresh);
}

void TFichaQuery::Prepare() {
  if (Prepared()) return;
  // The reason is taken before preparing and given back on failure, so a failed Prepare leaves no
  // reason holding the query.
  AddReason(TOpenReason::kPrepared);
  try {
    PrepareStatement();
  } catch (...) {
    RemoveReason(TOpenReason::kPrepared);
    throw;
  }
}

void TFichaQuery::PrepareStatement() {
  if (Prepared()) return;
  CheckInactive();
  // A text shorter than two characters counts as no statement.
  if (text_.size() < 2) PlainError(kNoSqlStatement);
  // The new statement replaces statement_ only after its Prepare succeeds, so a prepare error
  // leaves the query unprepared.
  auto statement = std::make_unique<TQueryStatement>(EngineDirectory());
  statement->SetRequestLive(request_live_);
  statement->SetMaxRowCount(max_row_count_);
  statement->Prepare(text_, executor_.get());
  statement_ = std::move(statement);
}

void TFichaQuery::UnPrepare() {
  pending_cursor_ = nullptr;
  statement_.reset();
  RemoveReason(TOpenReason::kPrepared);
}

// Frees the statement and the pending cursor together, leaving the query unprepared once nothing
// holds it.
void TFichaQuery::OnLastReasonRemoved() {
  pending_cursor_ = nullptr;
  statement_.reset();
}

void TFichaQuery::BindMasterValues() {
  TDataSet* master = DataSource != nullptr ? DataSource->DataSet : nullptr;
  if (master == nullptr || !master->Active()) return;
  for (int i = 0; i < params_.Count(); ++i) {
    // Only parameters that are still unbound take a value, from the master's field of the same
    // name. Those with no such field stay unbound, and ParamValue raises for them.
    if (params_[i].Bound()) continue;
    if (const TField* field = master->FindField(params_[i].Name())) params_[i].AssignField(*field);
  }
}

TDataCursor* TFichaQuery::Execute() {
  if (sql_.Count() == 0) PlainError(kNoSqlStatement);
  PrepareStatement();
  if (DataSource != nullptr) BindMasterValues();
  // nodes owns each value token and values only points into them, so nodes must outlive the
  // statement's Execute.
  std::vector<TExpTokenPtr> nodes;
  std::vector<const TExpToken*> values;
  // Parameters beyond kMaxParams are neither converted nor passed.
  const int count = std::min(params_.Count(), static_cast<int>(kMaxParams));
  for (int i = 0; i < count; ++i) {
    nodes.push_back(ParamValue(params_[i]));
    values.push_back(nodes.back().get());
  }
  // Armed only for a listener: a statement without one neither counts its
  // driving rows for percentages nor gives up the record-order scan.
  if (OnQueryProgress) {
    statement_->SetProgressCallback([this](int percent, bool* abort) {
      if (!OnQueryProgress) return;
      bool stop = false;
      OnQueryProgress(*this, percent, stop);
      if (stop) *abort = true;
    });
  } else {
    statement_->SetProgressCallback(nullptr);
  }
  TDataCursor* cursor = nullptr;
  try {
    cursor = statement_->Execute(values, *executor_);
  } catch (const EFichaEngineError& e) {
    // Rows affected are recorded even when the statement fails.
    rows_affected_ = static_cast<int32_t>(statement_->RowsAffected());
    // After a parse error the statement is dropped, so the next run parses the text anew.
    if (e.ErrorCode() == FICHA_SQLPARSE) {
      pending_cursor_ = nullptr;
      statement_.reset();
    }
    throw;
  }
  rows_affected_ = static_cast<int32_t>(statement_->RowsAffected());
  execution_time_ = statement_->ExecutionTime();
  // Execute sets read_only_ but never clears it, so it stays set for later runs until the caller
  // clears it.
  if (cursor != nullptr && cursor->ReadOnly()) read_only_ = true;
  return cursor;
}

void TFichaQuery::ExecSQL() {
  CheckInactive();
  AddReason(TOpenReason::kExecuting);
  try {
    TDataCursor* cursor = Execute();
    // Only a SELECT's cursor is kept and opened. The kExecuting reason keeps the statement alive
    // until Open has taken the cursor.
    if (cursor != nullptr && statement_->Kind() == TStatementKind::kSelect) {
      pending_cursor_ = cursor;
      Open();
    }
  } catch (...) {
    RemoveReason(TOpenReason::kExecuting);
    throw;
  }
  RemoveReason(TOpenReason::kExecuting);
}

void TFichaQuery::InternalOpen() {
  AddReason(TOpenReason::kOpened);
  // A cursor left by ExecSQL is used once; otherwise the text runs again here.
  TDataCursor* cursor = pending_cursor_;
  pending_cursor_ = nullptr;
  if (cursor == nullptr) cursor = Execute();
  // A statement that returns no rows has already run by the time this raises.
  if (cursor == nullptr) PlainError(kErrorCreatingTableHandle);
  AttachCursor(cursor, false);
  SetCursorWritable(!cursor->ReadOnly());
}

void TFichaQuery::InternalClose() {
  const bool had_cursor = Cursor() != nullptr;
  DetachCursor();
  // The result goes now, not when the statement is next run or freed: it
  // holds its table (and a copied result its files) open.
  if (had_cursor && statement_ != nullptr && statement_->Prepared()) {
    statement_->Master().result.reset();
  }
  pending_cursor_ = nullptr;
  RemoveReason(TOpenReason::kOpened);
}

}  // namespace ficha
