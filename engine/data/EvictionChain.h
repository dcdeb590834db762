// TEvictionChain: the least-recently-used order of a cache (records, index
// pages, blob blocks) whose entries cannot be evicted while they are dirty or
// pinned.
//
// Entries live on one of two lists: the chain, in order of use (newest and
// oldest ends), and the held list, where the victim search parks the entries
// it had to pass over. A search thus looks at each entry once per time the
// entry was put on the chain, and a cache whose every entry is dirty (inside
// a transaction nothing is written back) learns that there is no victim in
// constant time. Parked entries come back when they are used again (Touch),
// when their owner reports them evictable again (ReturnOldest) or when a
// sweep (Reclaim) finds them so; they are always older than every entry of
// the chain, so they go back at its oldest end.
//
// The chain does not own its entries and knows nothing of their state: the
// caller passes the test that tells an evictable entry. Entry derives from
// TChainLinks<Entry> and befriends TEvictionChain<Entry>. Not copyable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ficha {

template <typename Entry>
class TEvictionChain;

// The links an entry of a TEvictionChain carries.
template <typename Entry>
class TChainLinks {
 private:
  friend class TEvictionChain<Entry>;
  enum : uint8_t { kOnNoList = 0, kOnChain = 1, kOnHeld = 2 };
  Entry* newer_ = nullptr;
  Entry* older_ = nullptr;
  uint8_t list_ = kOnNoList;
};

template <typename Entry>
class TEvictionChain {
 public:
  TEvictionChain() = default;
  TEvictionChain(const TEvictionChain&) = delete;
  TEvictionChain& operator=(const TEvictionChain&) = delete;
  TEvictionChain(TEvictionChain&& other) noexcept { *this = std::move(other); }
  TEvictionChain& operator=(TEvictionChain&& other) noexcept {
    chain_ = other.chain_;
    held_ = other.held_;
    other.chain_ = List();
    other.held_ = List();
    return *this;
  }

  // Puts an entry that is on no list at the newest end of the chain.
  void AddNewest(Entry* entry) { Link(chain_, entry, Links::kOnChain); }

  // Moves an entry (chain or held) to the newest end of the chain.
  void Touch(Entry* entry) {
    if (chain_.newest == entry) return;
    Remove(entry);
    AddNewest(entry);
  }

  // An entry that became evictable (its last pin dropped, or it was
  // written): when parked, it goes back to the oldest end of the chain,
  // being older than every entry there.
  void ReturnOldest(Entry* entry) {
    Links* links = entry;
    if (links->list_ != Links::kOnHeld) return;
    Unlink(held_, entry);
    links->list_ = Links::kOnChain;
    ++chain_.size;
    links->older_ = nullptr;
    links->newer_ = chain_.oldest;
    if (chain_.oldest != nullptr) {
      static_cast<Links*>(chain_.oldest)->older_ = entry;
    } else {
      chain_.newest = entry;
    }
    chain_.oldest = entry;
  }

  // Takes an entry off whichever list holds it; nothing when on none.
  void Remove(Entry* entry) {
    Links* links = entry;
    if (links->list_ == Links::kOnChain) {
      Unlink(chain_, entry);
    } else if (links->list_ == Links::kOnHeld) {
      Unlink(held_, entry);
    }
  }

  // Forgets every entry (each is left on no list).
  void Clear() {
    ClearList(chain_);
    ClearList(held_);
  }

  // The newest entry of the chain and the one after an entry towards the
  // oldest end (null at the end), for the cheap look before a search.
  Entry* Newest() const { return chain_.newest; }
  // Entries on the chain: the candidates for eviction (some may still turn
  // out dirty or pinned and be parked).
  size_t ChainSize() const { return chain_.size; }
  static Entry* Older(const Entry* entry) { return static_cast<const Links*>(entry)->older_; }

  // The oldest evictable entry of the chain, taken off it (on no list), or
  // null when the chain has none. Entries passed over go to the held list.
  template <typename Evictable>
  Entry* TakeVictim(Evictable evictable) {
    while (Entry* entry = chain_.oldest) {
      Unlink(chain_, entry);
      if (evictable(entry)) return entry;
      Link(held_, entry, Links::kOnHeld);
    }
    return nullptr;
  }

  // Puts every evictable entry of the held list back at the oldest end of
  // the chain, in their order. Returns how many came back.
  template <typename Evictable>
  size_t Reclaim(Evictable evictable) {
    List back;
    size_t count = 0;
    for (Entry* entry = held_.oldest; entry != nullptr;) {
      Entry* newer = static_cast<Links*>(entry)->newer_;
      if (evictable(entry)) {
        Unlink(held_, entry);
        Link(back, entry, Links::kOnChain);
        ++count;
      }
      entry = newer;
    }
    if (back.newest == nullptr) return 0;
    chain_.size += back.size;
    static_cast<Links*>(back.newest)->newer_ = chain_.oldest;
    if (chain_.oldest != nullptr) {
      static_cast<Links*>(chain_.oldest)->older_ = back.newest;
    } else {
      chain_.newest = back.newest;
    }
    chain_.oldest = back.oldest;
    return count;
  }

  // The victim for a new entry of a full cache of *capacity entries, taken
  // off the lists; or null after *capacity has grown, when the new entry is
  // simply added. write_back writes the dirty entries when it may (not
  // inside a transaction) and returns whether it wrote. The cache grows by
  // half its size (at least step) when fewer than a quarter of its entries
  // could be freed, so that sweeping the held list is paid for by the many
  // entries added before the next one, and the cache stays within about
  // twice the entries that are dirty or pinned.
  template <typename Evictable, typename WriteBack>
  Entry* MakeRoom(size_t* capacity, size_t step, Evictable evictable, WriteBack write_back) {
    if (Entry* victim = TakeVictim(evictable)) return victim;
    // The chain is empty now: what comes back to it was freed.
    if (Reclaim(evictable) == 0 && write_back()) Reclaim(evictable);
    const size_t freed = chain_.size;
    if (freed == 0 || freed < *capacity / 4) {
      *capacity += std::max(step, *capacity / 2);
      return nullptr;
    }
    return TakeVictim(evictable);
  }

 private:
  using Links = TChainLinks<Entry>;
  struct List {
    Entry* newest = nullptr;
    Entry* oldest = nullptr;
    size_t size = 0;
  };

  static void Link(List& list, Entry* entry, uint8_t which) {
    Links* links = entry;
    links->newer_ = nullptr;
    links->older_ = list.newest;
    links->list_ = which;
    ++list.size;
    if (list.newest != nullptr) static_cast<Links*>(list.newest)->newer_ = entry;
    list.newest = entry;
    if (list.oldest == nullptr) list.oldest = entry;
  }

  static void Unlink(List& list, Entry* entry) {
    Links* links = entry;
    if (links->newer_ != nullptr) {
      static_cast<Links*>(links->newer_)->older_ = links->older_;
    } else {
      list.newest = links->older_;
    }
    if (links->older_ != nullptr) {
      static_cast<Links*>(links->older_)->newer_ = links->newer_;
    } else {
      list.oldest = links->newer_;
    }
    links->newer_ = nullptr;
    links->older_ = nullptr;
    links->list_ = Links::kOnNoList;
    --list.size;
  }

  static void ClearList(List& list) {
    for (Entry* entry = list.newest; entry != nullptr;) {
      Links* links = entry;
      Entry* older = links->older_;
      links->newer_ = nullptr;
      links->older_ = nullptr;
      links->list_ = Links::kOnNoList;
      entry = older;
    }
    list = List();
  }

  List chain_;
  List held_;
};

}  // namespace ficha
