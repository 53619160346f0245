#include "permutation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "tavrouimain.h"
#include "utils.h"

namespace {

// The operations only report a caller's mistake; nothing is changed.
int mismatch() {
  fputs("Mismatch in degree\n", stdout);
  return 1;
}

// Identity values 0..n-1; a negative n cannot be allocated either.
void fill_identity(std::vector<int>& values, int n, const char* message) {
  if (n < 0) tv_fail(message);
  try {
    values.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    tv_fail(message);
  }
  std::iota(values.begin(), values.end(), 0);
}

// A private copy of an input that is also the output, so that writing the
// output does not clobber values still to be read.
const int* unaliased(const permutation* in, const permutation* out, std::vector<int>& copy) {
  if (in != out) return in->values.data();
  try {
    copy = in->values;
  } catch (const std::bad_alloc&) {
    tv_fail("Error allocating alignment. Not enough memory?");
  }
  return copy.data();
}

}  // namespace

permutation* permutation_calloc(int n) {
  const char* message = "Error allocating alignment. Not enough memory?";
  std::unique_ptr<permutation> p;
  try {
    p = std::make_unique<permutation>();
  } catch (const std::bad_alloc&) {
    tv_fail(message);
  }
  fill_identity(p->values, n, message);
  p->degree = n;
  return p.release();
}

void permutation_delete(permutation* p) { delete p; }

void permutation_randomize(permutation* p) {
  int* v = p->values.data();
  for (int k = p->degree; k >= 2; --k) swap(&v[k - 1], &v[random_range(k)]);
}

void knuth_shuffle(permutation* p) { permutation_randomize(p); }

int product(permutation* out, const permutation* a, const permutation* b) {
  if (out->degree != a->degree || out->degree != b->degree) return mismatch();
  std::vector<int> copy;
  const int* av = unaliased(a, out, copy);
  // out == b is harmless: entry i of b is read before entry i is written.
  const int* bv = b->values.data();
  int* ov = out->values.data();
  const int n = out->degree;
  for (int i = 0; i < n; ++i) ov[i] = av[bv[i]];
  return 0;
}

int right_division(permutation* out, const permutation* a, const permutation* b) {
  if (out->degree != a->degree || out->degree != b->degree) return mismatch();
  std::vector<int> copy_a, copy_b;
  const int* av = unaliased(a, out, copy_a);
  const int* bv = unaliased(b, out, copy_b);
  int* ov = out->values.data();
  const int n = out->degree;
  for (int i = 0; i < n; ++i) ov[bv[i]] = av[i];
  return 0;
}

int inverse(permutation* out, const permutation* p) {
  if (out->degree != p->degree) return mismatch();
  std::vector<int> copy;
  const int* pv = unaliased(p, out, copy);
  int* ov = out->values.data();
  const int n = out->degree;
  for (int i = 0; i < n; ++i) ov[pv[i]] = i;
  return 0;
}

cycle_representation* cycle_representation_calloc(int n) {
  const char* message = "Error allocating cycle data. Not enough memory?";
  std::unique_ptr<cycle_representation> c;
  try {
    c = std::make_unique<cycle_representation>();
  } catch (const std::bad_alloc&) {
    tv_fail(message);
  }
  fill_identity(c->elements, n, message);
  c->degree = n;
  return c.release();
}

void cycle_representation_delete(cycle_representation* c) { delete c; }

namespace {

// Walks the cycle of i, the smallest element not yet placed, into the free
// front of `el` and moves it to just below e; returns the new e. For a
// permutation the walk ends on the return to i; the bounds on the next image
// and on the free slots keep a malformed input from running past them.
int place_cycle(int i, const int* pv, int n, unsigned char* seen, int* el, int e) {
  if (pv[i] == i) {  // fixed points are common between similar parents
    seen[i] = 1;
    el[e - 1] = i;
    return e - 1;
  }
  int j = 0;
  int x = i;
  for (;;) {
    el[j++] = x;
    seen[x] = 1;
    const int next = pv[x];
    if (next <= i || next >= n || j == e) break;
    x = next;
  }
  e -= j;
  if (e == 0) return 0;  // the front is where it belongs already
  if (j > 16) {
    std::memmove(el + e, el, static_cast<size_t>(j) * sizeof(int));
  } else {
    for (int k = j - 1; k >= 0; --k) el[e + k] = el[k];  // backwards: ranges may overlap
  }
  return e;
}

void decompose(const int* pv, int n, unsigned char* seen, int* el) {
  std::memset(seen, 0, static_cast<size_t>(n));
  int e = n;  // el[e..n-1] hold the cycles found so far
  for (int i = 0; i < n && e > 0; ++i)
    if (!seen[i]) e = place_cycle(i, pv, n, seen, el, e);
}

}  // namespace

int cycle_decomposition(cycle_representation* c, const permutation* p,
                        std::vector<unsigned char>* visited) {
  if (c->degree != p->degree) return mismatch();
  const int n = p->degree;
  std::vector<unsigned char> own;
  if (!visited) visited = &own;
  try {
    if (visited->size() < static_cast<size_t>(n)) visited->resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    tv_fail("Error allocating cycle map. Not enough memory?");
  }
  if (n == 0) return 0;
  decompose(p->values.data(), n, visited->data(), c->elements.data());
  return 0;
}

int random_range(int n) {
  const int r = tv_rand();
  // An empty range has no index: answer 0 rather than divide by zero. The
  // number is drawn all the same. Up to 32,768 the one draw's remainder is
  // the answer, so results on such ranges stay as they were.
  if (n <= TV_RAND_MAX + 1) return n <= 0 ? 0 : r % n;
  // A wider range: three draws make 45 bits, and values past the last whole
  // multiple of n are drawn again, so every index is equally likely (a lone
  // remainder could never reach past 32,767).
  constexpr unsigned long long span = 1ull << 45;
  const unsigned long long range = static_cast<unsigned long long>(n);
  const unsigned long long limit = span - span % range;
  unsigned long long value = static_cast<unsigned long long>(r);
  for (;;) {
    value = value << 15 | static_cast<unsigned long long>(tv_rand());
    value = value << 15 | static_cast<unsigned long long>(tv_rand());
    if (value < limit) return static_cast<int>(value % range);
    value = static_cast<unsigned long long>(tv_rand());
  }
}

void swap(int* a, int* b) {
  const int t = *a;
  *a = *b;
  *b = t;
}

int mod(int a, int b) {
  if (b == 0) return 0;  // no remainder exists; avoid the division trap
  // Wide arithmetic: INT_MIN % -1 and |INT_MIN| do not fit in an int.
  long long r = static_cast<long long>(a) % b;
  if (r < 0) r += std::llabs(static_cast<long long>(b));
  return static_cast<int>(r);
}

tensor_aux_space::~tensor_aux_space() {
  permutation_delete(quotient);
  cycle_representation_delete(cycles);
  permutation_delete(half);
}

tensor_aux_space* tensor_aux_space_malloc(int n) {
  std::unique_ptr<tensor_aux_space> aux;
  try {
    aux = std::make_unique<tensor_aux_space>();
  } catch (const std::bad_alloc&) {
    tv_fail("Error allocating auxiliary space. Not enough memory?");
  }
  aux->quotient = permutation_calloc(n);
  aux->cycles = cycle_representation_calloc(n);
  aux->half = permutation_calloc(n);
  // The decomposition's flags, obtained once so that a crossover allocates
  // nothing.
  try {
    aux->visited.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    tv_fail("Error allocating cycle map. Not enough memory?");
  }
  return aux.release();
}

void tensor_aux_space_delete(tensor_aux_space* aux) { delete aux; }

namespace {

// The positions from, from + 1, ... (count of them, taken mod L) of the run
// a become fixed points. The walk is split where it wraps, so the loops
// carry no wrap test.
inline void fix_range(const int* a, int L, int from, int count, int* ov) {
  if (from >= L) from -= L;
  const int first = std::min(count, L - from);
  for (int p = from; p < from + first; ++p) ov[a[p]] = a[p];
  for (int p = 0; p < count - first; ++p) ov[a[p]] = a[p];
}

// The positions from, from + 1, ... (count of them, mod L) of the run a keep
// their successors in the run.
inline void shift_range(const int* a, int L, int from, int count, int* ov) {
  const int first = std::min(count, L - from);  // from .. from + first - 1, no wrap
  int p = from;
  const int plain_end = from + first == L ? L - 1 : from + first;
  for (; p < plain_end; ++p) ov[a[p]] = a[p + 1];
  if (p == L - 1 && first > 0 && from + first == L) ov[a[L - 1]] = a[0];
  for (p = 0; p < count - first; ++p) ov[a[p]] = a[p + 1];
}

}  // namespace

int half_cycle(permutation* out, const cycle_representation* cycles, int r) {
  if (out->degree != cycles->degree) return mismatch();
  const int n = cycles->degree;
  if (n == 0) return 0;
  const int* el = cycles->elements.data();
  int* ov = out->values.data();
  int b = 0;  // flips at every run of even length, across the whole call
  int start = 0;
  while (start < n) {
    const int* a = el + start;
    const int first = a[0];
    int L = 1;
    while (start + L < n && a[L] > first) ++L;
    start += L;
    if (L == 1) {
      ov[first] = first;
      continue;
    }
    const int s = r >= 0 ? r % L : mod(r, L);  // the draws are never negative
    int m = (L - 1) / 2;
    if (L % 2 == 0) {
      b = 1 - b;
      m += b;
    }
    // The m elements after a(s) become fixed points.
    const int t = s + m + 1 < L ? s + m + 1 : s + m + 1 - L;
    fix_range(a, L, s + 1, m, ov);
    // a(s) jumps over them to a(t); the rest keep their successors.
    ov[a[s]] = a[t];
    shift_range(a, L, t, L - 1 - m, ov);
  }
  return 0;
}

void tensor(permutation* child, const permutation* parent1, const permutation* parent2,
            tensor_aux_space* aux) {
  // A mismatch ends the crossover at the failing step, so the child is never
  // built from stale scratch contents; it is left as it was.
  if (right_division(aux->quotient, parent2, parent1)) return;
  if (cycle_decomposition(aux->cycles, aux->quotient, &aux->visited)) return;
  const int r = tv_rand();
  if (half_cycle(aux->half, aux->cycles, r)) return;
  product(child, aux->half, parent1);
}
