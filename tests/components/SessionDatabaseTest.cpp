/*
 * Tests the session and database components and the process-wide session list returned by
 * Sessions(). A database finds its session by session name, and finds its engine database by
 * directory. Datasets obtain databases from a session through OpenDatabase and CloseDatabase,
 * which keep a reference count and create temporary databases for names or paths that no component
 * carries. SessionFixture builds the session KXFICHA and the database DBDados under one owner and
 * frees that owner after each test, so the list must be back to the default session alone. Errors
 * are compared word for word through ExpectDatabaseError, and the last tests run sessions and
 * settings from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ErrorCodes.h"
#include "components/FichaTb.h"
#include "lib/lang/Cp1252.h"

namespace ficha {
namespace {

// Expects `body` to raise an EDatabaseError (not an engine error) with
// exactly `message`.
template <typename F>
void ExpectDatabaseError(F body, const std::string& message) {
  // The engine error is caught before EDatabaseError, so it is reported as a failure rather than
  // compared as a plain database error.
  try {
    body();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const EFichaEngineError& e) {
    ADD_FAILURE() << "engine error " << e.Message() << ", expected: " << message;
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

// A form-like owner with the utility's session and database, freed after
// each test so that the process-wide session list is left as found.
class SessionFixture : public ::testing::Test {
 protected:
  // The directory does not exist on purpose, because connecting is expected to succeed without it.
  void SetUp() override {
    form_ = std::make_unique<TComponent>(nullptr);
    session_ = new TFichaSession(form_.get());
    session_->SetName("FichaSession");
    session_->SetSessionName("KXFICHA");
    database_ = new TFichaDatabase(form_.get());
    database_->SetName("FichaDados");
    database_->SetDatabaseName("DBDados");
    database_->SetSessionName("KXFICHA");
    database_->SetDirectory("/nonexistent/kolbar/DADOS");
  }
  void TearDown() override {
    // Freeing the owner takes the session and database with it. Only the default session may
    // remain afterwards.
    form_.reset();
    EXPECT_EQ(Sessions().Count(), 1u) << "a test left a session behind";
  }

  std::unique_ptr<TComponent> form_;
  TFichaSession* session_ = nullptr;
  TFichaDatabase* database_ = nullptr;
};

TEST_F(SessionFixture, DefaultSessionAndLookupByName) {
  TFichaSession* def = Sessions().DefaultSession();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->SessionName(), "Default");
  EXPECT_EQ(def->Owner(), nullptr);
  // An empty name means the default session for both lookup and OpenSession.
  EXPECT_EQ(Sessions().FindSession(""), def);
  EXPECT_EQ(Sessions().OpenSession(""), def);
  // Names match ignoring case. FindSession answers null for an unknown name, while OpenSession
  // raises.
  EXPECT_EQ(Sessions().FindSession("kxficha"), session_);
  EXPECT_EQ(Sessions().FindSession("NOSUCH"), nullptr);
  ExpectDatabaseError([] { Sessions().OpenSession("NOSUCH"); },
                      "Session name NOSUCH is not valid.");
}

TEST_F(SessionFixture, MissingDirectoryStillConnects) {
  database_->Open();
  EXPECT_TRUE(database_->Connected());
  EXPECT_EQ(database_->Session(), session_);
  EXPECT_TRUE(session_->Active());
  // Opening a database starts its own session and also the default session.
  EXPECT_TRUE(Sessions().DefaultSession()->Active()) << "default session starts first";
  ASSERT_NE(database_->Engine(), nullptr);
  // The directory is stored with backslashes, and the engine database receives it with a trailing
  // backslash added.
  EXPECT_EQ(database_->Directory(), "\\nonexistent\\kolbar\\DADOS");
  EXPECT_EQ(database_->Engine()->Directory(), "\\nonexistent\\kolbar\\DADOS\\");
  database_->Close();
  EXPECT_FALSE(database_->Connected());
}

TEST_F(SessionFixture, EmptySessionNameUsesDefaultSessionWithDefaultSettings) {
  session_->SetLockRetryCount(3);
  session_->SetLockWaitTime(7);
  // This database names no session, so it goes to the default session. The settings just made on
  // session_ must not reach the default, which keeps 15, 100 and pessimistic.
  TFichaDatabase* db = new TFichaDatabase(form_.get());
  db->SetDatabaseName("Other");
  db->Open();
  TFichaSession* def = Sessions().DefaultSession();
  EXPECT_EQ(db->Session(), def);
  EXPECT_EQ(def->LockRetryCount(), 15);
  EXPECT_EQ(def->LockWaitTime(), 100);
  EXPECT_EQ(def->LockProtocol(), TLockProtocol::lpPessimistic);
  ASSERT_NE(def->Engine(), nullptr);
  EXPECT_EQ(def->Engine()->LockRetryCount(), 15);
}

TEST_F(SessionFixture, PathDatabaseOfADatasetIsTemporaryAndKeptConnected) {
  TComponent* dataset = new TComponent(form_.get());
  // No component is called by this path, so the session creates a temporary database that it owns.
  // The name and directory are stored in backslash form, and the reference count starts at 1.
  TFichaDatabase* db = session_->OpenDatabase("/srv/kolbar/DADOS", dataset);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->Temporary());
  EXPECT_EQ(db->Owner(), session_);
  EXPECT_EQ(db->DatabaseName(), "\\srv\\kolbar\\DADOS");
  EXPECT_EQ(db->Directory(), "\\srv\\kolbar\\DADOS");
  EXPECT_EQ(db->Engine()->Directory(), "\\srv\\kolbar\\DADOS\\");
  EXPECT_EQ(db->RefCount(), 1);
  // A second dataset on the same path shares it.
  EXPECT_EQ(session_->OpenDatabase("/srv/kolbar/DADOS", dataset), db);
  EXPECT_EQ(db->RefCount(), 2);
  session_->CloseDatabase(db);
  session_->CloseDatabase(db);
  EXPECT_EQ(db->RefCount(), 0);
  EXPECT_TRUE(db->Connected()) << "KeepConnections keeps it";
  // The lookup with forward slashes still finds it, so names are converted before comparison.
  EXPECT_EQ(session_->FindDatabase("/srv/kolbar/DADOS"), db);
  // Stopping the session frees temporary databases and closes the others.
  database_->Open();
  // Stopping the session frees the temporary database but only disconnects DBDados, which stays in
  // the list.
  session_->SetActive(false);
  EXPECT_EQ(session_->FindDatabase("/srv/kolbar/DADOS"), nullptr);
  EXPECT_FALSE(database_->Connected());
  EXPECT_EQ(session_->FindDatabase("DBDados"), database_);
}

TEST_F(SessionFixture, TemporaryDatabaseWithoutKeepConnectionsIsFreedAtLastClose) {
  session_->SetKeepConnections(false);
  TFichaDatabase* db = session_->OpenDatabase("/srv/other", nullptr);
  // The temporary database copies the session's KeepConnections as its own KeepConnection, so it
  // is freed when its last user closes it.
  EXPECT_FALSE(db->KeepConnection());
  session_->CloseDatabase(db);
  EXPECT_EQ(session_->FindDatabase("/srv/other"), nullptr);
}

TEST_F(SessionFixture, DatasetFindsTheNamedDatabaseComponent) {
  database_->Open();
  // The name matches the component DBDados ignoring case, so the component is returned and gains a
  // reference.
  TFichaDatabase* db = session_->OpenDatabase("DBDADOS", nullptr);
  EXPECT_EQ(db, database_);
  EXPECT_EQ(db->RefCount(), 1);
  database_->SetKeepConnection(false);
  // Clearing KeepConnection does not disconnect while the count is 1. The disconnect waits for the
  // CloseDatabase that brings it to 0.
  EXPECT_TRUE(database_->Connected()) << "still has a user";
  session_->CloseDatabase(db);
  EXPECT_FALSE(database_->Connected());
  EXPECT_EQ(session_->FindDatabase("DBDados"), database_) << "not temporary: closed, not freed";
}

TEST_F(SessionFixture, ProgressStepsAbove100AreIgnored) {
  session_->SetProgressSteps(50);
  // Values above 100 are dropped and the previous value stays, both before Open and after it. Once
  // the session is open, accepted values reach the engine at once.
  session_->SetProgressSteps(101);
  EXPECT_EQ(session_->ProgressSteps(), 50);
  session_->Open();
  session_->SetProgressSteps(101);
  EXPECT_EQ(session_->ProgressSteps(), 50);
  EXPECT_EQ(session_->Engine()->ProgressSteps(), 50);
  session_->SetProgressSteps(100);
  EXPECT_EQ(session_->Engine()->ProgressSteps(), 100);
}

TEST_F(SessionFixture, SettingsReachTheEngineSession) {
  // The blanks are trimmed and a backslash is appended, but the forward slashes are kept, giving
  // "/tmp/priv\".
  session_->SetPrivateDir("  /tmp/priv  ");
  session_->SetForceBufferFlush(true);
  session_->SetLockProtocol(TLockProtocol::lpOptimistic);
  session_->SetLockRetryCount(9);
  session_->Open();
  EngineSession* e = session_->Engine();
  ASSERT_NE(e, nullptr);
  // A named session gets its own engine session, separate from the default one.
  EXPECT_NE(e, Sessions().DefaultSession()->Engine()) << "own engine session";
  EXPECT_EQ(e->PrivateDirectory(), "/tmp/priv\\");
  EXPECT_TRUE(e->ForceBufferFlush());
  EXPECT_EQ(e->LockProtocol(), EngineLockProtocol::kOptimistic);
  EXPECT_EQ(e->LockRetryCount(), 9);
  EXPECT_TRUE(e->Local());
  EXPECT_EQ(e->CacheLimits(), kDefaultEngineCacheLimits);
  // Setters used after Open pass their values straight to the engine. A private directory that
  // already ends in a backslash gains no second one.
  session_->SetLockWaitTime(250);
  session_->SetStrictChangeDetection(true);
  session_->SetPrivateDir("/tmp/other\\");
  EXPECT_EQ(e->LockWaitTime(), 250);
  EXPECT_TRUE(e->StrictChangeDetection());
  EXPECT_EQ(e->PrivateDirectory(), "/tmp/other\\");
  EXPECT_EQ(session_->PrivateDir(), "/tmp/other\\");
}

TEST_F(SessionFixture, ActiveSessionRefusesNameAndRemoteChanges) {
  session_->Open();
  const std::string active = "Cannot perform this operation on an active session.";
  ExpectDatabaseError([&] { session_->SetSessionName("X"); }, active);
  ExpectDatabaseError([&] { session_->SetSessionType(TSessionType::stRemote); }, active);
  ExpectDatabaseError([&] { session_->SetRemotePort(1); }, active);
  ExpectDatabaseError([&] { session_->SetAutoSessionName(true); }, active);
  // Of the remote settings tried here, only the trace can change while active, and the refused
  // setters leave the old values in place.
  session_->SetRemoteTrace(true);  // allowed while active
  EXPECT_EQ(session_->SessionName(), "KXFICHA");
  EXPECT_EQ(session_->RemotePort(), 12005);
  EXPECT_EQ(session_->RemoteAddress(), "127.0.0.1");
}

TEST_F(SessionFixture, SessionNameRules) {
  // "default" clashes with the default session because names ignore case.
  ExpectDatabaseError([&] { session_->SetSessionName("default"); },
                      "Session name default already exists.");
  TFichaSession unnamed(nullptr);
  ExpectDatabaseError([&] { unnamed.Open(); }, "Session name is missing.");
  EXPECT_FALSE(unnamed.Active());
}

TEST_F(SessionFixture, RemoteSessionCannotStart) {
  session_->SetSessionType(TSessionType::stRemote);
  session_->SetRemoteHost("server1");
  try {
    session_->Open();
    FAIL() << "a remote session started";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_REMOTECONNECT);
    // The error names the host that was asked for, and the failed start leaves the session
    // inactive.
    EXPECT_EQ(e.ErrorServer(), "server1");
  }
  EXPECT_FALSE(session_->Active());
}

TEST_F(SessionFixture, AutoSessionName) {
  session_->SetAutoSessionName(true);
  // The generated name is the component name, an underscore and the lowest free number. Databases
  // of the same owner follow it, including databases created afterwards.
  EXPECT_EQ(session_->SessionName(), "FichaSession_1");
  EXPECT_EQ(database_->SessionName(), "FichaSession_1");
  TFichaDatabase* later = new TFichaDatabase(form_.get());
  EXPECT_EQ(later->SessionName(), "FichaSession_1") << "inserted later";
  ExpectDatabaseError([&] { session_->SetSessionName("Y"); },
                      "Cannot perform this operation on the active auto-session.");
  // The constructor itself raises, because the owner already has an active auto-session.
  ExpectDatabaseError([&] { new TFichaSession(form_.get()); }, "This auto-session already exists.");

  // A second owner's auto-session takes the next number; freeing the first
  // number makes it available again.
  TComponent other_form(nullptr);
  auto* other = new TFichaSession(&other_form);
  other->SetName("S");
  other->SetAutoSessionName(true);
  // A second owner's auto-session cannot reuse number 1 while it is taken, so it gets 2.
  EXPECT_EQ(other->SessionName(), "S_2");
  session_->SetAutoSessionName(false);
  TComponent third_form(nullptr);
  auto* third = new TFichaSession(&third_form);
  third->SetName("T");
  third->SetAutoSessionName(true);
  // Turning the first auto-session off frees number 1 for the next one.
  EXPECT_EQ(third->SessionName(), "T_1");
}

TEST_F(SessionFixture, AutoSessionNeedsToBeTheOwnersOnlySession) {
  new TFichaSession(form_.get());
  // Because the owner holds a second session, turning on the auto-session fails and the flag stays
  // false.
  ExpectDatabaseError([&] { session_->SetAutoSessionName(true); },
                      "The active auto-session can be the only active session.");
  EXPECT_FALSE(session_->AutoSessionName());
}

TEST_F(SessionFixture, LoadingRemembersActiveUntilLoaded) {
  TComponent form(nullptr);
  auto* s = new TFichaSession(&form);
  s->BeginLoading();
  s->SetName("Loaded");
  s->SetSessionName("LOADED");
  // While loading, SetActive only records the request. Loaded applies it.
  s->SetActive(true);
  EXPECT_FALSE(s->Active());
  s->Loaded();
  EXPECT_TRUE(s->Active());
}

TEST(Components, DatabaseLoadedBeforeItsSessionConnects) {
  TComponent form(nullptr);
  auto* db = new TFichaDatabase(&form);
  auto* s = new TFichaSession(&form);
  db->BeginLoading();
  s->BeginLoading();
  db->SetName("Dados");
  db->SetDatabaseName("LOADDB");
  db->SetSessionName("LOADSESSION");
  db->SetConnected(true);
  s->SetName("Sessao");
  s->SetSessionName("LOADSESSION");
  s->SetActive(true);
  // The database finishes loading first. Connecting it starts its session by name, even though the
  // session is still loading.
  db->Loaded();
  EXPECT_TRUE(db->Connected());
  EXPECT_TRUE(s->Active());
  s->Loaded();
  EXPECT_TRUE(s->Active());
  EXPECT_EQ(db->Session(), s);
}

TEST_F(SessionFixture, DatabaseChecksAtOpen) {
  TFichaDatabase* unnamed = new TFichaDatabase(form_.get());
  ExpectDatabaseError([&] { unnamed->Open(); }, "Database name is missing.");

  TFichaDatabase* path = new TFichaDatabase(form_.get());
  path->SetDatabaseName("C:/KOLBAR/DADOS");
  // A path is not taken as the name of a component database. The message shows it with
  // backslashes, and the name is cleared afterwards.
  ExpectDatabaseError([&] { path->Open(); }, "Database name C:\\KOLBAR\\DADOS is not valid.");
  EXPECT_EQ(path->DatabaseName(), "") << "cleared by the failed name check";

  database_->Open();
  TFichaDatabase* twin = new TFichaDatabase(form_.get());
  twin->SetDatabaseName("dbdados");
  twin->SetSessionName("KXFICHA");
  // Another database in the same session already has this name when case is ignored, so opening
  // fails and leaves it disconnected.
  ExpectDatabaseError([&] { twin->Open(); }, "Database name dbdados already exists.");
  EXPECT_FALSE(twin->Connected());

  TFichaDatabase* ghost = new TFichaDatabase(form_.get());
  ghost->SetDatabaseName("X");
  ghost->SetSessionName("NOSUCH");
  ExpectDatabaseError([&] { ghost->Open(); }, "Session name NOSUCH is not valid.");
}

TEST_F(SessionFixture, ConnectedDatabaseRefusesChanges) {
  database_->Open();
  const std::string open = "Cannot perform this operation on an open database.";
  // Each refused setter leaves the old value, as the name check at the end shows.
  ExpectDatabaseError([&] { database_->SetDatabaseName("X"); }, open);
  ExpectDatabaseError([&] { database_->SetDirectory("/x"); }, open);
  ExpectDatabaseError([&] { database_->SetRemoteDatabase("x"); }, open);
  ExpectDatabaseError([&] { database_->SetSessionName(""); }, open);
  EXPECT_EQ(database_->DatabaseName(), "DBDados");
}

TEST_F(SessionFixture, TemporaryDatabaseGivesWayToAComponentOfTheSameName) {
  // With KeepConnections on, the temporary database stays listed after its last close. The
  // component opened next takes its place, leaving one entry.
  TFichaDatabase* temp = session_->OpenDatabase("DBDados", nullptr);
  EXPECT_TRUE(temp->Temporary());
  session_->CloseDatabase(temp);
  database_->Open();
  EXPECT_EQ(session_->FindDatabase("DBDados"), database_);
  EXPECT_EQ(session_->Databases().size(), 1u);
}

TEST_F(SessionFixture, Transactions) {
  ExpectDatabaseError([&] { database_->StartTransaction(); },
                      "Cannot perform this operation on a closed database.");
  ExpectDatabaseError([&] { database_->Commit(); },
                      "Cannot perform this operation on a closed database.");
  database_->Open();
  ExpectDatabaseError([&] { database_->Commit(); }, "Database DBDados has no active transaction.");
  ExpectDatabaseError([&] { database_->Rollback(); },
                      "Database DBDados has no active transaction.");
  // A second StartTransaction is refused without disturbing the one already open.
  database_->StartTransaction();
  ExpectDatabaseError([&] { database_->StartTransaction(); },
                      "Database DBDados already has an active transaction.");
  EXPECT_TRUE(database_->InTransaction()) << "the first transaction stays open";
  database_->Commit();
  EXPECT_FALSE(database_->InTransaction());
  database_->StartTransaction();
  database_->Rollback();
  EXPECT_FALSE(database_->InTransaction());
}

TEST_F(SessionFixture, SameDirectoryIgnoringCaseSharesTheEngineDatabase) {
  database_->Open();
  TFichaDatabase* other = new TFichaDatabase(form_.get());
  other->SetDatabaseName("Other");
  other->SetSessionName("KXFICHA");
  // The directory differs only in case and a trailing slash, so both databases use one engine
  // database.
  other->SetDirectory("/NONEXISTENT/Kolbar/dados/");
  other->Open();
  EXPECT_EQ(other->Engine(), database_->Engine());
  EXPECT_EQ(session_->Engine()->DirectoryCount(), 1u);
  database_->Close();
  EXPECT_TRUE(other->Connected());
  // The shared engine database lives until its last user closes, and DirectoryCount then falls to
  // 0.
  EXPECT_EQ(session_->Engine()->DirectoryCount(), 1u);
  other->Close();
  EXPECT_EQ(session_->Engine()->DirectoryCount(), 0u);
}

TEST_F(SessionFixture, HandleSharedBorrowsAndLenderCloseTakesBorrowerAlong) {
  database_->SetHandleShared(true);
  database_->Open();
  TFichaDatabase* twin = new TFichaDatabase(form_.get());
  twin->SetDatabaseName("DBDados");
  twin->SetSessionName("KXFICHA");
  twin->SetHandleShared(true);
  // The twin carries the same name and HandleShared, so it borrows database_'s engine database
  // instead of raising a duplicate name.
  twin->Open();
  EXPECT_TRUE(twin->Shared());
  EXPECT_EQ(twin->Engine(), database_->Engine());
  // A dataset of the same owner prefers a HandleShared database.
  EXPECT_EQ(session_->OpenDatabase("DBDADOS", twin), database_);
  // CloseDatabase gives back the reference taken just above, before the lender is closed.
  session_->CloseDatabase(database_);
  database_->Close();
  EXPECT_FALSE(twin->Connected()) << "must not keep a freed engine database";
  EXPECT_EQ(session_->Engine()->DirectoryCount(), 0u);
}

TEST_F(SessionFixture, DatabaseClosesItsDatasetsLastFirst) {
  // Each client records its id and removes itself from the database's list as it is closed.
  struct Client : TDatabaseClient {
    Client(std::string* l, char i, TFichaDatabase* d) : log(l), id(i), db(d) {}
    std::string* log;
    char id;
    TFichaDatabase* db;
    void CloseDataSet() override {
      *log += id;
      db->RemoveDataSet(this);
    }
  };
  std::string log;
  Client a(&log, 'a', database_), b(&log, 'b', database_);
  database_->Open();
  database_->AddDataSet(&a);
  database_->AddDataSet(&b);
  database_->Close();
  // Closing goes from the last dataset added to the first, and leaves the list empty.
  EXPECT_EQ(log, "ba");
  EXPECT_TRUE(database_->DataSets().empty());
}

TEST_F(SessionFixture, PasswordsGoToTheEngineSession) {
  // Adding a password starts the session, and an empty password raises no error.
  session_->AddPassword("segredo");
  session_->AddPassword("");
  ASSERT_TRUE(session_->Active());
  EXPECT_TRUE(session_->Engine()->HasPassword("segredo"));
  // Passwords compare with case.
  EXPECT_FALSE(session_->Engine()->HasPassword("SEGREDO"));
  session_->RemovePassword("segredo");
  EXPECT_FALSE(session_->Engine()->HasPassword("segredo"));
  EXPECT_FALSE(session_->RequestPassword()) << "no handler declines";
  session_->OnPassword = [](TFichaSession& s, bool& retry) {
    s.AddPassword("outra");
    retry = true;
  };
  // The handler adds a password and asks for a retry, so RequestPassword returns true.
  EXPECT_TRUE(session_->RequestPassword());
  EXPECT_TRUE(session_->Engine()->HasPassword("outra"));
  session_->RemoveAllPasswords();
  EXPECT_FALSE(session_->Engine()->HasPassword("outra"));
}

TEST_F(SessionFixture, DestroyingASessionMovesForeignDatabasesToTheDefault) {
  database_->Open();
  // database_ belongs to form_, not to the session. Deleting the session therefore disconnects it
  // and moves it to the default session.
  delete session_;
  EXPECT_FALSE(database_->Connected());
  EXPECT_EQ(database_->Session(), Sessions().DefaultSession());
  // The database still carries the name KXFICHA, which no session has now, so reopening fails.
  ExpectDatabaseError([&] { database_->Open(); }, "Session name KXFICHA is not valid.");
}

TEST(Components, DefaultsOfANewSessionAndDatabase) {
  TFichaSession s(nullptr);
  EXPECT_EQ(s.EngineVersion(), "3.30");
  // The engine version is fixed, so the setter has no effect.
  s.SetEngineVersion("9.99");
  EXPECT_EQ(s.EngineVersion(), "3.30") << "read-only";
  EXPECT_FALSE(s.Active());
  EXPECT_FALSE(s.AutoSessionName());
  EXPECT_FALSE(s.ForceBufferFlush());
  EXPECT_TRUE(s.KeepConnections());
  EXPECT_EQ(s.LockRetryCount(), 15);
  EXPECT_EQ(s.LockWaitTime(), 100);
  EXPECT_EQ(s.LockProtocol(), TLockProtocol::lpPessimistic);
  EXPECT_EQ(s.PrivateDir(), "");
  EXPECT_EQ(s.ProgressSteps(), 20);
  EXPECT_EQ(s.SessionName(), "");
  EXPECT_FALSE(s.StrictChangeDetection());
  EXPECT_EQ(s.SessionType(), TSessionType::stLocal);
  EXPECT_EQ(s.RemoteType(), TRemoteType::rtLAN);
  EXPECT_EQ(s.RemoteHost(), "");
  EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(s.RemotePort(), 12005);
  EXPECT_EQ(s.RemoteService(), "");
  EXPECT_FALSE(s.RemoteTrace());
  EXPECT_EQ(s.RemoteUser(), "");
  EXPECT_EQ(s.RemotePassword(), "");
  EXPECT_EQ(s.CacheLimits(), (EngineCacheLimits{16384, 8192, 16384, 32768, 8192}));

  TFichaDatabase d(nullptr);
  EXPECT_EQ(d.EngineVersion(), "3.30");
  EXPECT_FALSE(d.Connected());
  EXPECT_EQ(d.DatabaseName(), "");
  EXPECT_EQ(d.Directory(), "");
  EXPECT_EQ(d.RemoteDatabase(), "");
  EXPECT_FALSE(d.HandleShared());
  EXPECT_TRUE(d.KeepConnection());
  EXPECT_EQ(d.SessionName(), "");
  EXPECT_EQ(d.Session(), Sessions().DefaultSession());
}

TEST_F(SessionFixture, MemoryDatabaseOfADatasetHasNoDirectory) {
  // The name memory makes a temporary database with no directory. A second request in other case
  // returns the same one.
  TFichaDatabase* db = session_->OpenDatabase("memory", nullptr);
  EXPECT_TRUE(db->Temporary());
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->DatabaseName(), "memory");
  EXPECT_EQ(db->Directory(), "") << "the in-memory database takes no directory";
  EXPECT_EQ(db->Engine()->Directory(), "");
  EXPECT_EQ(session_->OpenDatabase("MEMORY", nullptr), db);
}

TEST_F(SessionFixture, TemporaryDatabaseThatCannotOpenIsFreed) {
  session_->SetSessionType(TSessionType::stRemote);
  try {
    // The remote session cannot connect, so the temporary database is freed, and no temporary
    // remains in the list.
    session_->OpenDatabase("REMOTEDB", nullptr);
    FAIL() << "a remote session opened a database";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_REMOTECONNECT);
  }
  EXPECT_EQ(session_->FindDatabase("REMOTEDB"), nullptr);
  for (TFichaDatabase* db : session_->Databases()) EXPECT_FALSE(db->Temporary());
  EXPECT_FALSE(session_->Active());
}

// A database named by a path shows the path as the file system has it; a
// name from the window's settings is 1252 and converted.
TEST_F(SessionFixture, ErrorMessagesConvertNamesButNotPaths) {
  // The path is given as UTF-8 bytes and comes back in the message unchanged except for
  // backslashes.
  database_->SetDatabaseName("/srv/S\xC3\xA3o Jos\xC3\xA9/DADOS");
  try {
    database_->Open();
    FAIL() << "a path was taken as the name of a database component";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(MessageToUtf8(e), "Database name \\srv\\S\xC3\xA3o Jos\xC3\xA9\\DADOS is not valid.");
  }
  try {
    // The session name is given in 1252 bytes, and MessageToUtf8 converts it into the same UTF-8
    // form as the path.
    Sessions().OpenSession("S\xE3o Jos\xE9");
    FAIL() << "no such session";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(MessageToUtf8(e), "Session name S\xC3\xA3o Jos\xC3\xA9 is not valid.");
  }
}

// One thread starts and stops the session while another changes settings:
// each setter must see the engine session that it calls still alive, so the
// settings always reach the engine session that the session ends with.
TEST_F(SessionFixture, SettingsWhileAnotherThreadStartsAndStopsTheSession) {
  // Setting FICHA_STRESS in the environment raises the number of start and stop cycles.
  const int toggles = std::getenv("FICHA_STRESS") != nullptr ? 100000 : 20000;
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::thread toggler([this, toggles, &started, &done] {
    started = true;
    for (int i = 0; i < toggles; ++i) {
      session_->SetActive(true);
      session_->SetActive(false);
    }
    done = true;
  });
  while (!started.load()) std::this_thread::yield();
  int round = 0;
  for (; !done.load(); ++round) {
    // Values alternate between rounds, so each setter writes to whichever engine session exists at
    // that moment.
    session_->SetLockRetryCount(static_cast<uint8_t>(round % 2 == 0 ? 3 : 4));
    session_->SetPrivateDir(round % 2 == 0 ? "/tmp/a" : "/tmp/b");
    session_->SetLockProtocol(round % 2 == 0 ? TLockProtocol::lpOptimistic
                                             : TLockProtocol::lpPessimistic);
  }
  toggler.join();
  // After the join the session is inactive. The value set now must reach the engine session
  // started next.
  session_->SetLockRetryCount(9);
  session_->SetActive(true);
  // The session is held by TFichaSession::Lock while its engine session is read.
  TFichaSession::Lock lock(*session_);
  ASSERT_NE(session_->Engine(), nullptr);
  EXPECT_EQ(session_->Engine()->LockRetryCount(), 9);
  // The engine's protocol must match the last value the component kept, whichever round ran last.
  EXPECT_EQ(session_->Engine()->LockProtocol(),
            session_->LockProtocol() == TLockProtocol::lpOptimistic
                ? EngineLockProtocol::kOptimistic
                : EngineLockProtocol::kPessimistic);
}

// Database components start in the default session's list and move to
// their own session when they connect, so threads that each use their own
// session still share that list.
TEST(SessionList, DatabasesOfSeveralThreadsSessions) {
  // Databases created without an owner start in the default session's list, which is counted here
  // to check it returns to this size.
  size_t before = Sessions().DefaultSession()->Databases().size();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::string session_name = "DBT" + std::to_string(t);
      TFichaSession session(nullptr);
      session.SetSessionName(session_name);
      std::vector<std::unique_ptr<TFichaDatabase>> dbs;
      for (int i = 0; i < 2000; ++i) {
        dbs.push_back(std::make_unique<TFichaDatabase>(nullptr));
        dbs.back()->SetDatabaseName("D" + std::to_string(i));
        dbs.back()->SetSessionName(session_name);
        dbs.back()->SetDirectory("/nonexistent/dbt" + std::to_string(t));
      }
      for (auto& db : dbs) {
        db->Open();
        // Each opened database must have moved to its thread's session and be found there by name.
        if (db->Session() != &session || session.FindDatabase(db->DatabaseName()) != db.get()) {
          ++failures[t];
        }
      }
      // Freeing the databases must empty the session's own list.
      dbs.clear();
      if (!session.Databases().empty()) ++failures[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(Sessions().DefaultSession()->Databases().size(), before);
}

TEST(SessionList, SessionsComeAndGoFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int> misses(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &misses] {
      for (int i = 0; i < 200; ++i) {
        std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
        auto s = std::make_unique<TFichaSession>(nullptr);
        s->SetSessionName(name);
        // Each session is found by name while open and freed at the end of its iteration. Once the
        // threads finish, only the default session is left.
        s->Open();
        if (Sessions().FindSession(name) != s.get()) ++misses[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(misses[t], 0) << t;
  EXPECT_EQ(Sessions().Count(), 1u);
}

}  // namespace
}  // namespace ficha
