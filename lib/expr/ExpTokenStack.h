// The pool of spare expression nodes.
//
// Evaluation creates and drops one value node per tree node for every record
// examined, so nodes are recycled: taking a node pops the last spare (reset
// to an empty node) or creates one; giving one back resets it (which gives
// its operands back too) and keeps it, or frees it when 256 spares are
// already kept. Parse, bind, prepare and evaluate take every node they
// create from here.
//
// Each thread has its own pool, so taking and giving back need no lock; a
// node may be given back on another thread than the one that took it. After
// a thread's pool is destroyed (at thread or process exit) nodes are created
// and freed directly.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/expr/ExpToken.h"

namespace ficha {

class TExpTokenStack {
 public:
  static constexpr size_t kMaxSpares = 256;

  TExpTokenStack();
  ~TExpTokenStack();  // frees the spares

  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  // An empty node owned by the caller.
  TExpTokenPtr Take();

  // Takes `node` back (reset) as a spare or frees it. REQUIRES: node came
  // from Take of any pool and is not referenced any more.
  void GiveBack(TExpToken* node);

  size_t SpareCount() const { return spares_.size(); }

  // Frees every spare (leak checkers that count allocations per run).
  void FreeSpares();

 private:
  std::vector<TExpToken*> spares_;
};

// The calling thread's pool.
TExpTokenStack& ExpTokenPool();

// Shorthand for ExpTokenPool().Take().
TExpTokenPtr TakeExpToken();

}  // namespace ficha
