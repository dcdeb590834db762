/*
 * Matches search words against a text field, either record by record or through the table's text
 * index. TTextSearch holds one table's text-index settings and key language. RecordMatches and
 * Occurrences split both texts into words through those settings and compare them with SameWord or
 * Begins; IndexWords gives the words sent to the index. TextSearchThroughIndex narrows a candidate
 * bitmap, one word at a time, to the records the text index lists for that word in the field.
 * TDataCursor::TextSearchSettings builds the TTextSearch on first use and keeps it on the cursor.
 */
#include "engine/session/TextSearch.h"

#include <cstring>

#include "engine/index/IndexFile.h"
#include "engine/index/IndexHeader.h"
#include "engine/session/DataCursor.h"
#include "engine/session/DataTable.h"
#include "lib/bitmap/RecordsBitmap.h"
#include "lib/bitmap/RecordsBitmapStack.h"
#include "lib/lang/Collation.h"

namespace ficha {

TTextSearch::TTextSearch(TTextIndexSettings settings, TKeyLanguage language)
    : settings_(std::move(settings)), language_(language) {}

bool TTextSearch::SameWord(std::string_view a, std::string_view b) const {
  // Words are the same when CompareText, under the table's language and sort, finds them equal
  // (result 0).
  return CompareText(language_.language, language_.sort, a, true, 0, b) == 0;
}

bool TTextSearch::Begins(std::string_view prefix, std::string_view field_word) const {
  // A prefix longer than the field word cannot begin it: "data" never begins "dat".
  if (prefix.size() > field_word.size()) return false;
  // Only the field word's first prefix.size() bytes are compared, so "comp" begins "computer"
  // whenever SameWord finds "comp" and "comp" equal.
  return SameWord(prefix, field_word.substr(0, prefix.size()));
}

bool TTextSearch::RecordMatches(std::string_view search, std::string_view field_text) const {
  // The field's words are split once and reused for every search word; their counts are not used
  // here.
  const auto field_words = settings_.CountWords(field_text, language_);
  for (const auto& [word, count] : settings_.CountWords(search, language_, true)) {
    bool satisfied = false;
    // A trailing "*" marks a prefix word, and the prefix is the text before the first "*": "comp*"
    // looks for field words beginning with "comp".
    if (!word.empty() && word.back() == '*') {
      const std::string_view prefix = std::string_view(word).substr(0, word.find('*'));
      for (const auto& [fw, fc] : field_words)
        if (Begins(prefix, fw)) {
          satisfied = true;
          break;
        }
    } else if (settings_.IsStopWord(word, language_)) {
      satisfied = true;
    } else {
      for (const auto& [fw, fc] : field_words)
        if (SameWord(word, fw)) {
          satisfied = true;
          break;
        }
    }
    // One unsatisfied word fails the record. A search that splits into no words matches every
    // record.
    if (!satisfied) return false;
  }
  return true;
}

int32_t TTextSearch::Occurrences(std::string_view search, std::string_view field_text) const {
  const auto field_words = settings_.CountWords(field_text, language_);
  int64_t total = 0;
  for (const auto& [word, count] : settings_.CountWords(search, language_, true)) {
    // Stop words add nothing to the count.
    if (settings_.IsStopWord(word, language_)) continue;
    const bool prefix = !word.empty() && word.back() == '*';
    const std::string_view stem = std::string_view(word).substr(0, word.find('*'));
    for (const auto& [fw, fc] : field_words)
      if (prefix ? Begins(stem, fw) : SameWord(word, fw)) total += fc;
  }
  // The total is kept in 64 bits and capped at INT32_MAX before narrowing.
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

std::vector<std::string> TTextSearch::IndexWords(std::string_view search) const {
  return settings_.SplitWords(search, language_, true);
}

const TTextSearch& TextSearchOf(TDataCursor& cursor) { return cursor.TextSearchSettings(); }

void TextSearchThroughIndex(TDataCursor& cursor, int field, std::string_view search,
                            TRecordsBitmap& candidates) {
  // With no word to look up, no candidate can be confirmed, so all of them are cleared.
  const std::vector<std::string> words = TextSearchOf(cursor).IndexWords(search);
  if (words.empty()) {
    candidates.ClearAll();
    return;
  }
  std::unique_ptr<TRecordsBitmap> scratch = RecordsBitmapPool().Acquire();
  TRecordsBitmap& found = *scratch;
  uint8_t low[kSysTextKeySize];
  uint8_t high[kSysTextKeySize];
  for (const std::string& word : words) {
    const bool prefix = word.back() == '*';
    const std::string stem = word.substr(0, word.find('*'));
    // Low and high start as the same key. Only the first n bytes of each bound are compared. For a
    // prefix, n stops after the stem, so the range takes every word that begins with it; otherwise
    // n covers the whole word slot.
    TKeyDescriptor::BuildTextKey(static_cast<uint16_t>(field), stem, 0, low);
    std::memcpy(high, low, sizeof high);
    // The marker, the field number and the word (all of it, or its stem).
    const int n = kTextWordOffset + static_cast<int>(prefix ? stem.size() : kTextWordBytes);
    // The scratch bitmap is sized to match the candidates, which keeps IntersectWith's word-count
    // requirement. It is cleared because a pooled bitmap may still hold earlier bits.
    found.SetSize(candidates.Size());
    found.ClearAll();
    const TDataCursor::TIndexSpan span =
        cursor.IndexRange(kSysTextIndex, low, n, false, high, n, false);
    cursor.CollectIndexEntries(kSysTextIndex, span.first, span.last, found);
    // Intersecting after each word means a record survives only when it holds every word.
    candidates.IntersectWith(found);
  }
  RecordsBitmapPool().Release(scratch);
}

}  // namespace ficha

namespace ficha {

const TTextSearch& TDataCursor::TextSearchSettings() {
  // The cursor must be open before its table's index file is read.
  RequireOpenCursor();
  // The settings are read only the first time; later calls return the same shared TTextSearch.
  if (!text_search_) {
    TIndexFile& index = table_->IndexFile();
    text_search_ = std::make_shared<const TTextSearch>(index.ReadTextIndexSettings(),
                                                       TKeyLanguage::For(language_id_, sort_id_));
  }
  return *text_search_;
}

}  // namespace ficha
