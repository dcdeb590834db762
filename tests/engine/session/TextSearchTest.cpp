// Text search: the word rules of TEXTSEARCH and TEXTOCCURS record by record
// and through the text index, and the text-index keys record changes keep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/data/DataFile.h"
#include "engine/data/PlainTableOwner.h"
#include "engine/data/RecordLayout.h"
#include "engine/data/TableFileSet.h"
#include "engine/index/IndexFile.h"
#include "engine/index/TextIndexWords.h"
#include "engine/session/DataCursor.h"
#include "engine/session/ExpressionFilter.h"
#include "engine/session/TextSearch.h"
#include "lib/bitmap/RecordsBitmap.h"
#include "tests/engine/session/NavigationFixture.h"

namespace ficha::testing {
namespace {

// Rows of the NOTES table built in CreateNotes, where row i holds kNotes[i - 1] and gets ID i. Row
// 5 is empty, so its TXT field has no value and adds no text keys. Row 6 starts with "Compiler" in
// capitals, and 'comp*' still finds it because word matching ignores case.
const char* const kNotes[] = {
    "compile, compiler; compile",  // 1
    "The cat and the dog",         // 2
    "complete computing",          // 3
    "nothing here",                // 4
    "",                            // 5
    "Compiler of the year",        // 6
};

// Tests the word rules on plain strings, with no table or index involved.
TEST(TextSearchRules, RecordByRecord) {
  // Default settings and the ANSI key language, the same pair CreateNotes passes to the text
  // index.
  const TTextSearch search(TTextIndexSettings::Defaults(), TKeyLanguage::Ansi());
  struct Case {
    const char* search;
    const char* text;
    bool matches;
    int occurrences;
  };
  // Traces: 'comp*' in row 1 counts compile, compiler and compile, so 3. 'compile' matches whole
  // words only, so compiler is left out and the count is 2. 'compile dog' fails because dog is
  // absent, yet Occurrences still counts the 2 words that are there. A search made only of stop
  // words, or an empty search, matches any text with 0 occurrences. A real word never matches
  // empty text.
  const Case cases[] = {
      {"comp*", kNotes[0], true, 3},    {"compile", kNotes[0], true, 2},
      {"COMPILER", kNotes[0], true, 1}, {"compile dog", kNotes[0], false, 2},
      {"the and", kNotes[3], true, 0},  // stop words only: every record
      {"the cat", kNotes[1], true, 1},  {"comp*", kNotes[3], false, 0},
      {"", kNotes[3], true, 0},         {"cat", "", false, 0},
  };
  for (const Case& c : cases) {
    // Labels a failing expectation with the search and the text of its case.
    SCOPED_TRACE(std::string(c.search) + " in " + c.text);
    EXPECT_EQ(search.RecordMatches(c.search, c.text), c.matches);
    EXPECT_EQ(search.Occurrences(c.search, c.text), c.occurrences);
  }
  // IndexWords drops the stop word, upper-cases, keeps the trailing * of a prefix, and keeps a
  // repeated word (CAT/cat) once, in first-seen order.
  EXPECT_EQ(search.IndexWords("the comp* CAT cat"), (std::vector<std::string>{"COMP*", "CAT"}));
}

TEST(TextIndexWordsTest, KeyChangesBetweenOldAndNewText) {
  const TTextIndexSettings settings = TTextIndexSettings::Defaults();
  const TKeyLanguage ansi = TKeyLanguage::Ansi();
  // Builds the expected kSysTextKeySize key for a field number, an upper-case word and a row
  // identifier.
  auto key = [](uint16_t field, const char* word, int32_t row) {
    std::vector<uint8_t> k(kSysTextKeySize);
    TKeyDescriptor::BuildTextKey(field, word, row, k.data());
    return k;
  };
  // Insert: every distinct word that is not a stop word, once.
  TTextKeyChanges insert = TextIndexKeyChanges(settings, ansi, 0, {}, 7, {{2, "Cat and cat, dog"}});
  // In this test an empty field list with row 0 stands for the missing old record. "Cat and cat,
  // dog" yields CAT and DOG: the comma splits words, "and" is a stop word, and the second cat
  // folds into the first.
  EXPECT_TRUE(insert.removed.empty());
  EXPECT_EQ(insert.added.size(), 2u);
  EXPECT_NE(std::find(insert.added.begin(), insert.added.end(), key(2, "CAT", 7)),
            insert.added.end());
  // Modify: only the words that change.
  TTextKeyChanges modify =
      TextIndexKeyChanges(settings, ansi, 7, {{2, "cat dog"}}, 7, {{2, "dog bird"}, {3, "cat"}});
  // Old field 2 has {CAT, DOG}; new field 2 has {DOG, BIRD} and field 3 has {CAT}. Only CAT of
  // field 2 goes and DOG stays. BIRD in field 2 and CAT in field 3 are added, because the field
  // number is part of the key.
  EXPECT_EQ(modify.removed, (std::vector<std::vector<uint8_t>>{key(2, "CAT", 7)}));
  ASSERT_EQ(modify.added.size(), 2u);
  // Delete: every key goes.
  TTextKeyChanges remove = TextIndexKeyChanges(settings, ansi, 7, {{2, "cat dog"}}, 0, {});
  // The new side is row 0 with no fields, so both old keys, CAT and DOG, are removed.
  EXPECT_EQ(remove.removed.size(), 2u);
  EXPECT_TRUE(remove.added.empty());
}

// Builds NOTES straight through the data and index files, then reads it back through the
// NavigationTest cursor.
class TextSearchTableTest : public NavigationTest {
 protected:
  // NOTES (ID integer, TXT string of 60) with a primary index on ID and a
  // text index on TXT; row i holds kNotes[i - 1].
  void CreateNotes() {
    TPlainTableOwner owner("NOTES", EngineDir());
    owner.exclusive = true;
    TNewTableInfo info;
    info.fields = {MakeFieldDef(1, "ID", kFldInteger), MakeFieldDef(2, "TXT", kFldString, 60)};
    // The layout is assigned before InitializeDataFile reads the field definitions from info.
    AssignFieldLayout(info.fields);
    TDataFile data(&owner);
    data.SetName(TableFileName(EngineDir(), "NOTES", kDataFileExt));
    data.InitializeDataFile(info);
    TIndexFile index(&owner);
    index.SetName(TableFileName(EngineDir(), "NOTES", kIndexFileExt));
    index.CreateNewFile();
    // Keys built below come from these field definitions with ANSI, the language
    // TextIndexKeyChanges is given later.
    index.SetKeyContext(data.FieldDefs(), TKeyLanguage::Ansi());
    TIndexDef primary;
    primary.unique = true;
    primary.field_count = 1;
    primary.field_numbers[0] = 1;
    primary.key_size = 5;
    index.DefinePrimaryIndex(primary);
    index.SetTextIndexFields({2});
    // The settings are read back from the index, so the stored words follow the rules the index
    // applies at search time.
    const TTextIndexSettings settings = index.ReadTextIndexSettings();
    std::vector<uint8_t> key(kMaxKeySize);
    int id = 0;
    for (const char* note : kNotes) {
      TRecord* record = data.AllocateRecord();
      uint8_t* bytes = record->Data();
      // The row identifier goes into the text keys, while every index entry points at the record
      // number n.
      const int32_t row = data.TakeRowIdentifier();
      SetRecordRowId(bytes, row);
      const std::vector<TFieldDef>& f = data.FieldDefs();
      PutI32(FieldValue(bytes, f[0]), ++id);
      SetFieldHasValue(bytes, f[0], true);
      // No terminator is copied; every note is shorter than the 60-character field. For the empty
      // note nothing is copied and the field is marked as having no value.
      std::memcpy(FieldValue(bytes, f[1]), note, std::strlen(note));
      SetFieldHasValue(bytes, f[1], std::strlen(note) > 0);
      const int32_t n = record->Number();
      // The primary and deleted-record index keys are built from the record bytes; text keys are
      // built separately below.
      for (int slot : {kPrimaryIndex, kSysDeletedIndex}) {
        index.Keys(slot).BuildKey(bytes, key.data());
        index.InsertKey(slot, key.data(), n);
      }
      // An old side of row 0 with no fields makes this an insert, so only the added keys are used.
      const TTextKeyChanges text = TextIndexKeyChanges(settings, TKeyLanguage::Ansi(), 0, {}, row,
                                                       {{2, StringFieldText(bytes, f[1])}});
      for (const auto& word : text.added) index.InsertKey(kSysTextIndex, word.data(), n);
      // Marked dirty before release so that WriteBack writes the record.
      record->MarkDirty();
      data.ReleaseRecord(record);
      index.IncActiveRecords();
    }
    // Both files are written out before OpenNav reads them.
    data.WriteBack(true, false);
    index.FlushBuffers(true, false);
  }

  // Applies one filter, returns the record numbers left visible, and drops the filter again so the
  // next call starts unfiltered. When level is given, it receives the filter's optimization level.
  std::vector<int32_t> Found(const std::string& condition, bool use_indexes,
                             uint8_t* level = nullptr) {
    TFilterOptions options;
    options.use_indexes = use_indexes;
    auto filter = TExpressionFilter::FromText(*cursor_, condition, options);
    if (level != nullptr) *level = filter->OptimizationLevel();
    const auto handle = cursor_->AddFilter(std::move(filter));
    cursor_->ActivateFilter(handle);
    std::vector<int32_t> out;
    const TRecordsBitmap& set = cursor_->VisibleSet();
    // The bitmap is scanned by record number, from 1 to Size.
    for (int32_t r = 1; r <= set.Size(); ++r)
      if (set.IsMember(r)) out.push_back(r);
    cursor_->DropFilter(handle);
    return out;
  }
};

TEST_F(TextSearchTableTest, TextSearchThroughTheIndexAndRecordByRecord) {
  CreateNotes();
  OpenNav("NOTES");
  uint8_t level = 0;
  // A prefix finds the words beginning with it either way.
  EXPECT_EQ(Found("TEXTSEARCH('comp*' IN TXT) = True", true, &level),
            (std::vector<int32_t>{1, 3, 6}));
  // The level this prefix search reaches when indexes may be used.
  EXPECT_EQ(level, 2);
  // Row 1 has compile and compiler, row 3 has complete and computing, and row 6 has Compiler; rows
  // 2, 4 and 5 have no word starting with comp.
  EXPECT_EQ(Found("TEXTSEARCH('comp*' IN TXT) = True", false), (std::vector<int32_t>{1, 3, 6}));
  // Every word must be there.
  EXPECT_EQ(Found("TEXTSEARCH('compiler year' IN TXT) = True", true), (std::vector<int32_t>{6}));
  // Only row 6 has both words; row 1 has compiler but not year.
  EXPECT_EQ(Found("TEXTSEARCH('compiler year' IN TXT) = True", false), (std::vector<int32_t>{6}));
  // Stop words only: nothing through the index, every record read one by one.
  EXPECT_TRUE(Found("TEXTSEARCH('the and' IN TXT) = True", true).empty());
  // All six rows match when read one by one, including the empty row 5, just as the string rules
  // give for stop words.
  EXPECT_EQ(Found("TEXTSEARCH('the and' IN TXT) = True", false).size(), 6u);
  // TEXTOCCURS counts every occurrence of the words a prefix begins.
  EXPECT_EQ(Found("TEXTOCCURS('comp*' IN TXT) = 3", true), (std::vector<int32_t>{1}));
  // Row 1 is the only row where 'comp*' counts 3: row 3 counts 2 and row 6 counts 1. 'compile'
  // counts 2 there because compiler is not the same word.
  EXPECT_EQ(Found("TEXTOCCURS('compile' IN TXT) = 2", true), (std::vector<int32_t>{1}));
}

}  // namespace
}  // namespace ficha::testing
