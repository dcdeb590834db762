/*
 * Tests the engine error layer. RaiseEngineError throws an EFichaEngineError built from a numeric
 * code and context values, and records them as the last error. The message text is chosen by code,
 * and its placeholders take the table, field, index, user, database, server, detail text or OS
 * error from the context. The tests check the wording, that every context field is kept, and that
 * long texts are cut to fixed limits. They also check that path parts become UTF-8 spans in a
 * MessageText, that foreign exceptions map to an unknown OS error, and that concurrent raises stay
 * apart.
 */
#include "common/EngineError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/ErrorCodes.h"

namespace ficha {
namespace {

// Everything read back from one caught EFichaEngineError, so a test can compare the message, each
// context field and the code that EngineErrorCodeOf gives.
struct Raised {
  std::string message;
  EngineErrorContext context;
  int code_of = 0;
};

// Raises through the real entry point and catches what comes out.
template <typename... Args>
Raised Raise(int code, Args... args) {
  try {
    // After the code, the arguments are in the order table, field, index, text, server, user and
    // database, as RaiseRecordsTheWholeContext shows.
    RaiseEngineError(code, args...);
  } catch (const EFichaEngineError& e) {
    Raised r;
    r.message = e.Message();
    r.context.code = e.ErrorCode();
    r.context.os_error = e.OSErrorCode();
    r.context.socket_error = e.SocketErrorCode();
    r.context.table = e.ErrorTableName();
    r.context.field = e.ErrorFieldName();
    r.context.index = e.ErrorIndexName();
    r.context.text = e.ErrorText();
    r.context.server = e.ErrorServer();
    r.context.user = e.ErrorUserName();
    r.context.database = e.ErrorDatabaseName();
    r.code_of = EngineErrorCodeOf(e);
    // what() must give the same text as Message(), so a handler catching std::exception sees the
    // full message.
    EXPECT_STREQ(e.what(), r.message.c_str());
    return r;
  }
  // Reached only when RaiseEngineError returns normally; the empty Raised then makes the caller's
  // comparisons fail too.
  ADD_FAILURE() << "RaiseEngineError returned";
  return {};
}

TEST(EngineError, MessagesOfTheDocumentedExamples) {
  EXPECT_EQ(Raise(FICHA_OSENOENT, "PREFIXO").message,
            "Ficha Engine Error # 11010 Table 'PREFIXO' does not exist");
  // FICHA_KEYVIOL takes its index name from the third argument and its table from the first; the
  // empty second argument is the field.
  EXPECT_EQ(Raise(FICHA_KEYVIOL, "DIGITO9", "", "KDIGDDD").message,
            "Ficha Engine Error # 9729 Duplicate key found in the index 'KDIGDDD' of the table "
            "'DIGITO9'");
  // An unknown code, and a known code without its own text such as FICHA_REMOTECALLBACK, both get
  // the generic text but keep their own number after '#'.
  EXPECT_EQ(Raise(1234, "T").message, "Ficha Engine Error # 1234 An unknown error occurred");
  EXPECT_EQ(Raise(FICHA_REMOTECALLBACK).message,
            "Ficha Engine Error # 11284 An unknown error occurred");
}

TEST(EngineError, PlaceholdersTakeTheNameTheirWordsSay) {
  // Every context field is set once, so each case shows which fields its text picks and that it
  // ignores the rest.
  EngineErrorContext c;
  c.table = "TAB";
  c.field = "FLD";
  c.index = "IDX";
  c.user = "USR";
  c.database = "DB";
  c.server = "SRV";
  c.text = "detail";
  // The value 28 only appears in the FICHA_OSUNKNOWN text, written as a decimal number.
  c.os_error = 28;
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {FICHA_INVALIDIDXDESC,
       "Invalid field number 'FLD' specified in the index 'IDX' for the table 'TAB'"},
      {FICHA_OUTOFRANGE, "Invalid field number or name 'FLD' specified for the table 'TAB'"},
      {FICHA_SEARCHCOLREQD, "Invalid field 'FLD' specified for the index 'IDX' in the table 'TAB'"},
      {FICHA_INDEXLIMIT,
       "Maximum or minimum limits on number of indexes or fields in an index exceeded in the "
       "table 'TAB'"},
      {FICHA_REMOTENOTAUTH,
       "The user 'USR' is not authorized to perform this operation with the database 'DB' on the "
       "database server at 'SRV'"},
      {FICHA_REMOTENODBUSER,
       "The database user 'USR' does not exist for the database 'DB' on the database server at "
       "'SRV'"},
      {FICHA_REMOTEUNKNOWN,
       "An unknown error ('detail') occurred with the connection to the database server at 'SRV', "
       "please check the server log"},
      {FICHA_OSUNKNOWN, "An unknown operating system error 28 occurred with the table 'TAB'"},
      {FICHA_INVALIDFILTER, "Filter error for the table 'TAB' - detail"},
      {FICHA_IMPORTERROR, "An error occurred during the import into the table 'TAB' - detail"},
      {FICHA_EXPORTERROR, "An error occurred during the export from the table 'TAB' - detail"},
      {FICHA_SQLPARSE, "SQL error - detail"},
      {FICHA_OSENOMEM,
       "There is insufficient operating system memory available for the current operation"},
  };
  for (const Case& k : cases) {
    // The code is narrowed to uint16_t before it is stored in the shared context.
    c.code = static_cast<uint16_t>(k.code);
    EXPECT_EQ(EngineErrorMessageText(c), k.text) << k.code;
    // EngineErrorMessage is EngineErrorMessageText with 'Ficha Engine Error # ', the decimal code
    // and a space in front.
    EXPECT_EQ(EngineErrorMessage(c),
              "Ficha Engine Error # " + std::to_string(k.code) + " " + k.text);
  }
}

TEST(EngineError, RaiseRecordsTheWholeContext) {
  // No OS error is passed, so the errno set here must be the one recorded.
  errno = ENOSPC;
  // A negative code comes back positive: -FICHA_REMOTENOTAUTH is stored and reported as
  // FICHA_REMOTENOTAUTH.
  Raised r = Raise(-FICHA_REMOTENOTAUTH, "t", "f", "i", "x", "srv", "usr", "db");
  EXPECT_EQ(r.context.code, FICHA_REMOTENOTAUTH);
  EXPECT_EQ(r.code_of, FICHA_REMOTENOTAUTH);
  EXPECT_EQ(r.context.os_error, ENOSPC);
  EXPECT_EQ(r.context.socket_error, 0);
  EXPECT_EQ(r.context.table, "t");
  EXPECT_EQ(r.context.field, "f");
  EXPECT_EQ(r.context.index, "i");
  EXPECT_EQ(r.context.text, "x");
  EXPECT_EQ(r.context.server, "srv");
  EXPECT_EQ(r.context.user, "usr");
  EXPECT_EQ(r.context.database, "db");
  // The last code and context stay readable after the exception has been caught.
  EXPECT_EQ(LastEngineErrorCode(), FICHA_REMOTENOTAUTH);
  EXPECT_EQ(LastEngineErrorContext().user, "usr");
}

TEST(EngineError, LongTextsAreCut) {
  std::string sql(400, 'x');
  // The 400-byte text is cut to kMaxErrorContextText in the context. The message after its 27-byte
  // prefix is cut to kMaxErrorMessageText, keeping 'SQL error - x' (13 bytes) at the start.
  Raised r = Raise(FICHA_SQLPARSE, "", "", "", sql);
  EXPECT_EQ(r.context.text.size(), kMaxErrorContextText);
  std::string prefix = "Ficha Engine Error # 11949 ";
  ASSERT_EQ(r.message.size(), prefix.size() + kMaxErrorMessageText);
  EXPECT_EQ(r.message.substr(0, prefix.size() + 13), prefix + "SQL error - x");
}

// "São José" as the file system writes it (UTF-8) and as a table holds it
// (Windows-1252).
constexpr char kSaoJoseUtf8[] = "S\xC3\xA3o Jos\xC3\xA9";
constexpr char kSaoJose1252[] = "S\xE3o Jos\xE9";

// Only paths are marked as UTF-8: a table or database text with a directory
// separator. Names and detail texts from tables and statements are 1252.
TEST(EngineError, PathsAreMarkedAsUtf8) {
  // The directory name is in UTF-8, so the file path carries UTF-8 bytes, while the name cases
  // below use 1252 bytes.
  const std::string dir = std::string("/srv/") + kSaoJoseUtf8 + "/DADOS/";
  const std::string file = dir + "PREFIXO.DAT";
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string message;
    std::vector<std::string> utf8_parts;  // the bytes of each UTF-8 span
  } cases[] = {
      {"file path as the table",
       [&] { RaiseEngineError(FICHA_OSENOENT, file); },
       "Ficha Engine Error # 11010 Table '" + file + "' does not exist",
       {file}},
      {"table name from a statement",
       [] { RaiseEngineError(FICHA_OSENOENT, kSaoJose1252); },
       std::string("Ficha Engine Error # 11010 Table '") + kSaoJose1252 + "' does not exist",
       {}},
      {"index and field names",
       [] { RaiseEngineError(FICHA_INVALIDIDXDESC, "CIDADE", kSaoJose1252, kSaoJose1252); },
       "Ficha Engine Error # " + std::to_string(FICHA_INVALIDIDXDESC) + " Invalid field number '" +
           kSaoJose1252 + "' specified in the index '" + kSaoJose1252 + "' for the table 'CIDADE'",
       {}},
      {"filter text with a slash stays 1252",
       [] {
         // The empty braces leave field and index empty. The slash sits in detail text, not in a
         // table or database, so no span is marked.
         RaiseEngineError(FICHA_INVALIDFILTER, "T", {}, {}, std::string("A/B='") + kSaoJose1252);
       },
       std::string("Ficha Engine Error # 10051 Filter error for the table 'T' - A/B='") +
           kSaoJose1252,
       {}},
      {"database directory",
       [&] { RaiseEngineError(FICHA_REMOTENODB, {}, {}, {}, {}, "srv", {}, dir); },
       "Ficha Engine Error # 11294 The database '" + dir +
           "' does not exist on the database server at 'srv'",
       {dir}},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EFichaEngineError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
      ASSERT_EQ(e.Utf8Spans().size(), c.utf8_parts.size()) << c.name;
      // Each span's offset and size must cut exactly its expected UTF-8 part out of the message,
      // in order.
      for (size_t i = 0; i < c.utf8_parts.size(); ++i) {
        const TextSpan& span = e.Utf8Spans()[i];
        EXPECT_EQ(e.Message().substr(span.offset, span.size), c.utf8_parts[i]) << c.name;
      }
    }
  }
}

TEST(EngineError, CutMessageKeepsItsSpansInside) {
  MessageText m;
  // Bytes: 'ab' 0-1, '/x/' 2-4, 'cd' 5-6, '/y/' 7-9, 'z' 10. So the spans are offset 2 size 3 and
  // offset 7 size 4.
  m.Append("ab").AppendUtf8("/x/").Append("cd").AppendUtf8("/y/").AppendUtf8("z");
  ASSERT_EQ(m.Utf8Spans().size(), 2u) << "adjacent UTF-8 parts make one span";
  EXPECT_EQ(m.Utf8Spans()[1].size, 4u);
  // A cut at 9 bytes keeps only the bytes of the second span before the cut: offset 7, size 2.
  m.Truncate(9);
  EXPECT_EQ(m.Bytes(), "ab/x/cd/y");
  ASSERT_EQ(m.Utf8Spans().size(), 2u);
  EXPECT_EQ(m.Utf8Spans()[1].offset, 7u);
  EXPECT_EQ(m.Utf8Spans()[1].size, 2u);
  // At 6 bytes the second span starts past the end and is dropped, while the first stays whole.
  m.Truncate(6);
  ASSERT_EQ(m.Utf8Spans().size(), 1u);
  MessageText whole;
  // Appending a MessageText carries its spans over, shifted by the bytes already there: offset 2
  // becomes 3 after '['.
  whole.Append("[").Append(m).Append("]");
  EXPECT_EQ(whole.Bytes(), "[ab/x/c]");
  ASSERT_EQ(whole.Utf8Spans().size(), 1u);
  EXPECT_EQ(whole.Utf8Spans()[0].offset, 3u);
  EXPECT_EQ(whole.Utf8Spans()[0].size, 3u);
}

TEST(EngineError, CodeOfForeignExceptionsIsUnknownOsError) {
  // Exceptions that are not engine errors, a plain EDatabaseError among them, give
  // FICHA_OSUNKNOWN.
  EXPECT_EQ(EngineErrorCodeOf(std::runtime_error("x")), FICHA_OSUNKNOWN);
  EXPECT_EQ(EngineErrorCodeOf(EDatabaseError("Database name is missing.")), FICHA_OSUNKNOWN);
  EDatabaseError plain("Session name is missing.");
  // A plain EDatabaseError keeps its message as given, without the engine prefix.
  EXPECT_EQ(plain.Message(), "Session name is missing.");
}

TEST(EngineError, ConcurrentRaisesDoNotMixTheirTexts) {
  std::vector<std::thread> threads;
  std::vector<int> mixed(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread raises 2000 key violations with its own names and counts any caught error that
    // carries other names. Each thread writes only its own slot of mixed.
    threads.emplace_back([t, &mixed] {
      std::string table = "T" + std::to_string(t);
      std::string index = "I" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        try {
          RaiseEngineError(FICHA_KEYVIOL, table, "", index);
        } catch (const EFichaEngineError& e) {
          if (e.ErrorTableName() != table || e.ErrorIndexName() != index) ++mixed[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mixed[t], 0) << t;
}

}  // namespace
}  // namespace ficha
