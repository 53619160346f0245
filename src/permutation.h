// Permutations, their canonical cycle decomposition and the cycle crossover.
#ifndef TAVRO_PERMUTATION_H
#define TAVRO_PERMUTATION_H

#include <vector>

// Entry i of `values` is the image of i. Holds each of 0..degree-1 once.
struct permutation {
  std::vector<int> values;
  int degree = 0;
};

// All cycles of one permutation end to end: each run starts with its smallest
// element and follows its images; runs ordered by decreasing first element.
struct cycle_representation {
  std::vector<int> elements;
  int degree = 0;
};

// The identity of degree n. Throws through the error channel on no memory
// ("Error allocating alignment. Not enough memory?"). Time complexity: O(n).
permutation* permutation_calloc(int n);
void permutation_delete(permutation* p);
// Fisher-Yates shuffle in place, degree-1 draws from the thread's generator.
void permutation_randomize(permutation* p);
void knuth_shuffle(permutation* p);
inline int evaluate(const permutation* p, int i) { return p->values[i]; }
// out(i) = a(b(i)). Returns 1 and prints "Mismatch in degree" when the degrees
// differ, else 0. An output that is also an input still gets the right result.
int product(permutation* out, const permutation* a, const permutation* b);
// out(b(i)) = a(i). Same mismatch rule.
int right_division(permutation* out, const permutation* a, const permutation* b);
// out(p(i)) = i. Same mismatch rule.
int inverse(permutation* out, const permutation* p);

// Degree n, entry i = i ("Error allocating cycle data. Not enough memory?").
cycle_representation* cycle_representation_calloc(int n);
void cycle_representation_delete(cycle_representation* c);
// Canonical layout of the cycles of p into c. Returns 0, or 1 on mismatch.
// `visited` is an optional caller-owned buffer for the flags, grown to
// p->degree bytes when shorter; without it the flags are obtained for this
// call ("Error allocating cycle map. Not enough memory?"). Time complexity: O(n).
int cycle_decomposition(cycle_representation* c, const permutation* p,
                        std::vector<unsigned char>* visited = nullptr);

// An index from 0 to n-1 drawn with tv_rand() of the calling thread. Up to
// n = 32,768 it is one draw modulo n (no bias correction; 0 for n == 0);
// beyond, draws are combined so that every index is equally likely.
int random_range(int n);
void swap(int* a, int* b);
// Remainder of truncating division, lifted by |b| when negative: 0..|b|-1.
// mod(a, 0) is 0.
int mod(int a, int b);

// Per-worker scratch of the crossover.
struct tensor_aux_space {
  permutation* quotient = nullptr;
  cycle_representation* cycles = nullptr;
  permutation* half = nullptr;
  std::vector<unsigned char> visited;  // decomposition flags, reused per call
  tensor_aux_space() = default;
  tensor_aux_space(const tensor_aux_space&) = delete;
  tensor_aux_space& operator=(const tensor_aux_space&) = delete;
  ~tensor_aux_space();
};

// "Error allocating auxiliary space. Not enough memory?" on no memory.
tensor_aux_space* tensor_aux_space_malloc(int n);
void tensor_aux_space_delete(tensor_aux_space* aux);
// Shortens every cycle described by `cycles` into `out`, using r >= 0.
int half_cycle(permutation* out, const cycle_representation* cycles, int r);
// Child of two parents by cycle crossover; one draw after the decomposition.
// On a degree mismatch it prints "Mismatch in degree" and stops, leaving the
// child as it was. Time complexity: O(n), no allocation.
void tensor(permutation* child, const permutation* parent1, const permutation* parent2,
            tensor_aux_space* aux);

#endif
