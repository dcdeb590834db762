// The LIKE matcher: `%` matches any run of characters (none included), `_`
// any one character; there is no escape character. Other characters must
// compare equal one by one by the collation of the language (case counts).
#pragma once

#include <string_view>

#include "lib/lang/LanguageTable.h"

namespace ficha {

// Scans text and pattern left to right; at a `%` both positions are
// recorded; on a mismatch, or when either runs out first, the scan returns
// to the last `%` with the recorded text position one further, and fails
// when there is no `%` to return to. Succeeds when both end together, or as
// soon as the rest of the pattern is `%` characters only. Never allocates.
bool LikeMatch(LanguageId language, SortId sort, std::string_view text, std::string_view pattern);

}  // namespace ficha
