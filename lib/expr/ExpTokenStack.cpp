#include "lib/expr/ExpTokenStack.h"

namespace ficha {

namespace {

// Set once the thread's pool has been destroyed: later give-backs (from trees
// destroyed after it) free their nodes.
thread_local bool pool_destroyed = false;

struct ThreadPool {
  ~ThreadPool() { pool_destroyed = true; }
  TExpTokenStack pool;
};

}  // namespace

TExpTokenStack::TExpTokenStack() { spares_.reserve(kMaxSpares); }

TExpTokenStack::~TExpTokenStack() { FreeSpares(); }

void TExpTokenStack::FreeSpares() {
  for (TExpToken* node : spares_) delete node;
  spares_.clear();
}

TExpTokenPtr TExpTokenStack::Take() {
  if (spares_.empty()) return TExpTokenPtr(new TExpToken);
  TExpToken* node = spares_.back();
  spares_.pop_back();
  return TExpTokenPtr(node);
}

void TExpTokenStack::GiveBack(TExpToken* node) {
  // Reset gives the operands back through this same function; the node goes
  // on the list only once it is empty.
  node->Reset();
  if (spares_.size() >= kMaxSpares) {
    delete node;
  } else {
    spares_.push_back(node);
  }
}

TExpTokenStack& ExpTokenPool() {
  thread_local ThreadPool thread_pool;
  return thread_pool.pool;
}

TExpTokenPtr TakeExpToken() {
  if (pool_destroyed) return TExpTokenPtr(new TExpToken);
  return ExpTokenPool().Take();
}

void TExpTokenDeleter::operator()(TExpToken* node) const {
  if (pool_destroyed) {
    delete node;
  } else {
    ExpTokenPool().GiveBack(node);
  }
}

}  // namespace ficha
