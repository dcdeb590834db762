// TBlockMap: the cached blocks of a blob file by block number (see
// TNumberMap). Does not own the blocks.
#pragma once

#include "engine/data/NumberMap.h"

namespace ficha {

class TBlock;

using TBlockMap = TNumberMap<TBlock>;

}  // namespace ficha
