/*
 * Manages one engine session for a session component, together with the databases that belong to
 * it. Settings live in fields and are pushed to the engine session whenever it is active.
 * StartSession gives the default session the process engine session and creates a private one for
 * any other session. Databases are looked up by name, ignoring case, and opened on demand;
 * OpenDatabase and CloseDatabase create, count and free temporary ones. State is guarded by the
 * session list's recursive lock, taken through Lock, which a thread may nest across these calls.
 */
#include "components/FichaSession.h"

#include <algorithm>
#include <mutex>

#include "common/EngineError.h"
#include "common/ErrorCodes.h"
#include "components/DatabaseErrors.h"
#include "components/FichaDatabase.h"
#include "components/NameCompare.h"
#include "components/SessionList.h"

namespace ficha {
namespace {

// Strips spaces, tabs and line breaks from both ends; an all-blank string gives an empty one.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The private directory as the engine takes it: trimmed, with a trailing
// backslash. An empty one stays empty, so that the engine keeps its own
// default instead of the root directory.
std::string EnginePrivateDir(const std::string& dir) {
  std::string d = Trim(dir);
  // Example: ' C:\data ' becomes 'C:\data\', while 'C:\data\' stays as it is.
  if (!d.empty() && d.back() != '\\') d += '\\';
  return d;
}

// Every protocol other than optimistic maps to pessimistic.
EngineLockProtocol ToEngine(TLockProtocol p) {
  return p == TLockProtocol::lpOptimistic ? EngineLockProtocol::kOptimistic
                                          : EngineLockProtocol::kPessimistic;
}

}  // namespace

TFichaSession::Lock::Lock(TFichaSession& session) : session_(session) {
  // The mutex is recursive, so a thread that already holds it can lock again, as StartSession does
  // when it calls Active. lock_count_ follows the nesting depth.
  session_.list_.SessionLock().lock();
  ++session_.lock_count_;
}

TFichaSession::Lock::~Lock() {
  --session_.lock_count_;
  session_.list_.SessionLock().unlock();
}

TFichaSession::TFichaSession(TComponent* owner) : TFichaSession(owner, Sessions(), "") {}

TFichaSession::TFichaSession(TComponent* owner, TSessionList& list, const std::string& name)
    : TComponent(owner), list_(list), session_name_(name) {
  // No other session of the same owner may have AutoSessionName. The check comes before list_.Add,
  // so a refused session is never registered.
  if (owner != nullptr) {
    for (TComponent* c : owner->Components()) {
      auto* other = dynamic_cast<TFichaSession*>(c);
      if (other != nullptr && other != this && other->AutoSessionName()) {
        RaiseDatabaseError(kAutoSessionExists, other->Name());
      }
    }
  }
  list_.Add(this);
  NotifyInserted();
}

TFichaSession::~TFichaSession() {
  // The lock is held across the whole teardown, so no other thread sees the session half removed.
  Lock lock(*this);
  StopSession();
  if (auto_session_number_ >= 0) list_.ReleaseAutoSessionNumber(auto_session_number_);
  list_.Remove(this);
  // Temporary databases go with the session; those of other owners stay
  // alive and fall back to the default session (they resolve theirs again
  // when they connect).
  TFichaSession* fallback = IsDefault() ? nullptr : list_.DefaultSession();
  // A copy is walked because deleting or moving a database takes it out of databases_.
  std::vector<TFichaDatabase*> remaining = databases_;
  for (TFichaDatabase* db : remaining) {
    if (db->Owner() == this) {
      delete db;
    } else {
      db->MoveToSession(fallback);
    }
  }
  databases_.clear();
}

bool TFichaSession::IsDefault() const { return list_.DefaultSession() == this; }

bool TFichaSession::Active() const {
  std::lock_guard<std::recursive_mutex> lock(list_.SessionLock());
  return engine_ != nullptr;
}

EngineSession* TFichaSession::Engine() const {
  std::lock_guard<std::recursive_mutex> lock(list_.SessionLock());
  return engine_;
}

void TFichaSession::SetActive(bool active) {
  if (Loading()) {
    streamed_active_ = active;
    return;
  }
  if (active) {
    StartSession();
  } else {
    StopSession();
  }
}

void TFichaSession::StartSession() {
  Lock lock(*this);
  // Active locks again under the recursive mutex, and a running session returns at once.
  if (Active()) return;
  // OnStartup runs before the name check, so the handler may still set a name.
  if (OnStartup) OnStartup(*this);
  if (session_name_.empty()) RaiseDatabaseError(kSessionNameMissing);
  // A non-default session first starts the default one.
  if (!IsDefault()) {
    TFichaSession* def = list_.DefaultSession();
    if (def != nullptr) def->SetActive(true);
  }
  try {
    if (IsDefault()) {
      // The default session borrows the process engine session and owns nothing. Other sessions
      // own theirs through own_engine_, which StopSession frees.
      engine_ = &list_.ProcessEngineSession();
    } else {
      own_engine_ = CreateEngineSession();
      engine_ = own_engine_.get();
    }
    // The stored settings go to the engine before the type check. A failure anywhere in this block
    // stops the session again, leaving it inactive.
    engine_->SetPrivateDirectory(EnginePrivateDir(private_dir_));
    engine_->SetStrictChangeDetection(strict_change_detection_);
    engine_->SetForceBufferFlush(force_buffer_flush_);
    engine_->SetLockRetryCount(lock_retry_count_);
    engine_->SetLockWaitTime(lock_wait_time_);
    engine_->SetLockProtocol(ToEngine(lock_protocol_));
    engine_->SetProgressSteps(progress_steps_);
    engine_->SetCacheLimits(cache_limits_);
    if (session_type_ != TSessionType::stLocal) {
      // Remote access is not built: no server can be reached.
      RaiseEngineError(FICHA_REMOTECONNECT, {}, {}, {}, {},
                       remote_host_.empty() ? remote_address_ : remote_host_);
    }
    engine_->SetLocal();
  } catch (...) {
    StopSession();
    throw;
  }
}

void TFichaSession::StopSession() {
  Lock lock(*this);
  if (!Active()) return;
  // Temporary databases are freed and the rest are only closed. A copy is walked because freeing a
  // database takes it out of databases_.
  std::vector<TFichaDatabase*> dbs = databases_;
  for (TFichaDatabase* db : dbs) {
    if (db->Temporary()) {
      delete db;
    } else {
      db->Close();
    }
  }
  // engine_ is cleared before own_engine_ is freed. For the default session only the pointer goes,
  // since own_engine_ was never set for it.
  engine_ = nullptr;
  own_engine_.reset();
}

void TFichaSession::Loaded() {
  TComponent::Loaded();
  // During loading only the flag was stored. It is reset here so that SetAutoSessionName(true)
  // does not return early, and that call then takes a number.
  if (auto_session_name_ && auto_session_number_ < 0) {
    auto_session_name_ = false;
    SetAutoSessionName(true);
  }
  // Activation waits until loading ends, after the automatic name has been applied.
  if (streamed_active_) SetActive(true);
}

void TFichaSession::CheckInactive() const {
  if (Active()) RaiseDatabaseError(kSessionActive);
}

void TFichaSession::SetAutoSessionName(bool on) {
  Lock lock(*this);
  if (on == auto_session_name_) return;
  // While loading, only the flag is recorded, and Loaded applies it.
  if (Loading()) {
    auto_session_name_ = on;
    return;
  }
  // Turning the automatic name on or off needs an inactive session.
  CheckInactive();
  if (on) {
    ApplyAutoSessionName();
  } else {
    list_.ReleaseAutoSessionNumber(auto_session_number_);
    auto_session_number_ = -1;
    auto_session_name_ = false;
  }
}

void TFichaSession::ApplyAutoSessionName() {
  // An auto-named session must be the only session of its owner.
  if (Owner() != nullptr) {
    for (TComponent* c : Owner()->Components()) {
      if (c != this && dynamic_cast<TFichaSession*>(c) != nullptr) {
        RaiseDatabaseError(kAutoSessionExclusive);
      }
    }
  }
  auto_session_number_ = list_.TakeAutoSessionNumber();
  auto_session_name_ = true;
  // The name is the component name, an underscore and the number plus one. For example, number 0
  // for component Session1 gives Session1_1.
  list_.RenameSession(this, Name() + "_" + std::to_string(auto_session_number_ + 1), false);
  if (Owner() != nullptr) {
    // Every component of the owner is then switched to the new session name.
    for (TComponent* c : Owner()->Components()) GiveNameTo(c);
  }
}

void TFichaSession::GiveNameTo(TComponent* component) {
  if (component == this) return;
  auto* user = dynamic_cast<TSessionNameUser*>(component);
  // Only components that take a session name are changed, and only when their name differs.
  if (user != nullptr && user->SessionName() != session_name_) user->SetSessionName(session_name_);
}

void TFichaSession::Notification(TComponent* component, Operation operation) {
  // Components added to the owner later get the name too, but only once an automatic number has
  // been taken.
  if (operation == Operation::kInsert && auto_session_name_ && auto_session_number_ >= 0) {
    GiveNameTo(component);
  }
}

void TFichaSession::SetSessionName(const std::string& name) {
  Lock lock(*this);
  // Setting the current name does nothing, even while the session is active or auto-named.
  if (name == session_name_) return;
  if (auto_session_name_) RaiseDatabaseError(kAutoSessionActive);
  CheckInactive();
  // RenameSession returns false when the name is already taken, which raises the duplicate-name
  // error.
  if (!list_.RenameSession(this, name, true)) RaiseDatabaseError(kDuplicateSessionName, name);
}

// Every setter tests and uses the state under the session lock: another
// thread may stop the session, and with it free the engine session, between
// a test made outside the lock and the call.

void TFichaSession::SetPrivateDir(const std::string& dir) {
  Lock lock(*this);
  // The engine gets the value only when the session is active and the value has changed. The field
  // always takes it, so StartSession applies it later.
  if (Active() && dir != private_dir_) engine_->SetPrivateDirectory(EnginePrivateDir(dir));
  private_dir_ = dir;
}

void TFichaSession::SetProgressSteps(uint16_t steps) {
  // Values over 100 are ignored without an error and without taking the lock.
  if (steps > 100) return;
  Lock lock(*this);
  if (Active() && steps != progress_steps_) engine_->SetProgressSteps(steps);
  progress_steps_ = steps;
}

void TFichaSession::SetForceBufferFlush(bool on) {
  Lock lock(*this);
  if (Active() && on != force_buffer_flush_) engine_->SetForceBufferFlush(on);
  force_buffer_flush_ = on;
}

void TFichaSession::SetLockRetryCount(uint8_t count) {
  Lock lock(*this);
  if (Active() && count != lock_retry_count_) engine_->SetLockRetryCount(count);
  lock_retry_count_ = count;
}

void TFichaSession::SetLockWaitTime(uint16_t ms) {
  Lock lock(*this);
  if (Active() && ms != lock_wait_time_) engine_->SetLockWaitTime(ms);
  lock_wait_time_ = ms;
}

void TFichaSession::SetLockProtocol(TLockProtocol protocol) {
  Lock lock(*this);
  if (Active() && protocol != lock_protocol_) engine_->SetLockProtocol(ToEngine(protocol));
  lock_protocol_ = protocol;
}

void TFichaSession::SetStrictChangeDetection(bool on) {
  Lock lock(*this);
  if (Active() && on != strict_change_detection_) engine_->SetStrictChangeDetection(on);
  strict_change_detection_ = on;
}

void TFichaSession::SetRemoteTrace(bool on) {
  Lock lock(*this);
  // The flag is only stored; StartSession does not pass it to the engine.
  remote_trace_ = on;
}

void TFichaSession::SetSessionType(TSessionType type) {
  Lock lock(*this);
  // An unchanged value returns before CheckInactive, so setting it again on an active session does
  // not raise, while a change needs an inactive session.
  if (type == session_type_) return;
  CheckInactive();
  session_type_ = type;
}

void TFichaSession::SetRemoteType(TRemoteType type) {
  Lock lock(*this);
  if (type == remote_type_) return;
  CheckInactive();
  remote_type_ = type;
}

void TFichaSession::SetRemoteHost(const std::string& host) {
  Lock lock(*this);
  if (host == remote_host_) return;
  CheckInactive();
  remote_host_ = host;
}

void TFichaSession::SetRemoteAddress(const std::string& address) {
  Lock lock(*this);
  if (address == remote_address_) return;
  CheckInactive();
  remote_address_ = address;
}

void TFichaSession::SetRemotePort(int port) {
  Lock lock(*this);
  if (port == remote_port_) return;
  CheckInactive();
  remote_port_ = port;
}

void TFichaSession::SetRemoteService(const std::string& service) {
  Lock lock(*this);
  if (service == remote_service_) return;
  CheckInactive();
  remote_service_ = service;
}

void TFichaSession::SetRemoteUser(const std::string& user) {
  Lock lock(*this);
  if (user == remote_user_) return;
  CheckInactive();
  remote_user_ = user;
}

void TFichaSession::SetRemotePassword(const std::string& password) {
  Lock lock(*this);
  if (password == remote_password_) return;
  CheckInactive();
  remote_password_ = password;
}

TFichaDatabase* TFichaSession::FindDatabase(std::string_view name) const {
  std::lock_guard<std::recursive_mutex> lock(list_.SessionLock());
  // The name is converted to backslashes and compared ignoring ASCII case, and the first match
  // wins.
  std::string wanted = WithBackslashes(name);
  for (TFichaDatabase* db : databases_) {
    if (EqualIgnoringAsciiCase(db->DatabaseName(), wanted)) return db;
  }
  return nullptr;
}

TFichaDatabase* TFichaSession::OpenDatabase(std::string_view name, TComponent* requester) {
  Lock lock(*this);
  std::string wanted = WithBackslashes(name);
  TFichaDatabase* db = nullptr;
  // A HandleShared database with the same owner as the requester is preferred. Otherwise any
  // database of that name is used, and only when none exists is a temporary one owned by this
  // session created.
  for (TFichaDatabase* d : databases_) {
    if (requester != nullptr && d->Owner() == requester->Owner() && d->HandleShared() &&
        EqualIgnoringAsciiCase(d->DatabaseName(), wanted)) {
      db = d;
      break;
    }
  }
  if (db == nullptr) db = FindDatabase(wanted);
  bool created = false;
  if (db == nullptr) {
    db = new TFichaDatabase(this);
    created = true;
    db->temporary_ = true;
    db->database_name_ = wanted;
    db->session_name_ = session_name_;
    if (session_type_ == TSessionType::stRemote) {
      db->remote_database_ = wanted;
    } else if (!EqualIgnoringAsciiCase(wanted, "Memory")) {
      db->directory_ = wanted;
    }
    db->keep_connection_ = keep_connections_;
  }
  try {
    db->Open();
  } catch (...) {
    // A session that fails to start stops again and frees its temporary
    // databases, this one included.
    bool still_here = std::find(databases_.begin(), databases_.end(), db) != databases_.end();
    if (created && still_here) delete db;
    throw;
  }
  // The count rises only after a successful open, so each successful OpenDatabase is matched by
  // one CloseDatabase.
  ++db->ref_count_;
  return db;
}

void TFichaSession::CloseDatabase(TFichaDatabase* database) {
  Lock lock(*this);
  // The count never goes below zero.
  if (database->ref_count_ > 0) --database->ref_count_;
  // Nothing happens while KeepConnection is set or the database is already closing. Otherwise a
  // temporary database is freed and any other is only closed.
  if (database->ref_count_ == 0 && !database->keep_connection_ && !database->closing_) {
    if (database->Temporary()) {
      delete database;
    } else {
      database->Close();
    }
  }
}

void TFichaSession::AddPassword(const std::string& password) {
  Lock lock(*this);
  // Password calls start the session first. StartSession either leaves engine_ set or raises, so
  // engine_ is set when the next line runs.
  StartSession();
  engine_->AddPassword(password);
}

void TFichaSession::RemovePassword(const std::string& password) {
  Lock lock(*this);
  StartSession();
  engine_->RemovePassword(password);
}

void TFichaSession::RemoveAllPasswords() {
  Lock lock(*this);
  StartSession();
  engine_->RemoveAllPasswords();
}

bool TFichaSession::RequestPassword() {
  // Without a handler no retry is requested; with one, the handler's retry flag is returned.
  if (!OnPassword) return false;
  bool retry = false;
  OnPassword(*this, retry);
  return retry;
}

}  // namespace ficha
