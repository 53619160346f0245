// The alignment record, its scoring and its files.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "carrier.h"
#include "graph.h"
#include "measure.h"
#include "tavrouimain.h"
#include "utils.h"

// ------------------------------------------------------------------ record

alignment::~alignment() { permutation_delete(perm); }

alignment* alignment_calloc(graph* domain, graph* range) {
  if (!graph_order_fits(domain, range)) {
    printf("alignment_malloc: Size of domain is larger than size of range\n");
    return nullptr;
  }
  std::unique_ptr<alignment> a(new (std::nothrow) alignment);
  if (!a) {
    tv_error("Error allocating alignment. Not enough memory?");
    tv_quit(1);
  }
  a->domain = domain;
  a->range = range;
  a->perm = permutation_calloc(range->n_vertices);
  a->n_conserved_edges = -1;
  a->n_induced_edges = -1;
  a->score = -1.0f;
  a->computed = 0;
  return a.release();
}

void alignment_randomize(alignment* a) { permutation_randomize(a->perm); }

void alignment_tensor(alignment* child, const alignment* parent1, const alignment* parent2,
                      tensor_aux_space* aux) {
  tensor(child->perm, parent1->perm, parent2->perm, aux);
}

int alignment_compare(const alignment* a, const alignment* b, const carrier*) {
  return score_compare(a->score, b->score);
}

void alignment_delete(alignment* a) { delete a; }

double alignment_node_correctness(const alignment* a) {
  const int n1 = a->domain->n_vertices;
  if (n1 == 0) return 0.0;  // nothing to be correct about
  const int* perm = a->perm->values.data();
  int same = 0;
  for (int i = 0; i < n1; ++i) {
    if (a->domain->vertex_by_number[i]->name == a->range->vertex_by_number[perm[i]]->name) ++same;
  }
  return static_cast<double>(same) / n1;
}

// ------------------------------------------------------------ scratch space

namespace {

// Entries a fixed-width row of Network 2's adjacency holds.
constexpr int kSlotWidth = 16;

}  // namespace

struct scoring_tables {
  // Sizes of the networks the tables were made for.
  int n1 = 0, n2 = 0, e1 = 0, e2 = 0;
  // Distinct pairs of Network 1 grouped by one of their ends, the one with
  // more neighbours in Network 1 (the smaller number on a tie): group u
  // holds entries pair1_start[u] .. pair1_start[u+1]-1 of pair1_other, each
  // (other end << 1) | r with r = 1 when the network lists the pair twice or
  // more. Scoring visits the groups of pair1_marked (those large enough for
  // marking the image's neighbours to pay) and then those of pair1_looked_up.
  std::vector<int> pair1_start;  // N1+1
  std::vector<int> pair1_other;
  std::vector<unsigned short> pair1_other16;  // the same in 16 bits, with 16-bit rows
  std::vector<int> pair1_marked, pair1_looked_up;
  // Distinct pairs of Network 2: (smaller end << 1) | r, and the larger end.
  std::vector<int> pair2_low, pair2_high;
  // Network 2 as adjacency lists of distinct neighbours, each entry
  // (neighbour << 1) | r, sorted, a self-loop listed once.
  std::vector<int> adj2_start;  // N2+1
  std::vector<int> adj2_other;
  // The first kSlotWidth entries of every list again, in fixed-width rows
  // padded with (N2 << 1), so that a pair is looked up without a loop of
  // unknown length: 16-bit entries when N2 is small enough, else 32-bit.
  // A row without padding at its end may be incomplete (a hub).
  std::vector<unsigned short> slots16;  // (N2+1) rows
  std::vector<unsigned int> slots32;
  std::vector<int> self_loops2;  // (node << 1) | r for every self-loop of Network 2
  bool count_by_rows = false;    // image pairs of Network 2 counted from the image rows
  bool repeated_pairs = false;   // some pair is listed twice in either network
};

namespace {

[[noreturn]] void out_of_memory_aux() {
  tv_error("Error allocating auxiliary space. Not enough memory?");
  tv_quit(1);
}

// Calls f(lo, hi, r) for every distinct pair of a view, self-loops last,
// with r = 1 for a pair the network lists twice or more.
template <typename F>
void for_each_distinct_pair(const graph_view& view, F f) {
  auto repeated = [&view](uint64_t key) {
    return !view.repeated.empty() &&
           std::binary_search(view.repeated.begin(), view.repeated.end(), key);
  };
  for (uint64_t key : view.pairs)
    f(static_cast<int>(key >> 32), static_cast<int>(key & 0xffffffffu), repeated(key) ? 1 : 0);
  for (int v : view.loops) f(v, v, repeated(graph_pair_key(v, v)) ? 1 : 0);
}

// Networks 2 of at most this many nodes have 16-bit rows: (N2 << 1) | 1 fits.
constexpr int kNarrowNodes = 32767;

// A group of at least this many pairs marks the neighbours of its image
// (about 32 stores for a fixed-width row, each pair then one load) instead
// of comparing every pair with the row.
constexpr int kMarkedGroup = 8;

// Groups the distinct pairs of Network 1 by the end with more neighbours,
// so that groups are few and large, and sorts the groups into the two kinds
// scoring visits.
void group_pairs(int n1, const graph_view& view, scoring_tables* t) {
  std::vector<int> degree(n1, 0);
  for_each_distinct_pair(view, [&degree](int u, int v, int) {
    ++degree[u];
    if (v != u) ++degree[v];
  });
  auto key_end = [&degree](int u, int v) {
    return degree[v] > degree[u] ? v : u;  // u <= v: the smaller number on a tie
  };
  t->pair1_start.assign(static_cast<size_t>(n1) + 1, 0);
  for_each_distinct_pair(view, [&](int u, int v, int) { ++t->pair1_start[key_end(u, v) + 1]; });
  for (int u = 0; u < n1; ++u) t->pair1_start[u + 1] += t->pair1_start[u];
  t->pair1_other.resize(t->pair1_start[n1]);
  std::vector<int> fill(t->pair1_start.begin(), t->pair1_start.end() - 1);
  for_each_distinct_pair(view, [&](int u, int v, int r) {
    const int key = key_end(u, v);
    t->pair1_other[fill[key]++] = ((key == u ? v : u) << 1) | r;
  });
  for (int u = 0; u < n1; ++u) {
    const int size = t->pair1_start[u + 1] - t->pair1_start[u];
    if (size >= kMarkedGroup)
      t->pair1_marked.push_back(u);
    else if (size > 0)
      t->pair1_looked_up.push_back(u);
  }
}

// Network 2's distinct pairs, their adjacency lists and the fixed-width rows.
void index_network2(int n2, const graph_view& view, bool narrow, scoring_tables* t) {
  t->adj2_start.assign(static_cast<size_t>(n2) + 1, 0);
  for_each_distinct_pair(view, [t](int u, int v, int r) {
    t->pair2_low.push_back((u << 1) | r);
    t->pair2_high.push_back(v);
    ++t->adj2_start[u + 1];
    if (v != u) ++t->adj2_start[v + 1];
    if (v == u) t->self_loops2.push_back((v << 1) | r);
  });
  for (int u = 0; u < n2; ++u) t->adj2_start[u + 1] += t->adj2_start[u];
  t->adj2_other.resize(t->adj2_start[n2]);
  std::vector<int> fill(t->adj2_start.begin(), t->adj2_start.end() - 1);
  const int d2 = static_cast<int>(t->pair2_low.size());
  for (int j = 0; j < d2; ++j) {
    const int u = t->pair2_low[j] >> 1, r = t->pair2_low[j] & 1, v = t->pair2_high[j];
    t->adj2_other[fill[u]++] = (v << 1) | r;
    if (v != u) t->adj2_other[fill[v]++] = (u << 1) | r;
  }
  for (int u = 0; u < n2; ++u)
    std::sort(t->adj2_other.begin() + t->adj2_start[u], t->adj2_other.begin() + t->adj2_start[u + 1]);

  const size_t cells = (static_cast<size_t>(n2) + 1) * kSlotWidth;
  if (narrow)
    t->slots16.assign(cells, static_cast<unsigned short>(n2 << 1));
  else
    t->slots32.assign(cells, static_cast<unsigned int>(n2) << 1);
  for (int u = 0; u < n2; ++u) {
    const int begin = t->adj2_start[u], length = t->adj2_start[u + 1] - begin;
    for (int k = 0; k < std::min(length, kSlotWidth); ++k) {
      const size_t cell = static_cast<size_t>(u) * kSlotWidth + k;
      if (narrow)
        t->slots16[cell] = static_cast<unsigned short>(t->adj2_other[begin + k]);
      else
        t->slots32[cell] = static_cast<unsigned int>(t->adj2_other[begin + k]);
    }
  }
}

// The per-call arrays of a space whose sizes and tables are set.
void make_scratch(compute_aux_space* s) {
  try {
    const size_t total = static_cast<size_t>(s->e1) + static_cast<size_t>(s->e2);
    s->multiplicity.resize(total);
    s->row_start.resize(static_cast<size_t>(s->n2) + 1);
    s->column.resize(total);
    s->low_end.resize(total);
    s->high_end.resize(total);
    s->row_length.resize(s->n2);
    s->last_position.resize(s->n2);
    s->coverage.resize(s->n2);
    s->image.assign(static_cast<size_t>(s->n2) + 1, 0);
    s->mark.assign(static_cast<size_t>(s->n2) + 1, 0);
    if (!s->tables->slots16.empty())
      s->perm16.resize(s->n1);
    else
      s->perm32.resize(s->n1);
  } catch (const std::bad_alloc&) {
    out_of_memory_aux();
  }
}

}  // namespace

std::shared_ptr<const scoring_tables> scoring_tables_make(const graph* domain,
                                                          const graph* range,
                                                          const scoring_options& options) {
  const graph_view& view1 = graph_view_of(domain, "Network 1");
  const graph_view& view2 = graph_view_of(range, "Network 2");
  try {
    auto t = std::make_shared<scoring_tables>();
    const int n1 = domain->n_vertices, n2 = range->n_vertices;
    t->n1 = n1;
    t->n2 = n2;
    t->e1 = domain->n_edges;
    t->e2 = range->n_edges;
    group_pairs(n1, view1, t.get());
    // Network 1 has no more nodes than Network 2, so its pairs fit the
    // width of Network 2's rows too.
    const bool narrow = n2 <= kNarrowNodes && !options.wide_rows;
    index_network2(n2, view2, narrow, t.get());
    if (narrow) t->pair1_other16.assign(t->pair1_other.begin(), t->pair1_other.end());

    // The image pairs of Network 2 are counted either over all its distinct
    // pairs (two lookups each) or over the rows of the N1 image nodes (one
    // fixed-width row each, plus the part of hub lists beyond it): whichever
    // reads less. The result is the same.
    long long overflow = 0;
    for (int u = 0; u < n2; ++u)
      overflow += std::max(0, t->adj2_start[u + 1] - t->adj2_start[u] - kSlotWidth);
    const double rows_cost = static_cast<double>(n1) * kSlotWidth +
                             (n2 > 0 ? static_cast<double>(overflow) * n1 / n2 : 0.0);
    const double d2 = static_cast<double>(t->pair2_low.size());
    switch (options.count) {
      case scoring_options::image_pairs::automatic: t->count_by_rows = rows_cost < 2.0 * d2; break;
      case scoring_options::image_pairs::by_pairs: t->count_by_rows = false; break;
      case scoring_options::image_pairs::by_rows: t->count_by_rows = true; break;
    }
    t->repeated_pairs = !view1.repeated.empty() || !view2.repeated.empty();
    return t;
  } catch (const std::bad_alloc&) {
    out_of_memory_aux();
  }
}

scoring_choice scoring_tables_choice(const scoring_tables& tables) {
  scoring_choice c;
  c.by_rows = tables.count_by_rows;
  c.wide_rows = tables.slots16.empty();
  c.repeated_pairs = tables.repeated_pairs;
  return c;
}

compute_aux_space* compute_aux_space_malloc_shared(
    const std::shared_ptr<const scoring_tables>& tables) {
  std::unique_ptr<compute_aux_space> s(new (std::nothrow) compute_aux_space);
  if (!s) out_of_memory_aux();
  s->n1 = tables->n1;
  s->n2 = tables->n2;
  s->e1 = tables->e1;
  s->e2 = tables->e2;
  s->tables = tables;
  make_scratch(s.get());
  return s.release();
}

compute_aux_space* compute_aux_space_malloc(const graph* domain, const graph* range) {
  return compute_aux_space_malloc_shared(scoring_tables_make(domain, range));
}

void compute_aux_space_delete(compute_aux_space* space) { delete space; }

// ------------------------------------------------------------------ scoring

namespace {

void check_space(const alignment* a, const compute_aux_space* s) {
  if (s->n1 != a->domain->n_vertices || s->n2 != a->range->n_vertices ||
      s->e1 != a->domain->n_edges || s->e2 != a->range->n_edges || a->perm->degree != s->n2) {
    tv_error("Scoring space was made for other networks");
    tv_quit(1);
  }
}

}  // namespace

void alignment_composite_graph(const alignment* a, compute_aux_space* s) {
  check_space(a, s);
  const int n1 = s->n1, n2 = s->n2, e1 = s->e1, e2 = s->e2;
  const int* perm = a->perm->values.data();
  int* coverage = s->coverage.data();
  int* low = s->low_end.data();
  int* high = s->high_end.data();
  int* column = s->column.data();
  int* mult = s->multiplicity.data();
  int* row_start = s->row_start.data();
  int* row_length = s->row_length.data();
  int* last = s->last_position.data();
  const std::vector<edge*>& edges1 = a->domain->edges;
  const std::vector<edge*>& edges2 = a->range->edges;

  std::fill(coverage, coverage + n2, 1);
  for (int i = 0; i < n1; ++i) ++coverage[perm[i]];

  int k = 0;
  for (int e = 0; e < e2; ++e, ++k) {
    const int x = edges2[e]->vertex1, y = edges2[e]->vertex2;
    low[k] = std::min(x, y);
    high[k] = std::max(x, y);
  }
  for (int e = 0; e < e1; ++e, ++k) {
    const int x = perm[edges1[e]->vertex1], y = perm[edges1[e]->vertex2];
    low[k] = std::min(x, y);
    high[k] = std::max(x, y);
  }
  const int total = k;

  // Counting sort by the larger end; last_position serves as the fill cursor.
  std::fill(row_length, row_length + n2, 0);
  for (int j = 0; j < total; ++j) ++row_length[high[j]];
  row_start[0] = 0;
  for (int v = 0; v < n2; ++v) row_start[v + 1] = row_start[v] + row_length[v];
  std::copy(row_start, row_start + n2, last);
  for (int j = 0; j < total; ++j) {
    const int at = last[high[j]]++;
    column[at] = low[j];
    mult[at] = 1;
  }

  // Merge repeated pairs in place, keeping each at its first occurrence.
  std::fill(last, last + n2, -1);
  k = 0;
  for (int v = 0; v < n2; ++v) {
    const int f = k;
    const int begin = row_start[v], end = begin + row_length[v];
    for (int j = begin; j < end; ++j) {
      const int c = column[j], m = mult[j];
      if (last[c] >= f) {
        mult[last[c]] += m;
        --row_length[v];
      } else {
        column[k] = c;
        mult[k] = m;
        last[c] = k++;
      }
    }
    row_start[v] = f;
  }
  row_start[n2] = k;
}

// The counts of the composite graph without laying it out. A distinct pair of
// Network 1 maps to a distinct pair of image nodes (perm is one-to-one), so
//   U = (distinct pairs of N1) + (distinct N2 pairs among images) - H,
//   P = H + (repeated N1 pairs not hit) + (repeated N2 image pairs not hit),
// where H counts the pairs of Network 1 whose image is a pair of Network 2.

namespace {

struct pair_counts {
  int induced2 = 0, repeated2 = 0;  // distinct N2 pairs among images, and repeated ones
  int hits = 0, hits_repeated = 0, repeated1_alone = 0;
};

// Finds (y << 1) | r in the sorted list of x; returns 0 absent, 1 present
// once, 3 repeated.
int search_list(const scoring_tables* s, int x, int y) {
  const int* begin = s->adj2_other.data() + s->adj2_start[x];
  const int* end = s->adj2_other.data() + s->adj2_start[x + 1];
  const int* at = std::lower_bound(begin, end, y << 1);
  if (at == end || (*at >> 1) != y) return 0;
  return 1 | ((*at & 1) << 1);
}

// Looks y up in a fixed-width row: 0 absent, 1 present once, 3 repeated.
// Without repeated pairs every entry is a plain (node << 1).
#if defined(__SSE2__)
template <bool repeats>
inline int row_lookup(const unsigned short* row, int y) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8));
  if (!repeats) {
    const __m128i key = _mm_set1_epi16(static_cast<short>(y << 1));
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(r0, key), _mm_cmpeq_epi16(r1, key))) != 0;
  }
  const __m128i key = _mm_set1_epi16(static_cast<short>((y << 1) | 1));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i any = _mm_or_si128(_mm_cmpeq_epi16(_mm_or_si128(r0, one), key),
                                   _mm_cmpeq_epi16(_mm_or_si128(r1, one), key));
  const __m128i twice = _mm_or_si128(_mm_cmpeq_epi16(r0, key), _mm_cmpeq_epi16(r1, key));
  return (_mm_movemask_epi8(any) != 0) | ((_mm_movemask_epi8(twice) != 0) << 1);
}
template <bool repeats>
inline int row_lookup(const unsigned int* row, int y) {
  const __m128i key = _mm_set1_epi32(repeats ? (y << 1) | 1 : y << 1);
  const __m128i one = _mm_set1_epi32(repeats ? 1 : 0);
  __m128i any = _mm_setzero_si128(), twice = _mm_setzero_si128();
  for (int k = 0; k < kSlotWidth; k += 4) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
    any = _mm_or_si128(any, _mm_cmpeq_epi32(_mm_or_si128(r, one), key));
    if (repeats) twice = _mm_or_si128(twice, _mm_cmpeq_epi32(r, key));
  }
  return (_mm_movemask_epi8(any) != 0) | ((_mm_movemask_epi8(twice) != 0) << 1);
}
#else
template <bool repeats, typename T>
inline int row_lookup(const T* row, int y) {
  const T key = static_cast<T>(repeats ? (y << 1) | 1 : y << 1);
  int any = 0, twice = 0;
  for (int k = 0; k < kSlotWidth; ++k) {
    any |= static_cast<T>(repeats ? row[k] | 1 : row[k]) == key;
    if (repeats) twice |= row[k] == key;
  }
  return any | (twice << 1);
}
#endif

// Network 1's grouped pairs in the width of the rows: half the bytes to
// stream per alignment when they are 16-bit.
template <typename T>
const T* pairs_of_network1(const scoring_tables* s);
template <>
const unsigned short* pairs_of_network1<unsigned short>(const scoring_tables* s) {
  return s->pair1_other16.data();
}
template <>
const unsigned int* pairs_of_network1<unsigned int>(const scoring_tables* s) {
  return reinterpret_cast<const unsigned int*>(s->pair1_other.data());
}

template <typename T, bool repeats>
void count_pairs(const scoring_tables* s, const unsigned char* image, const int* perm,
                 const T* slots, unsigned char* mark, T* narrow, pair_counts* out) {
  constexpr int width = kSlotWidth;
  const int* adj_start = s->adj2_start.data();
  const int n1 = s->n1;

  if (s->count_by_rows) {
    int sum = 0, sum_repeated = 0;
    for (int u = 0; u < n1; ++u) {
      const int a = perm[u];
      const T* row = slots + static_cast<size_t>(a) * width;
      for (int k = 0; k < width; ++k) {
        const int in = image[row[k] >> 1];
        sum += in;
        if (repeats) sum_repeated += in & static_cast<int>(row[k] & 1);
      }
      const int extra = adj_start[a] + width;
      for (int j = extra; j < adj_start[a + 1]; ++j) {
        const int x = s->adj2_other[j];
        const int in = image[x >> 1];
        sum += in;
        sum_repeated += in & x;
      }
    }
    // Each image pair was seen from both ends, a self-loop from its one.
    int loops = 0, loops_repeated = 0;
    for (int x : s->self_loops2) {
      const int in = image[x >> 1];
      loops += in;
      loops_repeated += in & x;
    }
    out->induced2 = (sum + loops) / 2;
    out->repeated2 = (sum_repeated + loops_repeated) / 2;
  } else {
    const int d2 = static_cast<int>(s->pair2_high.size());
    const int* low = s->pair2_low.data();
    const int* high = s->pair2_high.data();
    int induced = 0, repeated = 0;
    for (int j = 0; j < d2; ++j) {
      const int both = image[low[j] >> 1] & image[high[j]];
      induced += both;
      if (repeats) repeated += both & low[j];
    }
    out->induced2 = induced;
    out->repeated2 = repeated;
  }

  // Each group of Network 1's pairs shares one end u, so the image
  // a = perm(u) serves the whole group. A large group marks the neighbours
  // of a (its fixed-width row, or its complete list when a is a hub), then
  // each pair costs one look at the mark of its other end's image; the marks
  // are cleared after the group. A small group compares each pair with the
  // row of a; when that row is full (a hub) the other end's row is tried,
  // and when that is full too the complete list is searched.
  for (int u = 0; u < n1; ++u) narrow[u] = static_cast<T>(perm[u]);
  const int* start1 = s->pair1_start.data();
  const T* other1 = pairs_of_network1<T>(s);
  const int* adj = s->adj2_other.data();
  const T pad = static_cast<T>(s->n2 << 1);
  int hits = 0, hits_repeated = 0, alone = 0;
  auto mark_of = [](int entry) {
    return repeats ? static_cast<unsigned char>(1 | ((entry & 1) << 1)) : 1;
  };
  // The row of a later group is fetched while this one is counted.
  constexpr int ahead = 4;
  const int n_marked = static_cast<int>(s->pair1_marked.size());
  const int* marked = s->pair1_marked.data();
  for (int g = 0; g < n_marked; ++g) {
    if (g + ahead < n_marked)
      __builtin_prefetch(slots + static_cast<size_t>(narrow[marked[g + ahead]]) * width);
    const int u = marked[g];
    const int a = narrow[u];
    const T* row = slots + static_cast<size_t>(a) * width;
    const bool full = row[width - 1] != pad;
    if (full) {
      for (int k = adj_start[a]; k < adj_start[a + 1]; ++k) mark[adj[k] >> 1] = mark_of(adj[k]);
    } else {
      for (int k = 0; k < width; ++k) mark[row[k] >> 1] = mark_of(row[k]);
    }
    for (int j = start1[u]; j < start1[u + 1]; ++j) {
      const int found = mark[narrow[other1[j] >> 1]];
      if (repeats) {
        hits += found & 1;
        hits_repeated += found >> 1;
        alone += ((found & 1) ^ 1) & other1[j];
      } else {
        hits += found;
      }
    }
    if (full) {
      for (int k = adj_start[a]; k < adj_start[a + 1]; ++k) mark[adj[k] >> 1] = 0;
    } else {
      for (int k = 0; k < width; ++k) mark[row[k] >> 1] = 0;
    }
  }
  const int n_looked_up = static_cast<int>(s->pair1_looked_up.size());
  const int* looked_up = s->pair1_looked_up.data();
  for (int g = 0; g < n_looked_up; ++g) {
    if (g + ahead < n_looked_up)
      __builtin_prefetch(slots + static_cast<size_t>(narrow[looked_up[g + ahead]]) * width);
    const int u = looked_up[g];
    const int a = narrow[u];
    const T* row = slots + static_cast<size_t>(a) * width;
    const bool full = row[width - 1] != pad;
    for (int j = start1[u]; j < start1[u + 1]; ++j) {
      const int b = narrow[other1[j] >> 1];
      int found = row_lookup<repeats>(row, b);
      if (!found && full) {
        const T* other = slots + static_cast<size_t>(b) * width;
        found = row_lookup<repeats>(other, a);
        if (!found && other[width - 1] != pad) found = search_list(s, a, b);
      }
      const int hit = found & 1;
      hits += hit;
      if (repeats) {
        hits_repeated += found >> 1;
        alone += (hit ^ 1) & other1[j];
      }
    }
  }
  out->hits = hits;
  out->hits_repeated = hits_repeated;
  out->repeated1_alone = alone;
}

}  // namespace

namespace {

// The similarities of the pairs of `perm`, added in node order in `Sum`;
// with `Partial` an entry -1 (a node left unaligned) adds nothing.
template <typename Sum, bool Partial>
Sum node_score_sum(const carrier* context, const int* perm, int n1, int n2) {
  Sum sum = 0;
  if (!context->node_scores) {
    // A pair list: the same additions in the same order as with the matrix
    // holding the same values, so the same sums.
    const sparse_similarity* sparse = context->sparse;
    if (sparse)
      for (int i = 0; i < n1; ++i)
        if (!Partial || perm[i] >= 0) sum += sparse->lookup(i, perm[i]);
    return sum;
  }
  const float* scores = context->node_scores;
  // One entry per row of a large matrix: each read misses the cache, so the
  // reads a few rows ahead are started early.
  constexpr int ahead = 16;
  size_t row = 0;
  for (int i = 0; i < n1; ++i, row += static_cast<size_t>(n2)) {
    if (i + ahead < n1 && (!Partial || perm[i + ahead] >= 0))
      __builtin_prefetch(scores + row + static_cast<size_t>(ahead) * n2 + perm[i + ahead]);
    if (!Partial || perm[i] >= 0) sum += scores[row + perm[i]];
  }
  return sum;
}

template <bool Partial>
double node_score_mean_of(const carrier* context, const int* image, int n1, int n2,
                          float* as_float) {
  // The float sum gives the recorded results; N1 similarities near the float
  // limit overflow it, and only then is the sum taken again in double.
  const float float_sum = node_score_sum<float, Partial>(context, image, n1, n2);
  const double sum = std::isfinite(float_sum)
                         ? static_cast<double>(float_sum)
                         : node_score_sum<double, Partial>(context, image, n1, n2);
  const double mean = n1 > 0 ? sum / n1 : 0.0;
  *as_float = std::isfinite(float_sum) ? (n1 > 0 ? float_sum / static_cast<float>(n1) : 0.0f)
                                       : static_cast<float>(mean);
  return mean;
}

}  // namespace

double node_score_mean(const carrier* context, const std::vector<int>& image, int n2,
                       float* as_float) {
  return node_score_mean_of<true>(context, image.data(), static_cast<int>(image.size()), n2,
                                  as_float);
}

void alignment_compute(alignment* a, const carrier* context, compute_aux_space* s) {
  check_space(a, s);
  const int n1 = s->n1, n2 = s->n2;
  const int* perm = a->perm->values.data();
  unsigned char* image = s->image.data();
  std::memset(image, 0, static_cast<size_t>(n2));
  for (int i = 0; i < n1; ++i) image[perm[i]] = 1;

  const scoring_tables* t = s->tables.get();
  pair_counts c;
  if (!t->slots16.empty()) {
    if (t->repeated_pairs)
      count_pairs<unsigned short, true>(t, image, perm, t->slots16.data(), s->mark.data(), s->perm16.data(), &c);
    else
      count_pairs<unsigned short, false>(t, image, perm, t->slots16.data(), s->mark.data(), s->perm16.data(), &c);
  } else {
    if (t->repeated_pairs)
      count_pairs<unsigned int, true>(t, image, perm, t->slots32.data(), s->mark.data(), s->perm32.data(), &c);
    else
      count_pairs<unsigned int, false>(t, image, perm, t->slots32.data(), s->mark.data(), s->perm32.data(), &c);
  }

  const int conserved = c.hits + c.repeated1_alone + (c.repeated2 - c.hits_repeated);
  const int composite = static_cast<int>(t->pair1_other.size()) + c.induced2 - c.hits;
  a->n_conserved_edges = conserved;
  a->n_composite_edges = composite;
  a->n_induced_edges = conserved + composite - s->e1;

  a->edge_score =
      static_cast<float>(measure_value(context->edge_measure, conserved, s->e1, a->n_induced_edges));

  if (!context->has_node_scores) {
    a->score = a->edge_score;
    a->node_score = 0.0f;
    a->computed = 1;
    return;
  }
  const double mean = node_score_mean_of<false>(context, perm, n1, n2, &a->node_score);
  const double alpha = context->alpha;
  a->score = static_cast<float>(measure_blend(alpha, static_cast<double>(a->edge_score), mean));
  a->computed = 1;
}

// -------------------------------------------------------------- file output

void alignment_write(const alignment* a, const char* path) {
  std::string temp;
  FILE* out = atomic_file_open(path, &temp);
  if (!out) tv_quit_output_error("alignment_write: Couldn't open file: %s\n", path);
  const int* perm = a->perm->values.data();
  for (int i = 0; i < a->domain->n_vertices; ++i) {
    fputs(graph_find_vertex_name(a->domain, i), out);
    fputc(' ', out);
    fputs(graph_find_vertex_name(a->range, perm[i]), out);
    fputc('\n', out);
  }
  if (!atomic_file_commit(out, temp, path))
    tv_quit_output_error("alignment_write: Couldn't open file: %s\n", path);
}

void alignment_common_subgraph_write(const alignment* a, const char* path,
                                     compute_aux_space* space) {
  alignment_composite_graph(a, space);
  std::unique_ptr<permutation, void (*)(permutation*)> inv(permutation_calloc(a->perm->degree),
                                                           permutation_delete);
  inverse(inv.get(), a->perm);
  std::string temp;
  FILE* out = atomic_file_open(path, &temp);
  if (!out) tv_quit_output_error("alignment_common_subgraph_write: Couldn't open file: %s\n", path);
  const int n2 = space->n2;
  const int* coverage = space->coverage.data();
  for (int v = 0; v < n2; ++v) {
    if (coverage[v] < 2) continue;
    const int begin = space->row_start[v], end = begin + space->row_length[v];
    for (int j = begin; j < end; ++j) {
      const int c = space->column[j];
      if (coverage[c] < 2 || space->multiplicity[j] < 2) continue;
      fprintf(out, "%s=%s i ", graph_find_vertex_name(a->domain, evaluate(inv.get(), v)),
              graph_find_vertex_name(a->range, v));
      fprintf(out, "%s=%s\n", graph_find_vertex_name(a->domain, evaluate(inv.get(), c)),
              graph_find_vertex_name(a->range, c));
    }
  }
  if (!atomic_file_commit(out, temp, path))
    tv_quit_output_error("alignment_common_subgraph_write: Couldn't open file: %s\n", path);
}

// --------------------------------------------------------------- file input

namespace {

// Next white-space separated token; false at the end. A token longer than
// `keep` bytes names no node: reading stops after its first `keep` bytes, so
// a file of one endless token (or a device) cannot fill the memory.
bool read_token(FILE* in, std::string* token, size_t keep, bool* cut) {
  token->clear();
  *cut = false;
  int c;
  while ((c = getc(in)) != EOF && is_space_char(c)) {
  }
  if (c == EOF) return false;
  do {
    if (token->size() == keep) {
      *cut = true;  // the caller stops at this token; the rest is not read
      return true;
    }
    token->push_back(static_cast<char>(c));
  } while ((c = getc(in)) != EOF && !is_space_char(c));
  return true;
}

}  // namespace

int graph_find_named_vertex(const graph* g, const std::string& name, bool cut) {
  if (name.empty() || cut || name.find('\0') != std::string::npos) return -1;
  return graph_find_vertex_number(g, name.c_str());
}

void graph_refuse_unknown_name(const char* what, const char* path, const std::string& name,
                               bool cut) {
  tv_error("Unknown vertex name in %s: %s: %s%s", what, path, name.c_str(), cut ? "..." : "");
  tv_quit(1);
}

alignment_image_check::alignment_image_check(const graph* network1, const graph* network2,
                                             const char* path)
    : network1_(network1), network2_(network2), path_(path) {
  try {
    image_.assign(static_cast<size_t>(network1->n_vertices), -1);
    used_.assign(static_cast<size_t>(network2->n_vertices), 0);
  } catch (const std::bad_alloc&) {
    tv_fail("Error allocating vertex map. Not enough memory?");
  }
}

void alignment_image_check::add(int u, int v) {
  if (image_[u] >= 0) {
    tv_error("Vertex listed twice in alignment file: %s: %s", path_,
             graph_find_vertex_name(network1_, u));
    tv_quit(1);
  }
  if (used_[v]) {
    tv_error("Vertex mapped to twice in alignment file: %s: %s", path_,
             graph_find_vertex_name(network2_, v));
    tv_quit(1);
  }
  image_[u] = v;
  used_[v] = 1;
}

void alignment_set_image(alignment* a, const std::vector<int>& image) {
  const int n1 = a->domain->n_vertices, n2 = a->range->n_vertices;
  std::vector<int> mapped(image.begin(), image.end());
  std::vector<unsigned char> used(static_cast<size_t>(n2), 0);
  for (int v : image) used[v] = 1;
  std::vector<int> free_nodes;
  free_nodes.reserve(static_cast<size_t>(n2 - n1));
  for (int v = 0; v < n2; ++v)
    if (!used[v]) free_nodes.push_back(v);
  mapped.resize(static_cast<size_t>(n2), -1);
  const int m = n2 - n1;
  if (m >= 2) {
    std::unique_ptr<permutation, void (*)(permutation*)> order(permutation_calloc(m),
                                                               permutation_delete);
    knuth_shuffle(order.get());
    for (int k = 0; k < m; ++k) mapped[n1 + k] = free_nodes[evaluate(order.get(), k)];
  } else if (m == 1) {
    mapped[n1] = free_nodes[0];  // a shuffle of one draws nothing
  }
  std::copy(mapped.begin(), mapped.end(), a->perm->values.begin());
}

// The file is checked whole before the permutation is touched: an invalid
// file (unknown name, a node of Network 1 listed twice, two nodes mapped to
// one) ends the run and leaves the alignment as it was.
int alignment_read(alignment* a, const char* path) {
  file_ptr in(tv_open_read(path));
  if (!in) {
    tv_error("Couldn't open alignment file: %s", path);
    tv_quit(1);
  }
  const int n1 = a->domain->n_vertices;
  alignment_image_check check(a->domain, a->range, path);
  size_t longest = 0;
  for (const vertex* x : a->domain->vertex_by_number) longest = std::max(longest, x->name.size());
  for (const vertex* x : a->range->vertex_by_number) longest = std::max(longest, x->name.size());
  std::string first, second;
  bool first_cut = false, second_cut = false;
  try {
    first.reserve(longest);
    second.reserve(longest);
  } catch (const std::bad_alloc&) {
    tv_error("Error allocating vertex name. Not enough memory?");
    tv_quit(1);
  }
  for (int k = 0; k < n1; ++k) {
    const bool pair = read_token(in.get(), &first, longest, &first_cut) &&
                      read_token(in.get(), &second, longest, &second_cut);
    // A token cut short by a read error is no name: report the error itself.
    if (ferror(in.get())) {
      tv_error("Error reading alignment file: %s", path);
      tv_quit(1);
    }
    if (!pair) {
      tv_error("File format error in alignment file: %s", path);
      tv_quit(1);
    }
    const int u = graph_find_named_vertex(a->domain, first, first_cut);
    if (u < 0) graph_refuse_unknown_name("alignment file", path, first, first_cut);
    const int v = graph_find_named_vertex(a->range, second, second_cut);
    if (v < 0) graph_refuse_unknown_name("alignment file", path, second, second_cut);
    check.add(u, v);
  }
  if (!tv_rest_reads(in.get(), path)) {
    tv_error("Error reading alignment file: %s", path);
    tv_quit(1);
  }
  in.reset();
  // n1 distinct nodes of Network 1 were named, so every one of them was.
  alignment_set_image(a, check.image());
  printf("Alignment %s read.\n", path);
  return 0;
}
