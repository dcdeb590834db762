/*
 * Matches LIKE patterns with a single remembered `%` position, moving backwards only to that point
 * on a mismatch.
 */
#include "lib/expr/ExpLikeMatcher.h"

#include "lib/lang/Collation.h"

namespace ficha {

namespace {

bool OnlyPercent(std::string_view rest) {
  return rest.find_first_not_of('%') == std::string_view::npos;
}

}  // namespace

bool LikeMatch(LanguageId language, SortId sort, std::string_view text, std::string_view pattern) {
  // Under the ANSI standard language characters are compared as bytes; under any other language
  // CompareChar decides.
  const bool bytes = language == kLanguageAnsiStandard;
  size_t t = 0;
  size_t p = 0;
  size_t star_t = 0;
  size_t star_p = 0;
  bool have_star = false;
  for (;;) {
    if (p < pattern.size() && pattern[p] == '%') {
      if (OnlyPercent(pattern.substr(p))) return true;
      ++p;
      have_star = true;
      star_p = p;
      star_t = t;
      continue;
    }
    if (p == pattern.size() && t == text.size()) return true;
    if (p < pattern.size() && t < text.size()) {
      const unsigned char tc = static_cast<unsigned char>(text[t]);
      const unsigned char pc = static_cast<unsigned char>(pattern[p]);
      const bool equal = pc == '_' || (bytes ? tc == pc : CompareChar(language, sort, tc, pc) == 0);
      if (equal) {
        ++t;
        ++p;
        continue;
      }
    }
    // Text abxc and pattern a%c: the `%` records text position 1; b, then x, fail against c, so
    // the retries start at 2 and then 3, where c matches and both end.
    if (!have_star || star_t >= text.size()) return false;
    ++star_t;
    t = star_t;
    p = star_p;
  }
}

}  // namespace ficha
