// Starts of a multiple alignment from pairwise polishes (see multi_start.h).
#include "multi_start.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <numeric>
#include <thread>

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

namespace {

// One polish of a group run side by side: `from` (its networks, and its
// partner to go on from when not empty) from the polish start `start`.
struct side_job {
  multi_pair from;
  std::string start;
  unsigned int seed = 0;
  double weight = 1;           // its share of the threads and of its worker's seconds
  long long iterations = 0;    // moves per replica with a move budget
};

// Polishes `jobs` side by side within `seconds`: at most `options.threads`
// workers, job q on worker q mod workers, the threads split between the
// workers by their jobs' weights (one at least each), a worker's jobs one
// after another with shares of the seconds by weight. The start's progress
// follows worker 0, as the share `scale` after `offset`. Results in the
// jobs' order, whatever the timing: each polish is repeatable by itself.
std::vector<multi_pair> polish_side_by_side(const multi_problem& p,
                                            const std::vector<side_job>& jobs,
                                            const multi_start_options& o, double seconds,
                                            double offset, double scale,
                                            std::chrono::steady_clock::time_point began) {
  const int count = static_cast<int>(jobs.size());
  const int workers = std::max(1, std::min(count, o.threads));
  std::vector<double> load(workers, 0);
  for (int q = 0; q < count; q++) load[q % workers] += jobs[q].weight;
  const double all = std::accumulate(load.begin(), load.end(), 0.0);
  // Threads by weight, rounded down, one at least; the rest to the heaviest.
  std::vector<int> threads(workers, 1);
  int given = 0;
  for (int w = 0; w < workers; w++) {
    threads[w] = std::max(1, static_cast<int>(o.threads * load[w] / all));
    given += threads[w];
  }
  for (int w = 0; given < o.threads; w = (w + 1) % workers, given++) threads[w]++;
  // A stop request leaves the polishes not begun at small = -1.
  std::vector<multi_pair> out(count);
  for (multi_pair& w : out) w.small = -1;
  std::vector<std::exception_ptr> failed(workers);
  auto work = [&](int w) {
    try {
      double done = 0;  // of worker w's seconds
      for (int q = w; q < count && !tv_stop_requested(); q += workers) {
        const double share = jobs[q].weight / load[w];
        polish_options run;
        run.seconds = seconds * share;
        run.iterations = jobs[q].iterations;
        run.threads = threads[w];
        run.seed = jobs[q].seed;
        if (w == 0 && o.progress)
          run.progress = [&, done, share](double elapsed, double budget, double best) {
            const double part =
                offset + scale * (done + share * (budget > 0 ? std::min(1.0, elapsed / budget) : 0.0));
            const double so_far =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            o.progress(so_far, part > 0 ? so_far / part : 0.0, best);
          };
        out[q] = multi_polish_pair_from(p, jobs[q].from, run, jobs[q].start);
        done += share;
      }
    } catch (...) {
      failed[w] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (int w = 1; w < workers; w++) pool.emplace_back(work, w);
  work(0);
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
  return out;
}

}  // namespace

multi_start_result multi_star_start(const multi_problem& p, const multi_start_options& options) {
  const int k = static_cast<int>(p.networks.size());
  const int centre = multi_largest(p);
  multi_start_result r;
  r.slots = multi_random_assignment(p, options.seed);
  r.slots[centre].resize(p.networks[centre]->n_vertices);
  std::iota(r.slots[centre].begin(), r.slots[centre].end(), 0);
  std::vector<side_job> jobs;
  for (int i = 0; i < k; i++) {
    if (i == centre) continue;
    side_job job;
    job.from.small = i, job.from.large = centre;
    job.start = "random";
    job.seed = options.seed + static_cast<unsigned int>(i);
    job.iterations = options.iterations;
    jobs.push_back(job);
  }
  const std::vector<multi_pair> made = polish_side_by_side(
      p, jobs, options, options.seconds, 0, 1, std::chrono::steady_clock::now());
  for (const multi_pair& done : made) {
    if (done.small < 0) continue;
    r.pairs.push_back(done);
    r.slots[done.small] = done.partner;
    r.tree.push_back({centre, done.small, static_cast<int>(r.pairs.size()) - 1});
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
  const auto began = std::chrono::steady_clock::now();
  std::vector<side_job> jobs;
  for (int i = 0, made = 0; i < k; i++)
    for (int j = i + 1; j < k; j++, made++) {
      const bool i_small = p.networks[i]->n_vertices <= p.networks[j]->n_vertices;
      side_job job;
      job.from.small = i_small ? i : j, job.from.large = i_small ? j : i;
      job.seed = options.seed + static_cast<unsigned int>(made);
      job.iterations = share_of(options.iterations, survey, count);
      // Seed and extend finds near copies at once, where a random start
      // takes many times the moves; between species either may win.
      for (const char* start : {"extend", "random"}) {
        job.start = start;
        jobs.push_back(job);
      }
    }
  // All the pairs at once, each on its share of the threads.
  const std::vector<multi_pair> surveyed =
      polish_side_by_side(p, jobs, options, survey * options.seconds, 0, survey, began);
  multi_start_result r;
  for (size_t q = 0; q + 1 < surveyed.size(); q += 2) {
    if (surveyed[q].small < 0) break;
    multi_pair best = surveyed[q];
    if (surveyed[q + 1].small >= 0 && surveyed[q + 1].fitness > best.fitness)
      best = surveyed[q + 1];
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
  // Side by side, on threads in proportion to those edges.
  const double rest = 1 - survey;
  std::vector<side_job> again;
  double all = 0;
  for (int q : deepen) all += static_cast<double>(p.networks[r.pairs[q].small]->view.pairs.size() + 1);
  for (size_t e = 0; e < deepen.size(); e++) {
    const multi_pair& w = r.pairs[deepen[e]];
    side_job job;
    job.from.small = w.small, job.from.large = w.large;
    job.start = w.start;
    job.seed = options.seed + static_cast<unsigned int>(count) + static_cast<unsigned int>(e);
    job.weight = static_cast<double>(p.networks[w.small]->view.pairs.size() + 1);
    job.iterations = share_of(options.iterations, rest * job.weight / all, 1);
    again.push_back(job);
  }
  if (!again.empty() && !tv_stop_requested()) {
    const std::vector<multi_pair> deeper =
        polish_side_by_side(p, again, options, rest * options.seconds, survey, rest, began);
    for (size_t e = 0; e < deepen.size(); e++) {
      if (deeper[e].small < 0) continue;
      multi_pair& w = r.pairs[deepen[e]];
      if (deeper[e].fitness > w.fitness) w = deeper[e];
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
