// What the replica-exchange searches share (the pairwise polish and the
// multiple-network search): their generator, their round barrier and the
// membership table of a network's pairs.
#ifndef TAVRO_REPLICA_EXCHANGE_H
#define TAVRO_REPLICA_EXCHANGE_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "graph.h"

inline uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// xoshiro256**: the chains need far more and finer draws than the 15-bit
// per-thread generator gives, and each chain owns its own state.
struct fast_rng {
  uint64_t s[4];
  explicit fast_rng(uint64_t seed) {
    for (uint64_t& word : s) word = splitmix64(seed);
  }
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t next() {
    uint64_t result = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
  // 32 random bits taken to 0..n-1.
  static uint32_t scale(uint32_t bits, uint32_t n) { return (uint32_t)(((uint64_t)bits * n) >> 32); }
  double unit() { return (double)(next() >> 11) * 0x1.0p-53; }
};

// The seed of replica `index` of a run seeded with `seed`.
inline uint64_t chain_seed(unsigned int seed, int index) {
  uint64_t x = ((uint64_t)seed << 20) ^ (uint64_t)index;
  return splitmix64(x);
}

// A barrier whose last arriving thread runs `between` while the others wait.
// What `between` throws is kept for the caller of run_workers; the others
// are let go all the same.
class round_barrier {
 public:
  explicit round_barrier(int n) : n_(n) {}
  template <class F>
  void arrive_and_wait(F&& between) {
    std::unique_lock<std::mutex> lock(mutex_);
    long long generation = generation_;
    if (++arrived_ == n_) {
      std::exception_ptr failure;
      try {
        between();
      } catch (...) {
        failure = std::current_exception();
      }
      arrived_ = 0;
      generation_++;
      lock.unlock();
      wake_.notify_all();
      if (failure) std::rethrow_exception(failure);
      return;
    }
    wake_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int n_, arrived_ = 0;
  long long generation_ = 0;
};

// Membership as bit rows while N x N bits stay within this.
constexpr uint64_t kBitRowBudgetBytes = 64ull << 20;

// Constant-time membership of node pairs: bit rows while N x N bits fit the
// budget, otherwise an open-addressing hash of the pairs.
struct pair_set {
  bool use_bits = false;
  size_t row_words = 0;
  std::vector<uint64_t> bits;
  std::vector<uint64_t> table;  // 0 = empty slot (no pair has key 0: a < b)
  uint64_t mask = 0;

  // Both halves of the key mixed into the low bits: pairs sharing a node
  // (a hub's) must not share a run of slots.
  static uint64_t slot_of(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    return k ^ (k >> 33);
  }

  bool has(int a, int b) const {
    if (use_bits) return (bits[(size_t)a * row_words + ((unsigned)b >> 6)] >> (b & 63)) & 1;
    if (a == b) return false;
    uint64_t k = graph_pair_key(a, b);
    for (uint64_t s = slot_of(k) & mask;; s = (s + 1) & mask) {
      uint64_t t = table[s];
      if (t == k) return true;
      if (t == 0) return false;
    }
  }

  void build(const std::vector<uint64_t>& pairs, int n, bool hashed) {
    row_words = ((size_t)n + 63) / 64;
    use_bits = !hashed && (uint64_t)n * row_words * 8 <= kBitRowBudgetBytes;
    if (use_bits) {
      bits.assign((size_t)n * row_words, 0);
      for (uint64_t p : pairs) {
        int x = (int)(p >> 32), y = (int)(p & 0xffffffffu);
        bits[(size_t)x * row_words + (y >> 6)] |= 1ull << (y & 63);
        bits[(size_t)y * row_words + (x >> 6)] |= 1ull << (x & 63);
      }
      return;
    }
    size_t size = 16;
    while (size < 2 * pairs.size() + 16) size *= 2;
    table.assign(size, 0);
    mask = size - 1;
    for (uint64_t k : pairs) {
      uint64_t s = slot_of(k) & mask;
      while (table[s] != 0) s = (s + 1) & mask;
      table[s] = k;
    }
  }
};

#endif
