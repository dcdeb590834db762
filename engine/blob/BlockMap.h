// TBlockMap: the cached blocks of a blob file by block number (see
// TNumberMap). Does not own the blocks.
#pragma once

#include "engine/data/NumberMap.h"

namespace ficha {

class TBlock;

// Runs of 16 blocks: a blob's chain is mostly read in order.
using TBlockMap = TNumberMap<TBlock, 4>;

}  // namespace ficha
