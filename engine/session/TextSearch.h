// TTextSearch: TEXTSEARCH and TEXTOCCURS over the words of a text field,
// with the text-index settings (stop words, space and include characters)
// and the language of one table.
//
// Record by record, a search text matches a field's text when every search
// word is satisfied: a word ending in "*" by a field word that begins with
// its other characters, any other word by being a stop word or one of the
// field's words. Through the text index, the stop words are left out of
// the search, and a text of stop words only finds nothing. Words compare
// by the table's language without regard to case. Value type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/IndexKey.h"
#include "engine/index/TextIndexSettings.h"

namespace ficha {

class TDataCursor;
class TRecordsBitmap;

class TTextSearch {
 public:
  TTextSearch(TTextIndexSettings settings, TKeyLanguage language);

  const TTextIndexSettings& Settings() const { return settings_; }

  // Whether every search word is satisfied by field_text.
  bool RecordMatches(std::string_view search, std::string_view field_text) const;
  // The occurrences in field_text of the search words that are not stop
  // words ("*" words count every field word they begin).
  int32_t Occurrences(std::string_view search, std::string_view field_text) const;
  // The search words the text index is asked for: folded, without stop
  // words; a trailing "*" kept (a prefix).
  std::vector<std::string> IndexWords(std::string_view search) const;

 private:
  // Whether word (folded, without "*") begins field_word.
  bool Begins(std::string_view prefix, std::string_view field_word) const;
  bool SameWord(std::string_view a, std::string_view b) const;

  TTextIndexSettings settings_;
  TKeyLanguage language_;
};

// The text search of a cursor's table: the settings are read from the text
// index's parameter pages the first time and kept by the cursor (8965 for
// a malformed page). REQUIRES: the cursor is open.
const TTextSearch& TextSearchOf(TDataCursor& cursor);

// TEXTSEARCH through the text index: clears from candidates every record
// that lacks one of the search words in field (1-based); every record when
// the search holds no word that is not a stop word.
void TextSearchThroughIndex(TDataCursor& cursor, int field, std::string_view search,
                            TRecordsBitmap& candidates);

}  // namespace ficha
