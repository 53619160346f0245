// Starts of a multiple alignment from pairwise polishes (see multi_start.h).
#include "multi_start.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>

#include "carrier.h"
#include "graph.h"
#include "measure.h"
#include "polish.h"
#include "utils.h"

const std::vector<std::string>& multi_start_names() {
  static const std::vector<std::string> names = {"tree", "star", "random"};
  return names;
}

multi_start_plan multi_start_budget(const multi_problem& p, const std::string& name,
                                    double seconds, long long iterations) {
  multi_start_plan plan;
  plan.polishes = name != "random" && p.networks.size() > 2;
  plan.search_seconds = seconds;
  plan.search_iterations = iterations;
  if (plan.polishes) {
    plan.start_seconds = plan.search_seconds = seconds / 2;
    plan.start_iterations = plan.search_iterations =
        iterations > 0 ? std::max(1LL, iterations / 2) : 0;
  }
  return plan;
}

multi_start_result multi_start_make(const multi_problem& p, const std::string& name,
                                    const multi_start_options& options) {
  if (p.networks.size() > 2 && name == "tree") return multi_tree_start(p, options);
  if (p.networks.size() > 2 && name == "star") return multi_star_start(p, options);
  multi_start_result r;
  r.slots = multi_random_assignment(p, options.seed);
  return r;
}

multi_pair multi_polish_pair(const multi_problem& p, int small, int large,
                             const polish_options& options, const std::string& start) {
  multi_pair from;
  from.small = small, from.large = large;
  return multi_polish_pair_from(p, from, options, start);
}

multi_pair multi_polish_pair_from(const multi_problem& p, const multi_pair& from,
                                  const polish_options& options, const std::string& start) {
  // An alignment reads its networks only; it keeps them non-const for the
  // genetic search, which shares the type.
  graph* g1 = const_cast<graph*>(p.networks[from.small]);
  graph* g2 = const_cast<graph*>(p.networks[from.large]);
  std::unique_ptr<carrier, void (*)(carrier*)> context(
      carrier_create(g1, g2, p.measure, 1.0f, nullptr), carrier_delete);
  std::unique_ptr<alignment, void (*)(alignment*)> pair(alignment_calloc(g1, g2),
                                                        alignment_delete);
  tv_srand(options.seed);
  polish_options run = options;
  if (from.partner.empty()) {
    run.trust_start = polish_start_make(pair.get(), start);
  } else {
    // Going on from a polished alignment: it starts cold, as a seed and
    // extend start does, instead of being melted by a calibration that
    // reads it as a random start.
    std::vector<int>& values = pair->perm->values;
    values = from.partner;
    std::vector<unsigned char> used(g2->n_vertices, 0);
    for (int y : from.partner) used[y] = 1;
    for (int y = 0; y < g2->n_vertices; y++)
      if (!used[y]) values.push_back(y);
    pair->perm->degree = g2->n_vertices;
    pair->computed = 0;
    run.trust_start = true;
  }
  const polish_result result = polish_alignment(pair.get(), context.get(), run);
  multi_pair out;
  out.small = from.small, out.large = from.large;
  out.partner.assign(pair->perm->values.begin(), pair->perm->values.begin() + g1->n_vertices);
  out.fitness = result.fitness_after;
  out.s3 = alignment_stats(pair.get()).s3;
  out.again = !from.partner.empty();
  out.start = from.partner.empty() ? start : from.start;
  return out;
}

namespace {

// The options of polish `index` of `count`, each with the same budget; its
// progress reported as the start's, this group of polishes making the share
// `scale` of the start after the share `offset` already done.
class start_polishes {
 public:
  start_polishes(const multi_start_options& o, int count, double seconds, long long iterations,
                 double offset = 0, double scale = 1,
                 std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now())
      : o_(o), count_(count), offset_(offset), scale_(scale), began_(began) {
    base_.seconds = seconds;
    base_.iterations = iterations;
    base_.threads = o.threads;
  }
  polish_options at(int index, unsigned int seed) const {
    polish_options run = base_;
    run.seed = seed;
    if (o_.progress)
      run.progress = [this, index](double elapsed, double budget, double best) {
        const double done =
            offset_ +
            scale_ * (index + (budget > 0 ? std::min(1.0, elapsed / budget) : 0.0)) / count_;
        const double so_far =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
        o_.progress(so_far, done > 0 ? so_far / done : 0.0, best);
      };
    return run;
  }
  std::chrono::steady_clock::time_point began() const { return began_; }

 private:
  const multi_start_options& o_;
  int count_;
  double offset_, scale_;
  std::chrono::steady_clock::time_point began_;
  polish_options base_;
};

// The index in `pairs` of the first polish of networks a and b, either way
// round; -1 when there is none.
int pair_of(const std::vector<multi_pair>& pairs, int a, int b) {
  for (size_t q = 0; q < pairs.size(); q++)
    if ((pairs[q].small == a && pairs[q].large == b) || (pairs[q].small == b && pairs[q].large == a))
      return static_cast<int>(q);
  return -1;
}

// Moves per replica for each of `count` polishes sharing `share` of a move
// budget (none without one): at least one.
long long share_of(long long iterations, double share, int count) {
  if (iterations <= 0) return 0;
  return std::max(1LL, static_cast<long long>(share * static_cast<double>(iterations)) / count);
}

}  // namespace

multi_start_result multi_star_start(const multi_problem& p, const multi_start_options& options) {
  const int k = static_cast<int>(p.networks.size());
  const int centre = multi_largest(p);
  const start_polishes polishes(options, k - 1, options.seconds / (k - 1), options.iterations);
  multi_start_result r;
  r.slots = multi_random_assignment(p, options.seed);
  r.slots[centre].resize(p.networks[centre]->n_vertices);
  std::iota(r.slots[centre].begin(), r.slots[centre].end(), 0);
  for (int i = 0; i < k && !tv_stop_requested(); i++) {
    if (i == centre) continue;
    const polish_options run =
        polishes.at(static_cast<int>(r.pairs.size()), options.seed + static_cast<unsigned int>(i));
    r.pairs.push_back(multi_polish_pair(p, i, centre, run, "random"));
    const multi_pair& done = r.pairs.back();
    r.slots[i] = done.partner;
    r.tree.push_back({centre, i, static_cast<int>(r.pairs.size()) - 1});
    if (options.polished) options.polished(done);
  }
  return r;
}

multi_start_result multi_tree_start(const multi_problem& p, const multi_start_options& options) {
  const int k = static_cast<int>(p.networks.size());
  // A survey of every pair, two polishes each (one from each start), picks
  // the tree; the rest of the budget then goes on polishing the pairs the
  // clusters are composed of.
  const int count = k * (k - 1);
  const double survey = kMultiTreeSurveyShare;
  const start_polishes polishes(options, count, survey * options.seconds / count,
                                share_of(options.iterations, survey, count), 0, survey);
  multi_start_result r;
  for (int i = 0, made = 0; i < k; i++)
    for (int j = i + 1; j < k && !tv_stop_requested(); j++, made++) {
      const bool i_small = p.networks[i]->n_vertices <= p.networks[j]->n_vertices;
      const int small = i_small ? i : j, large = i_small ? j : i;
      const unsigned int seed = options.seed + static_cast<unsigned int>(made);
      // Seed and extend finds near copies at once, where a random start
      // takes many times the moves; between species either may win.
      multi_pair best = multi_polish_pair(p, small, large, polishes.at(2 * made, seed), "extend");
      if (!tv_stop_requested()) {
        multi_pair other =
            multi_polish_pair(p, small, large, polishes.at(2 * made + 1, seed), "random");
        if (other.fitness > best.fitness) best = std::move(other);
      }
      r.pairs.push_back(std::move(best));
      if (options.polished) options.polished(r.pairs.back());
    }
  const int root = multi_largest(p);
  r.tree = multi_spanning_tree(k, root, r.pairs);
  // The pairs the clusters are composed of: the tree's, and the own pair
  // with the root of a child with more nodes than its parent, which places
  // the nodes the parent has no partner for.
  std::vector<int> deepen;
  for (const multi_tree_edge& e : r.tree) {
    deepen.push_back(e.pair);
    const int own = pair_of(r.pairs, e.child, root);
    if (e.parent != root && own >= 0 &&
        p.networks[e.child]->n_vertices > p.networks[e.parent]->n_vertices)
      deepen.push_back(own);
  }
  std::sort(deepen.begin(), deepen.end());
  deepen.erase(std::unique(deepen.begin(), deepen.end()), deepen.end());
  // A slow anneal finds far more than a quick one continued cold, so each
  // pair starts over with a longer share. A polish moves its smaller
  // network's nodes to conserve its edges: the moves a pair needs, and its
  // share, scale with those edges (a small network onto a large one is
  // done in moments).
  const int count2 = static_cast<int>(deepen.size());
  if (count2 > 0) {
    const double rest = 1 - survey;
    std::vector<double> weight;
    weight.reserve(deepen.size());
    for (int q : deepen)
      weight.push_back(static_cast<double>(p.networks[r.pairs[q].small]->view.pairs.size() + 1));
    const double all = std::accumulate(weight.begin(), weight.end(), 0.0);
    double done = survey;
    for (int e = 0; e < count2 && !tv_stop_requested(); e++) {
      const double share = rest * weight[e] / all;
      const start_polishes deeper(options, 1, share * options.seconds,
                                  share_of(options.iterations, share, 1), done, share,
                                  polishes.began());
      done += share;
      multi_pair& w = r.pairs[deepen[e]];
      const unsigned int seed = options.seed + static_cast<unsigned int>(count + e);
      multi_pair again = multi_polish_pair(p, w.small, w.large, deeper.at(0, seed), w.start);
      if (again.fitness > w.fitness) w = std::move(again);
      w.again = true;
      if (options.polished) options.polished(w);
    }
  }
  r.slots = multi_compose_tree(p, root, r.pairs, r.tree, multi_random_assignment(p, options.seed),
                               &r.on_root_pair);
  return r;
}

std::vector<multi_tree_edge> multi_spanning_tree(int k, int root,
                                                 const std::vector<multi_pair>& pairs) {
  std::vector<int> order(pairs.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&pairs](int a, int b) { return pairs[a].s3 > pairs[b].s3; });
  std::vector<int> group(k);
  std::iota(group.begin(), group.end(), 0);
  auto find = [&group](int x) {
    while (group[x] != x) x = group[x] = group[group[x]];
    return x;
  };
  // neighbours[i]: (network, pair) of the kept pairs touching network i.
  std::vector<std::vector<std::pair<int, int>>> neighbours(k);
  for (int e : order) {
    const int a = find(pairs[e].small), b = find(pairs[e].large);
    if (a == b) continue;
    group[a] = b;
    neighbours[pairs[e].small].push_back({pairs[e].large, e});
    neighbours[pairs[e].large].push_back({pairs[e].small, e});
  }
  std::vector<multi_tree_edge> tree;
  std::vector<bool> reached(k, false);
  reached[root] = true;
  std::vector<int> queue{root};
  for (size_t q = 0; q < queue.size(); q++) {
    const int parent = queue[q];
    std::sort(neighbours[parent].begin(), neighbours[parent].end());
    for (const auto& [child, e] : neighbours[parent]) {
      if (reached[child]) continue;
      reached[child] = true;
      tree.push_back({parent, child, e});
      queue.push_back(child);
    }
  }
  return tree;
}

namespace {

// The slot each node of network c would take from its own pair with the
// root (the root's node v sits on slot v); -1 where there is none.
std::vector<int> slots_by_root(const multi_problem& p, int root, int c,
                               const std::vector<multi_pair>& pairs) {
  std::vector<int> slot(p.networks[c]->n_vertices, -1);
  const int q = pair_of(pairs, c, root);
  if (q < 0) return slot;
  const multi_pair& w = pairs[q];
  if (w.small == c)
    for (size_t u = 0; u < w.partner.size(); u++) slot[u] = w.partner[u];
  else
    for (size_t v = 0; v < w.partner.size(); v++) slot[w.partner[v]] = static_cast<int>(v);
  return slot;
}

// The edges of network i joined in network j too, i on slots si and j on
// slots sj: O(i's edges x log j's edges).
long long joined_on_slots(const multi_problem& p, int i, const std::vector<int>& si, int j,
                          const std::vector<int>& sj) {
  std::vector<int> at(p.slots, -1);
  for (size_t v = 0; v < sj.size(); v++) at[sj[v]] = static_cast<int>(v);
  const std::vector<uint64_t>& theirs = p.networks[j]->view.pairs;
  long long n = 0;
  for (uint64_t e : p.networks[i]->view.pairs) {
    const int x = at[si[static_cast<int>(e >> 32)]], y = at[si[static_cast<int>(e & 0xffffffffu)]];
    if (x < 0 || y < 0) continue;
    const uint64_t key =
        (static_cast<uint64_t>(std::min(x, y)) << 32) | static_cast<uint64_t>(std::max(x, y));
    n += std::binary_search(theirs.begin(), theirs.end(), key);
  }
  return n;
}

}  // namespace

multi_assignment multi_compose_tree(const multi_problem& p, int root,
                                    const std::vector<multi_pair>& pairs,
                                    const std::vector<multi_tree_edge>& tree,
                                    multi_assignment start, std::vector<int>* on_root_pair) {
  multi_assignment a = std::move(start);
  a[root].resize(p.networks[root]->n_vertices);
  std::iota(a[root].begin(), a[root].end(), 0);
  std::vector<int> placed{root};
  for (const multi_tree_edge& e : tree) {
    const multi_pair& w = pairs[e.pair];
    const std::vector<int>& from = a[e.parent];
    std::vector<int>& to = a[e.child];
    to.assign(p.networks[e.child]->n_vertices, -1);
    if (w.small == e.child) {
      for (size_t u = 0; u < w.partner.size(); u++) to[u] = from[w.partner[u]];
      placed.push_back(e.child);
      continue;
    }
    std::vector<bool> taken(p.slots, false);
    for (size_t u = 0; u < w.partner.size(); u++) {
      to[w.partner[u]] = from[u];
      taken[from[u]] = true;
    }
    const std::vector<int> preferred = slots_by_root(p, root, e.child, pairs);
    for (size_t v = 0; v < to.size(); v++)
      if (to[v] < 0 && preferred[v] >= 0 && !taken[preferred[v]]) {
        to[v] = preferred[v];
        taken[to[v]] = true;
      }
    int free = 0;
    for (int& slot : to) {
      if (slot >= 0) continue;
      while (taken[free]) free++;
      slot = free;
      taken[free] = true;
    }
    // A small parent pins only its partners, which may tear up the child's
    // own alignment with the root: a large, hard pair, where the parent's is
    // small and quickly mended by the search. The child then takes its root
    // pair's slots when those join more edges with the networks placed.
    if (e.parent != root && std::find(preferred.begin(), preferred.end(), -1) == preferred.end()) {
      long long composed = 0, own = 0;
      for (int m : placed) {
        composed += joined_on_slots(p, e.child, to, m, a[m]);
        own += joined_on_slots(p, e.child, preferred, m, a[m]);
      }
      if (own > composed) {
        to = preferred;
        if (on_root_pair) on_root_pair->push_back(e.child);
      }
    }
    placed.push_back(e.child);
  }
  multi_check(p, a);
  return a;
}
