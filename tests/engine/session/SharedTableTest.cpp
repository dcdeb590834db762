// Opening tables through databases and cursors: one shared table per table,
// exclusive use, file names, lost index files, read-only files, passwords
// and the header checks of the first cursor.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "tests/engine/session/TableFixture.h"
#include "tests/lib/file/AgedFile.h"

namespace ficha::testing {
namespace {

// Opens the cursor and returns the engine error code it throws, or 0 when the open succeeds;
// exceptions of any other type pass through and fail the test.
int OpenError(TDataCursor& cursor) {
  try {
    cursor.Open();
  } catch (const EFichaEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Directory spellings that differ only in case and a trailing separator must give one
// TDataDirectory, and table names that differ only in case must give one shared table whose open
// count follows its cursors.
TEST_F(SessionTest, OneDatabaseAndOneTableForDirectorySpellings) {
  CreateTable("PREFIXO", 3);
  std::string upper = dir_.string();
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  TDataDirectory* a = session_.OpenDirectory("", dir_.string());
  // The uppercased path with a trailing "/" must resolve to the same database object as the
  // original spelling.
  TDataDirectory* b = session_.OpenDirectory("", upper + "/");
  ASSERT_EQ(a, b);

  TDataCursor first(a);
  first.SetTableName("PREFIXO");
  first.Open();
  TDataCursor second(b);
  second.SetTableName("prefixo");
  second.Open();
  EXPECT_EQ(first.Table(), second.Table());
  EXPECT_EQ(first.Table()->OpenCount(), 2);
  EXPECT_EQ(a->Tables().size(), 1u);

  first.Close();
  // The second cursor still holds the table, so closing the first must not remove it from the
  // database's list.
  EXPECT_EQ(a->Tables().size(), 1u);
  second.Close();
  // Closed, keeping only its caches for the next open.
  EXPECT_EQ(a->FindTable("PREFIXO", false), nullptr);
  ASSERT_EQ(a->Tables().size(), 1u);
  EXPECT_TRUE(a->Tables().front()->Kept());
}

TEST_F(SessionTest, ExclusiveOpensRefusedWhileOtherCursorsHaveTheTable) {
  CreateTable("T", 1);
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  // Every pairing in which at least one open asks for exclusive use; two shared opens are left out
  // because they succeed, as the previous test shows.
  struct Case {
    bool first_exclusive;
    bool second_exclusive;
  } cases[] = {{false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    TDataCursor first(db);
    first.SetTableName("T");
    first.SetExclusive(c.first_exclusive);
    first.Open();
    TDataCursor second(db);
    second.SetTableName("T");
    second.SetExclusive(c.second_exclusive);
    // The refused second open must fail with FICHA_OSEACCES and must not raise the first cursor's
    // open count above 1.
    EXPECT_EQ(OpenError(second), FICHA_OSEACCES) << c.first_exclusive << c.second_exclusive;
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(first.Table()->OpenCount(), 1);
  }
  // Once each round's cursors have gone out of scope, the database lists no table.
  EXPECT_TRUE(db->Tables().empty());
}

// A table whose last cursor closed inside a transaction stays findable. An exclusive open then
// reuses that same object instead of being refused, and the table is released only when the
// exclusive cursor closes after the rollback.
TEST_F(SessionTest, ExclusiveOpenOfTableHeldOnlyByTransaction) {
  CreateTable("T", 1);
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor shared(db);
  shared.SetTableName("T");
  shared.Open();
  TDataTable* table = shared.Table();
  db->StartTransaction();
  shared.Close();
  ASSERT_EQ(db->FindTable("T", false), table);

  TDataCursor exclusive(db);
  exclusive.SetTableName("T");
  exclusive.SetExclusive(true);
  exclusive.Open();
  EXPECT_EQ(exclusive.Table(), table);
  // The table keeps the flags it was opened with.
  EXPECT_FALSE(table->Exclusive());
  // Rolling back while the exclusive cursor is still open leaves the table in place; only the
  // close at the end removes it.
  db->Rollback();
  EXPECT_EQ(db->FindTable("T", false), table);
  exclusive.Close();
  EXPECT_EQ(db->FindTable("T", false), nullptr);
}

// The directory part of the name is dropped and the extension stripped. The files are opened from
// the database directory, with .DAT, .IDX and .BLB appended to the name as the cursor spelled it.
TEST_F(SessionTest, TableNamedWithDirectoryOpensFilesInDatabaseDirectory) {
  CreateTable("CLIENTES", 2, /*with_blob=*/true);
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor cursor(db);
  cursor.SetTableName("/nowhere/else/Clientes.dat");
  EXPECT_EQ(cursor.TableName(), "Clientes");
  cursor.Open();
  TDataTable* table = cursor.Table();
  EXPECT_EQ(table->DataFile().Name(), EngineDir() + "Clientes.DAT");
  EXPECT_EQ(table->IndexFile().Name(), EngineDir() + "Clientes.IDX");
  EXPECT_EQ(table->BlobFile().Name(), EngineDir() + "Clientes.BLB");
  EXPECT_TRUE(table->DataFile().IsOpen());
  EXPECT_TRUE(table->IndexFile().IsOpen());
  EXPECT_TRUE(table->HasBlobFile());
  EXPECT_FALSE(table->IndexesMissing());
  // CreateTable gives record r the id r * 10, so record 2 reads 20.
  EXPECT_EQ(RecordId(*table, 2), 20);
}

TEST_F(SessionTest, TableWithoutBlobFieldsOpensNoBlobFile) {
  CreateTable("T", 1);
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor cursor(db);
  cursor.SetTableName("T");
  cursor.Open();
  EXPECT_FALSE(cursor.Table()->HasBlobFile());
  // FileSize returns -1 for an absent file, so no blob file was created for a table without blob
  // fields.
  EXPECT_EQ(FileSize("T.BLB"), -1);
}

TEST_F(SessionTest, MissingTableLeavesNothingOpen) {
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor cursor(db);
  cursor.SetTableName("NADA");
  // A missing table fails with FICHA_OSENOENT and leaves no table entry behind.
  EXPECT_EQ(OpenError(cursor), FICHA_OSENOENT);
  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_TRUE(db->Tables().empty());
}

// With the index file deleted, the open recreates it with no primary and no secondary index. Its
// counts still cover all 5 records, and every record reads back with id r * 10.
TEST_F(SessionTest, DeletedIndexFileIsRecreatedAndRecordsStayReadable) {
  CreateTable("AGENDA", 5);
  std::filesystem::remove(Path("AGENDA.IDX"));
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor cursor(db);
  cursor.SetTableName("AGENDA");
  cursor.Open();
  TDataTable* table = cursor.Table();
  EXPECT_TRUE(std::filesystem::exists(Path("AGENDA.IDX")));
  EXPECT_FALSE(table->IndexesMissing());
  // The recreated file has no primary index and no secondary indexes, yet the asserts after this
  // show all five records are counted.
  EXPECT_TRUE(table->IndexFile().NoPrimaryIndex());
  EXPECT_EQ(table->IndexFile().SecondaryCount(), 0);
  EXPECT_EQ(table->IndexFile().ActiveRecords(), 5);
  EXPECT_EQ(table->IndexFile().KeyCount(31), 5);
  for (int32_t r = 1; r <= 5; ++r) EXPECT_EQ(RecordId(*table, r), r * 10);
  cursor.Close();

  // The rebuilt file is on disk: the next open finds it and rebuilds nothing.
  TDataCursor again(db);
  again.SetTableName("AGENDA");
  again.Open();
  EXPECT_FALSE(again.Table()->IndexesMissing());
  EXPECT_EQ(again.Table()->IndexFile().ActiveRecords(), 5);
  EXPECT_EQ(again.Table()->IndexFile().KeyCount(31), 5);
}

// With the data and index files readable only, the cursor and the table become read-only and take
// no locks. Every lock call returns false and holds nothing.
TEST_F(SessionTest, ReadOnlyFilesGiveReadOnlyCursorWithoutLocks) {
  CreateTable("FIXA", 2);
  for (const char* file : {"FIXA.DAT", "FIXA.IDX"}) {
    std::filesystem::permissions(Path(file), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
  }
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor cursor(db);
  cursor.SetTableName("FIXA");
  cursor.Open();
  TDataTable* table = cursor.Table();
  EXPECT_TRUE(cursor.ReadOnly());
  EXPECT_TRUE(cursor.NoLocking());
  EXPECT_TRUE(table->ReadOnly());
  EXPECT_TRUE(table->ReadOnlyAttribute());

  EXPECT_FALSE(table->ReadLock());
  EXPECT_FALSE(table->WriteLock());
  EXPECT_FALSE(table->LockRecord(1));
  EXPECT_FALSE(table->ReadLockHeld());
  EXPECT_FALSE(table->WriteLockHeld());
  // CanLock succeeding on the write range, the transaction byte and record 1's lock byte shows
  // that no byte range was left locked by the refused lock calls.
  EXPECT_TRUE(CanLock("FIXA.IDX", kWriteRange, kWriteRangeLength));
  EXPECT_TRUE(CanLock("FIXA.DAT", kTransactionByte, 1));
  EXPECT_TRUE(CanLock("FIXA.DAT", RecordLockOffset(1), 1));
  EXPECT_FALSE(cursor.CheckChangesBeforeRead());

  // A read-only table takes no part in a transaction.
  db->StartTransaction();
  EXPECT_FALSE(table->TakesPartInTransaction());
  EXPECT_TRUE(CanLock("FIXA.DAT", kTransactionByte, 1));
  db->Commit(true, true);

  // A write check on the read-only cursor must throw FICHA_OSEACCES naming both the table and the
  // database directory.
  try {
    cursor.RequireWritable();
    ADD_FAILURE() << "a read-only cursor accepted a write";
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_OSEACCES);
    EXPECT_EQ(e.ErrorTableName(), "FIXA");
    EXPECT_EQ(e.ErrorDatabaseName(), EngineDir());
  }
}

// Three stray bytes appended to the data file make the header check fail. The failed open leaves
// no table in the database, a second Open checks again, and the exclusive OpenFile at the end
// shows that no handle or lock stayed on T.DAT.
TEST_F(SessionTest, HeaderCheckAgainstFileSizeOnFirstCursor) {
  CreateTable("T", 2);
  {
    std::ofstream out(Path("T.DAT"), std::ios::binary | std::ios::app);
    out << "xyz";  // not a whole record
  }
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor cursor(db);
  cursor.SetTableName("T");
  EXPECT_EQ(OpenError(cursor), FICHA_HEADERCORRUPT);
  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_EQ(db->FindTable("T", false), nullptr);
  // Opened again, the table is checked again.
  EXPECT_EQ(OpenError(cursor), FICHA_HEADERCORRUPT);
  // Nothing was left locked or open: the file can be opened exclusively.
  TFileHandler file;
  file.SetName(Path("T.DAT").string());
  file.SetExclusive(true);
  EXPECT_NO_THROW(file.OpenFile());
}

// A table reopened with its caches kept skips the check only while its files
// are the ones it closed: a file changed in between is checked again.
TEST_F(SessionTest, HeaderCheckAgainWhenAKeptTableChangedOnDisk) {
  CreateTable("T", 2);
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  // Two successful open-and-close rounds leave the table closed but kept with its caches.
  for (int round = 0; round < 2; ++round) {
    TDataCursor cursor(db);
    cursor.SetTableName("T");
    EXPECT_EQ(OpenError(cursor), 0) << round;
  }
  ASSERT_EQ(db->Tables().size(), 1u);
  EXPECT_TRUE(db->Tables().front()->Kept());
  {
    std::ofstream out(Path("T.DAT"), std::ios::binary | std::ios::app);
    out << "xyz";  // not a whole record
  }
  // The data file grew while the table was kept, so this open must run the header check again and
  // fail.
  TDataCursor cursor(db);
  cursor.SetTableName("T");
  EXPECT_EQ(OpenError(cursor), FICHA_HEADERCORRUPT);
}

// Once a kept table's files are older than the clock tick of the look that
// found them, a statement takes the caches again on the files' change times
// alone; a header another program rewrote in place (same size) must still
// be read again.
TEST_F(SessionTest, KeptTableReadsAgainAHeaderRewrittenInPlaceAfterItAged) {
  CreateTable("T", 2);
  // Ages both files past the clock tick of their change time, so that the kept-cache path that
  // trusts change times alone is the one being tested.
  for (const char* file : {"T.DAT", "T.IDX"}) WaitPastChangeTime(Path(file).string());
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  auto user_minor = [&] {
    TDataCursor cursor(db);
    cursor.SetTableName("T");
    cursor.Open();
    return cursor.Table()->DataFile().Header().user_minor;
  };
  // Three opens of the unchanged, kept table each read a user_minor of 0.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(user_minor(), 0) << round;
  ASSERT_TRUE(db->Tables().front()->Kept());
  {
    // What a writer does: the change count moves, and a field with it.
    std::fstream io(Path("T.DAT"), std::ios::binary | std::ios::in | std::ios::out);
    char count[4];
    // Reads the first four bytes of the file (the change count), raises the first byte by one and
    // writes them back, so the file size stays the same.
    io.read(count, 4);
    count[0] = static_cast<char>(count[0] + 1);
    io.seekp(0);
    io.write(count, 4);
    io.seekp(109);
    // Writes 7 as a little-endian 16-bit value at offset 109; the final assert shows this is where
    // user_minor lies in the header.
    io.write("\x07\x00", 2);
  }
  // The file was rewritten in place after it aged, so the kept table must read its header again
  // and report the new value 7.
  EXPECT_EQ(user_minor(), 7);
}

TEST_F(SessionTest, TruncatedIndexFileFailsHeaderCheck) {
  CreateTable("T", 2);
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  {
    // Give the index file a page, then cut the page off.
    TDataCursor cursor(db);
    cursor.SetTableName("T");
    cursor.Open();
    // Allocating and releasing one page, then flushing the index header, leaves the index file at
    // two 4096-byte pages.
    TPage* page = cursor.Table()->IndexFile().NewPage(31);
    cursor.Table()->IndexFile().ReleasePage(page);
    cursor.FlushBuffers(true, kFlushIndexHeader);
  }
  ASSERT_EQ(FileSize("T.IDX"), 2 * 4096);
  // Cutting the file back to one page leaves a header that counts a page which is gone, so the
  // next open must fail the header check.
  std::filesystem::resize_file(Path("T.IDX"), 4096);
  TDataCursor cursor(db);
  cursor.SetTableName("T");
  EXPECT_EQ(OpenError(cursor), FICHA_HEADERCORRUPT);
}

TEST_F(SessionTest, PasswordProtectedTable) {
  CreateTable("SIGILO", 1, false, "abre");
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor cursor(db);
  cursor.SetTableName("SIGILO");
  // With no password known and no request hook set, the open fails with FICHA_NOTSUFFTABLERIGHTS
  // and leaves no table behind.
  EXPECT_EQ(OpenError(cursor), FICHA_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(db->FindTable("SIGILO", false), nullptr);

  int asked = 0;
  // The hook is called again after each password that fails. The first call adds "ABRE", which
  // does not open the table, so the comparison is case-sensitive; the second adds "abre" and the
  // open succeeds, giving asked == 2.
  cursor.SetPasswordRequest([&](TDataCursor&) {
    ++asked;
    session_.AddPassword(asked == 1 ? "ABRE" : "abre");
    return true;
  });
  cursor.Open();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(RecordId(*cursor.Table(), 1), 10);
  cursor.Close();

  // Known now: no question asked.
  cursor.SetPasswordRequest([&](TDataCursor&) { return false; });
  EXPECT_NO_THROW(cursor.Open());
}

TEST_F(SessionTest, SettersRefusedWhileOpen) {
  CreateTable("T", 1);
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor cursor(db);
  cursor.SetTableName("T");
  cursor.Open();
  // Each setter that would change how the table is opened must throw FICHA_TABLEOPEN naming table
  // "T", and the table name must stay unchanged.
  std::vector<std::function<void()>> setters = {
      [&] { cursor.SetTableName("U"); }, [&] { cursor.SetExclusive(true); },
      [&] { cursor.SetReadOnly(true); }, [&] { cursor.SetInMemory(true); }};
  for (auto& setter : setters) {
    try {
      setter();
      ADD_FAILURE() << "setter accepted on an open cursor";
    } catch (const EFichaEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), FICHA_TABLEOPEN);
      EXPECT_EQ(e.ErrorTableName(), "T");
    }
  }
  EXPECT_EQ(cursor.TableName(), "T");
  try {
    // The cursor was opened shared, so a call that needs exclusive use throws
    // FICHA_NEEDEXCLACCESS.
    cursor.RequireExclusive();
    ADD_FAILURE();
  } catch (const EFichaEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), FICHA_NEEDEXCLACCESS);
  }
}

TEST_F(SessionTest, CloneSharesTheTable) {
  CreateTable("T", 1);
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor cursor(db);
  cursor.SetTableName("T");
  cursor.SetNaturalOrder(true);
  cursor.Open();
  // The clone opens on the same table, raising its open count to 2, and keeps natural order, so it
  // has no active index. It takes no read lock, and destroying it lowers the count back to 1.
  std::unique_ptr<TDataCursor> clone = cursor.Clone();
  EXPECT_TRUE(clone->IsOpen());
  EXPECT_EQ(clone->Table(), cursor.Table());
  EXPECT_EQ(clone->ActiveIndex(), TDataCursor::kNoIndex);
  EXPECT_EQ(cursor.Table()->OpenCount(), 2);
  EXPECT_FALSE(cursor.Table()->ReadLockHeld());
  clone.reset();
  EXPECT_EQ(cursor.Table()->OpenCount(), 1);
}

TEST_F(SessionTest, TableExistsAndTempNames) {
  CreateTable("T", 0);
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  EXPECT_TRUE(db->TableExists("T", false));
  // The table is found by a name with a lowercase extension. The second argument asks about
  // in-memory tables, so the same disk table is not found with it set.
  EXPECT_TRUE(db->TableExists("t.dat", false));
  EXPECT_FALSE(db->TableExists("T", true));
  EXPECT_FALSE(db->TableExists("U", false));

  std::string name = db->MakeTempTableName(false);
  // MakeTempTableName returns the same name until a table with that name exists.
  EXPECT_EQ(db->MakeTempTableName(false), name);
  EXPECT_TRUE(HasDataExtension(name));
  EXPECT_FALSE(db->TableExists(name, false));
  CreateTable(CursorTableName(name), 0);
  std::string next = db->MakeTempTableName(false);
  EXPECT_NE(next, name);
  // Once a table with the first name exists, the next name differs from it only in the last five
  // characters.
  EXPECT_EQ(next.substr(0, next.size() - 5), name.substr(0, name.size() - 5));
}

// Temporary names start with the first five digits of the calling thread's
// id: another thread, or the child of a fork, has names of its own.
TEST_F(SessionTest, TempNamesFollowTheThreadAcrossThreadsAndForks) {
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  // The prefix is the first five digits of the kernel thread id of the thread that calls it.
  const auto prefix_of_this_thread = [] {
    return std::to_string(static_cast<long>(gettid())).substr(0, 5);
  };
  const auto starts_with = [](const std::string& name, const std::string& prefix) {
    return name.compare(0, prefix.size(), prefix) == 0;
  };
  EXPECT_TRUE(starts_with(db->MakeTempTableName(true), prefix_of_this_thread()));
  std::string in_thread;
  std::string thread_prefix;
  // Runs in a separate thread, so both the temporary name and the expected prefix come from that
  // thread's own id.
  std::thread([&] {
    in_thread = db->MakeTempTableName(true);
    thread_prefix = prefix_of_this_thread();
  }).join();
  EXPECT_TRUE(starts_with(in_thread, thread_prefix)) << in_thread;

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child checks its own prefix and reports through its exit status; _exit ends it without
  // running destructors or the test framework's exit handlers.
  if (pid == 0) {
    const bool own = starts_with(db->MakeTempTableName(true), prefix_of_this_thread());
    _exit(own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // After the fork, the parent's names still start with its own thread's prefix.
  EXPECT_TRUE(starts_with(db->MakeTempTableName(true), prefix_of_this_thread()));
}

TEST_F(SessionTest, InMemoryTablesAreApartFromDiskTables) {
  TDataDirectory* memory = session_.OpenDirectory("MEMORY", "");
  // Creates the table inside the "MEMORY" database, which TableExists then reports only when asked
  // about in-memory tables.
  CreateTableIn(memory->Directory(), true, "H7MEM", 2);
  EXPECT_TRUE(memory->TableExists("H7MEM", true));
  EXPECT_FALSE(memory->TableExists("H7MEM", false));

  TDataCursor disk(memory);
  disk.SetTableName("H7MEM");
  // A cursor that does not ask for in-memory use looks on disk and fails with FICHA_OSENOENT.
  EXPECT_EQ(OpenError(disk), FICHA_OSENOENT);

  TDataCursor cursor(memory);
  cursor.SetTableName("H7MEM");
  cursor.SetInMemory(true);
  cursor.Open();
  EXPECT_TRUE(cursor.Table()->InMemory());
  // The in-memory table is not returned by FindTable for disk tables, though its records read back
  // with the usual ids.
  EXPECT_EQ(memory->FindTable("H7MEM", false), nullptr);
  EXPECT_EQ(RecordId(*cursor.Table(), 2), 20);
  cursor.Close();
  // Removes the in-memory files so they do not last past this test.
  FileList().Delete("H7MEM.DAT", true);
  FileList().Delete("H7MEM.IDX", true);
}

TEST_F(SessionTest, DatabaseDestroyedWithOpenCursorClosesIt) {
  CreateTable("T", 1);
  TDataDirectory* db = session_.OpenDirectory("", EngineDir());
  TDataCursor cursor(db);
  cursor.SetTableName("T");
  cursor.Open();
  // Closing the database while a cursor is open closes that cursor and detaches it, so a later
  // Open fails with FICHA_NOTINITIALIZED.
  session_.CloseDirectory(db);
  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_EQ(cursor.Database(), nullptr);
  EXPECT_EQ(OpenError(cursor), FICHA_NOTINITIALIZED);
}

}  // namespace
}  // namespace ficha::testing

namespace ficha::testing {

// A database directory longer than 255 characters is used whole: cutting it
// would lose the separator and look for the table somewhere else.
TEST_F(SessionTest, LongDirectoryIsKeptWhole) {
  std::filesystem::path deep = dir_;
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  const std::string directory = TDataSession::NormalizeDirectory(deep.string());
  ASSERT_GT(directory.size(), 255u);
  CreateTableIn(directory, false, "FONE", 3);
  TDataDirectory* db = session_.OpenDirectory("", deep.string());
  // The database keeps the full normalized directory, and the table is found there with record 3
  // reading 30.
  EXPECT_EQ(db->Directory(), directory);
  TDataCursor cursor(db);
  cursor.SetTableName("FONE");
  cursor.Open();
  EXPECT_EQ(RecordId(*cursor.Table(), 3), 30);
  session_.SetPrivateDirectory(deep.string());
  // The session's private directory also keeps the full normalized path.
  EXPECT_EQ(session_.PrivateDirectory(), directory);
}

}  // namespace ficha::testing
