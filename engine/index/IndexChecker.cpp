/*
 * Checks the B-trees and free chains of an index file without changing them, and collects each
 * fault as a line of text in a TIndexCheckResult. CheckTree walks one tree breadth-first. Each
 * inner page's entries become the expected pages, separators and counts for the level below.
 * CheckFreeChain follows an index's free chain. Both share a set of live pages, so a page reached
 * twice, or found both in a tree and on a free chain, is reported. CheckFile walks every tree in
 * use and the settings pages before any free chain, so the live set is complete when the chains
 * are compared against it.
 */
#include "engine/index/IndexChecker.h"

#include <cstring>

#include "common/EngineError.h"

namespace ficha {

namespace {

std::string PageText(int index, int32_t page) {
  return "index " + std::to_string(index) + " page " + std::to_string(page);
}

// Unpins a page when the check of it ends.
struct TPagePin {
  TIndexFile* file;
  TPage* page;
  // Releasing in the destructor unpins the page on every early return as well as on an exception.
  ~TPagePin() { file->ReleasePage(page); }
};

}  // namespace

void TIndexChecker::CheckTree(int index, std::set<int32_t>& live, TIndexCheckResult& result) {
  const int32_t root = file_->RootPage(index);
  // A root of 0 is an empty index: nothing is counted and no page joins the live set.
  if (root == 0) return;
  const TKeyDescriptor& keys = file_->Keys(index);
  const int k = keys.KeySize();
  const int32_t limit = file_->NextPageNumber();
  // Temporary indexes number their pages in a separate file, so the file's page limit and the
  // shared live set do not apply to them.
  const bool temporary = file_->IndexDefinition(index).temporary;
  auto problem = [&](int32_t page, const std::string& text) {
    result.problems.push_back(PageText(index, page) + ": " + text);
  };

  struct TExpect {
    int32_t page;
    std::vector<uint8_t> separator;  // empty for the root
    bool counted;                    // whether the parent states a count
    int64_t count;
  };
  std::vector<TExpect> level{{root, {}, false, 0}};
  std::vector<uint8_t> image(kIndexPageSize);
  // Holds the last key of the previous page on the same level, so key order is also checked across
  // page boundaries.
  std::vector<uint8_t> last_key;
  int64_t leaf_keys = 0;
  for (int depth = 0; !level.empty(); ++depth) {
    // Bounds the walk, so a cycle of child links cannot loop forever even for temporary pages,
    // which skip the live set.
    if (depth >= kMaxIndexDepth) {
      problem(root, "tree deeper than " + std::to_string(kMaxIndexDepth) + " levels");
      return;
    }
    result.depth = std::max(result.depth, depth + 1);
    std::vector<TExpect> below;
    last_key.clear();
    bool level_is_leaf = false;
    for (size_t j = 0; j < level.size(); ++j) {
      const int32_t p = level[j].page;
      if (p <= 0 || (!temporary && p >= limit)) {
        problem(p, "page number outside the file");
        return;
      }
      if (!temporary && !live.insert(p).second) {
        problem(p, "page used twice");
        return;
      }
      TPage* page = nullptr;
      try {
        file_->GetPage(nullptr, index, p, &page);
      } catch (const EFichaEngineError& e) {
        problem(p, "unreadable (" + std::to_string(e.ErrorCode()) + ")");
        return;
      }
      TPagePin pin{file_, page};
      ++result.pages;
      if (page->Freed() || page->Count() == 0) {
        problem(p, "empty or freed page inside the tree");
        return;
      }
      if (page->IsRoot() != (depth == 0))
        problem(p, "wrong page type " + std::to_string(page->Type()));
      // The first page of a level decides whether the level is leaves. Every other page must
      // match, which keeps all leaves at one depth.
      if (j == 0) level_is_leaf = page->IsLeaf();
      if (page->IsLeaf() != level_is_leaf) {
        problem(p, "leaves and inner pages mixed on one level");
        return;
      }
      if (page->Overflows()) problem(p, "more entries than the page holds");
      // A dirty page's cached image differs from its stored bytes, so only clean pages get the
      // tail check.
      if (!page->Dirty()) CheckPageTail(*page, image.data(), problem);
      // Sibling links must follow the parents' order. For a level of pages 7, 12, 9, page 12 needs
      // previous 7 and next 9, while the ends link to 0.
      const int32_t want_prev = j == 0 ? 0 : level[j - 1].page;
      const int32_t want_next = j + 1 == level.size() ? 0 : level[j + 1].page;
      if (page->Prev() != want_prev)
        problem(p, "previous link " + std::to_string(page->Prev()) + ", expected " +
                       std::to_string(want_prev));
      if (page->Next() != want_next)
        problem(p, "next link " + std::to_string(page->Next()) + ", expected " +
                       std::to_string(want_next));
      if (!level[j].separator.empty() &&
          std::memcmp(level[j].separator.data(), page->Key(1), static_cast<size_t>(k)) != 0)
        problem(p, "parent's separator differs from the first key");
      if (level[j].counted && level[j].count != page->Total())
        problem(p, "parent's count " + std::to_string(level[j].count) + ", keys below " +
                       std::to_string(page->Total()));
      for (int e = 1; e <= page->Count(); ++e) {
        // Entry 1 is compared with the last key of the previous page. On the first page of a level
        // there is none.
        const uint8_t* key =
            e == 1 ? (last_key.empty() ? nullptr : last_key.data()) : page->Key(e - 1);
        if (key != nullptr && keys.Compare(key, page->Key(e)) > 0)
          problem(p, "keys out of order at entry " + std::to_string(e));
      }
      last_key.assign(page->Key(page->Count()), page->Key(page->Count()) + k);
      if (page->IsLeaf()) {
        leaf_keys += page->Count();
        continue;
      }
      // Counts below an inner page are checked against the child's total,
      // which for inner children is in turn checked one level down.
      for (int e = 1; e <= page->Count(); ++e) {
        // Each entry's value is a child page number. The child must start with the entry's key
        // and, when this page keeps counts, hold KeyCount(e) keys.
        below.push_back({page->Value(e), std::vector<uint8_t>(page->Key(e), page->Key(e) + k),
                         page->HasCounts(), page->HasCounts() ? page->KeyCount(e) : 0});
      }
    }
    level = std::move(below);
  }
  // Only a walk that reaches the end adds its keys, because every early return skips this line.
  result.keys += leaf_keys;
}

template <typename Report>
void TIndexChecker::CheckPageTail(const TPage& page, uint8_t* image, Report& problem) {
  file_->ReadStoredPage(page.Index(), page.Number(), image);
  // The entries take a fixed size each, or the stated compressed size.
  int64_t used = int64_t{page.Count()} * (page.KeySize() + 4);
  if (page.IsCompressedLeaf()) {
    // A compressed leaf states its used size in the stored image itself.
    used = GetU16(image + 11);
  } else if (!page.IsLeaf() && page.HasCounts()) {
    used = int64_t{page.Count()} * (page.KeySize() + 8);
  }
  if (used > kPageDataSize) return;  // reported as an overflow
  // Scans from the end of the entries to the end of the page and reports only the first non-zero
  // byte.
  for (int64_t at = kPageHeaderSize + used; at < kIndexPageSize; ++at) {
    if (image[at] != 0) {
      problem(page.Number(),
              "non-zero bytes after the last entry (page offset " + std::to_string(at) + ")");
      return;
    }
  }
}

void TIndexChecker::CheckFreeChain(int index, std::set<int32_t>& live, std::set<int32_t>& free,
                                   TIndexCheckResult& result) {
  const TIndexDef def = file_->IndexDefinition(index);
  if (def.temporary) return;
  const int32_t limit = file_->NextPageNumber();
  int32_t p = def.first_free_page;
  // A page number of 0 ends the chain. Each freed page links onward through its next link.
  while (p != 0) {
    if (p < 0 || p >= limit) {
      result.problems.push_back(PageText(index, p) + ": free chain leaves the file");
      return;
    }
    if (live.count(p)) {
      result.problems.push_back(PageText(index, p) + ": page on the free chain is in use");
      return;
    }
    // In CheckFile the free set spans all indexes, so a page met again on any chain stops the walk
    // here.
    if (!free.insert(p).second) {
      result.problems.push_back(PageText(index, p) + ": free chain runs in a circle");
      return;
    }
    TPage* page = nullptr;
    try {
      file_->GetPage(nullptr, index, p, &page);
    } catch (const EFichaEngineError& e) {
      result.problems.push_back(PageText(index, p) + ": unreadable free page (" +
                                std::to_string(e.ErrorCode()) + ")");
      return;
    }
    TPagePin pin{file_, page};
    ++result.free_pages;
    if (!page->Freed()) {
      result.problems.push_back(PageText(index, p) + ": page on the free chain holds entries");
      return;
    }
    p = page->Next();
  }
}

void TIndexChecker::AddSettingsPages(std::set<int32_t>& live, TIndexCheckResult& result) {
  try {
    // Settings that fail to decode are reported, and their pages never join the live set.
    file_->ReadTextIndexSettings();
  } catch (const EFichaEngineError& e) {
    result.problems.push_back("text index settings unreadable (" + std::to_string(e.ErrorCode()) +
                              ")");
    return;
  }
  // The chain decoded, so its links are sound; record its pages as in use.
  for (int32_t p : file_->TextIndexSettingsPages())
    if (!live.insert(p).second)
      result.problems.push_back(PageText(kSysTextIndex, p) + ": settings page used twice");
}

TIndexCheckResult TIndexChecker::CheckIndex(int index) {
  TIndexCheckResult result;
  // The sets are local, so pages shared with other indexes go unnoticed here.
  std::set<int32_t> live, free;
  CheckTree(index, live, result);
  CheckFreeChain(index, live, free, result);
  return result;
}

TIndexCheckResult TIndexChecker::CheckFile() {
  TIndexCheckResult result;
  std::set<int32_t> live, free;
  for (int i = 0; i < kIndexSlotCount; ++i)
    if (file_->IndexInUse(i)) CheckTree(i, live, result);
  AddSettingsPages(live, result);
  // Every slot is walked, including unused ones, whose free chains may outlive a removed index.
  for (int i = 0; i < kIndexSlotCount; ++i) CheckFreeChain(i, live, free, result);
  return result;
}

}  // namespace ficha
