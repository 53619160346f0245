/*
 * Aligns two networks from coarse to fine. multilevel_polish first builds a stack of levels for
 * each network from the bottom up, keeping for each step the map from nodes to groups, and then
 * walks the stacks down, polishing one pair of graphs per level. Below the top, each level starts
 * from the alignment above it, spread over the finer nodes by multilevel_project. The two stacks
 * have the same height, and at each level Network 1 must have no more nodes than Network 2, or the
 * projection would run out of free nodes. Coarse levels are polished on thinned graphs built for
 * the purpose; only level 0 touches the caller's alignment.
 */
#include "multilevel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "carrier.h"
#include "utils.h"

namespace {

// Coarsening stops once Network 1 has this few nodes, or when a level
// shrinks it by less than a tenth (nothing left to merge).
constexpr int kCoarsest = 400;
constexpr double kLeastShrink = 0.9;
constexpr int kMostLevels = 12;
constexpr double kCoarsestShare = 0.2;
// Auto picks the multilevel search from this many nodes of Network 1 on.
// (Measured: it reaches the truth of a 20,000-node planted pair where the
// flat polish stays near random, and falls short of it on yeast into mouse.)
constexpr int kWinsFrom = 10000;
// A projected node looks this far for a free node beside its neighbours' images.
constexpr int kVoteNeighbours = 64;

// On level 0 each weight is 1, so this is the node's degree there; higher up it counts the
// original edges leaving the group.
long long strength(const multilevel_network& g, int v) {
  long long s = 0;
  for (int k = g.start[v]; k < g.start[v + 1]; ++k) s += g.weight[static_cast<size_t>(k)];
  return s;
}

// Groups' members, heavier first (by the weight of their edges, then by number).
std::vector<std::vector<int>> members_by_weight(const std::vector<int>& group_of, int groups,
                                                const multilevel_network& fine) {
  // Each entry of group_of must lie in 0..groups-1. Breaking ties by number makes the order total,
  // so the same input gives the same lists whatever the sort does with equals.
  std::vector<std::vector<int>> members(static_cast<size_t>(groups));
  std::vector<long long> s(static_cast<size_t>(fine.n));
  for (int v = 0; v < fine.n; ++v) s[static_cast<size_t>(v)] = strength(fine, v);
  for (int v = 0; v < fine.n; ++v) members[static_cast<size_t>(group_of[v])].push_back(v);
  for (auto& m : members)
    std::sort(m.begin(), m.end(), [&s](int x, int y) {
      return s[static_cast<size_t>(x)] != s[static_cast<size_t>(y)]
                 ? s[static_cast<size_t>(x)] > s[static_cast<size_t>(y)]
                 : x < y;
    });
  return members;
}

}  // namespace

// The weights run beside adj, so they get its length, and inside stays 0 because each group holds
// a single node.
multilevel_network multilevel_from_view(const graph_view& view, int n_vertices) {
  multilevel_network g;
  g.n = n_vertices;
  g.start = view.start;
  g.adj = view.adj;
  g.weight.assign(view.adj.size(), 1);
  g.size.assign(static_cast<size_t>(n_vertices), 1);
  return g;
}

// Works in four steps: pick the centres, attach the other nodes to them, number the groups, then
// sum the fine edges between groups into the coarse adjacency. The result has at least (n + 1) / 2
// groups, and at least floor when the network has that many nodes.
multilevel_network multilevel_coarsen(const multilevel_network& fine, int floor,
                                      std::vector<int>* group_of) {
  const int n = fine.n;
  std::vector<long long> s(static_cast<size_t>(n));
  for (int v = 0; v < n; ++v) s[static_cast<size_t>(v)] = strength(fine, v);
  // Starting from ascending numbers lets the stable sort leave nodes of equal weight in number
  // order, which keeps the result deterministic.
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // Heaviest first: the hubs stay, so that two networks' levels follow
  // their structure rather than their node numbers.
  std::stable_sort(order.begin(), order.end(), [&s](int x, int y) {
    return s[static_cast<size_t>(x)] > s[static_cast<size_t>(y)];
  });
  std::vector<char> kept(static_cast<size_t>(n), 0);
  // Rounded up, so 5 nodes give 3 centres and one node still gives one.
  const int half = (n + 1) / 2;
  for (int i = 0; i < half; ++i) kept[static_cast<size_t>(order[static_cast<size_t>(i)])] = 1;
  // Every other node joins the kept neighbour it shares the most weight
  // with (ties: the heavier, then the lower-numbered); one without a kept
  // neighbour stays a group of its own.
  std::vector<int> centre(static_cast<size_t>(n), -1);
  // Only kept nodes qualify, so a centre never joins another group and no chains form. With 3
  // edges to each of two centres of total weight 10 and 12, the node joins the one of weight 12.
  // Returns -1 when no neighbour is kept.
  auto choose = [&](int v) {
    int best = -1;
    long long best_w = 0;
    for (int k = fine.start[v]; k < fine.start[v + 1]; ++k) {
      const int u = fine.adj[static_cast<size_t>(k)];
      if (!kept[static_cast<size_t>(u)] || u == v) continue;
      const long long w = fine.weight[static_cast<size_t>(k)];
      if (best < 0 || w > best_w ||
          (w == best_w && (s[static_cast<size_t>(u)] > s[static_cast<size_t>(best)] ||
                           (s[static_cast<size_t>(u)] == s[static_cast<size_t>(best)] && u < best)))) {
        best = u;
        best_w = w;
      }
    }
    return best;
  };
  int groups = 0;
  for (int v = 0; v < n; ++v)
    if (kept[static_cast<size_t>(v)]) ++groups;
  for (int i = half; i < n; ++i) {
    const int v = order[static_cast<size_t>(i)];
    centre[static_cast<size_t>(v)] = choose(v);
    if (centre[static_cast<size_t>(v)] < 0) ++groups;
  }
  // Too few groups (Network 2 must have at least as many as Network 1):
  // the heaviest of the joined nodes become groups of their own.
  for (int i = half; i < n && groups < floor; ++i) {
    const int v = order[static_cast<size_t>(i)];
    if (centre[static_cast<size_t>(v)] < 0) continue;
    // Safe to undo alone: this node was not kept, so no other node has it as centre. The heaviest
    // go first because i follows the weight order.
    centre[static_cast<size_t>(v)] = -1;
    ++groups;
  }
  // Groups numbered in the order of their centres.
  group_of->assign(static_cast<size_t>(n), -1);
  // Two passes are needed because a joined node may have a lower number than its centre, whose
  // group must already be known when the second pass reads it. The numbers run from 0 without
  // gaps.
  int next = 0;
  for (int v = 0; v < n; ++v)
    if (centre[static_cast<size_t>(v)] < 0) (*group_of)[static_cast<size_t>(v)] = next++;
  for (int v = 0; v < n; ++v)
    if (centre[static_cast<size_t>(v)] >= 0)
      (*group_of)[static_cast<size_t>(v)] = (*group_of)[static_cast<size_t>(centre[static_cast<size_t>(v)])];
  multilevel_network coarse;
  coarse.n = next;
  coarse.size.assign(static_cast<size_t>(next), 0);
  // Carries over what lower levels already merged, so the count stays in original edges over the
  // whole stack.
  coarse.inside = fine.inside;
  std::vector<std::vector<int>> members(static_cast<size_t>(next));
  for (int v = 0; v < n; ++v) {
    const int g = (*group_of)[static_cast<size_t>(v)];
    // Sizes add up, so at each level they sum to the node count of the original network.
    coarse.size[static_cast<size_t>(g)] += fine.size[static_cast<size_t>(v)];
    members[static_cast<size_t>(g)].push_back(v);
  }
  // Each group's weights gathered in a row of all groups, touched ones listed.
  std::vector<long long> row(static_cast<size_t>(next), 0);
  std::vector<int> touched;
  coarse.start.assign(static_cast<size_t>(next) + 1, 0);
  for (int g = 0; g < next; ++g) {
    touched.clear();
    for (int v : members[static_cast<size_t>(g)])
      for (int k = fine.start[v]; k < fine.start[v + 1]; ++k) {
        const int h = (*group_of)[static_cast<size_t>(fine.adj[static_cast<size_t>(k)])];
        const long long w = fine.weight[static_cast<size_t>(k)];
        if (h == g) {
          // Seen from both ends: counted at the lower one.
          if (v < fine.adj[static_cast<size_t>(k)]) coarse.inside += w;
          continue;
        }
        // Weights are positive, so a zero means h has not been met yet for this group. Two members
        // with edges of weight 1 and 2 into h leave one entry of weight 3, and h finds the same 3
        // from its own side.
        if (row[static_cast<size_t>(h)] == 0) touched.push_back(h);
        row[static_cast<size_t>(h)] += w;
      }
    // Keeps each neighbour list ascending, as the struct promises, whatever order the members met
    // the groups in.
    std::sort(touched.begin(), touched.end());
    for (int h : touched) {
      coarse.adj.push_back(h);
      coarse.weight.push_back(row[static_cast<size_t>(h)]);
      // Clearing only the touched entries leaves the row all zero for the next group without
      // sweeping every group each time.
      row[static_cast<size_t>(h)] = 0;
    }
    coarse.start[static_cast<size_t>(g) + 1] = static_cast<int>(coarse.adj.size());
  }
  return coarse;
}

graph* multilevel_graph(const multilevel_network& level, long long keep) {
  struct pair_weight {
    int a, b;
    long long w;
    double tie;
  };
  std::vector<pair_weight> pairs;
  for (int a = 0; a < level.n; ++a)
    for (int k = level.start[a]; k < level.start[a + 1]; ++k) {
      const int b = level.adj[static_cast<size_t>(k)];
      // Each edge is listed from both ends; taking it from the lower one gives one pair per edge.
      if (a >= b) continue;
      const long long w = level.weight[static_cast<size_t>(k)];
      // The tie value is the density of the link: weight 4 between groups of 2 and 2 nodes gives
      // 1.0, between groups of 4 and 2 only 0.5, so the first is kept before the second.
      pairs.push_back({a, b, w,
                       static_cast<double>(w) / (static_cast<double>(level.size[static_cast<size_t>(a)]) *
                                                 level.size[static_cast<size_t>(b)])});
    }
  if (keep < static_cast<long long>(pairs.size())) {
    const auto cut = pairs.begin() + std::max(0LL, keep);
    // A full sort isn't needed, only the right set in front of the cut. The comparison ends on the
    // pair's numbers, so that set is the same on each run.
    std::nth_element(pairs.begin(), cut, pairs.end(), [](const pair_weight& x, const pair_weight& y) {
      if (x.w != y.w) return x.w > y.w;
      if (x.tie != y.tie) return x.tie > y.tie;
      return x.a != y.a ? x.a < y.a : x.b < y.b;
    });
    pairs.erase(cut, pairs.end());
  }
  std::unique_ptr<graph, void (*)(graph*)> g(graph_malloc(), graph_delete);
  graph_vertex_malloc(g.get(), level.n);
  for (int v = 0; v < level.n; ++v) {
    vertex* x = vertex_malloc(std::to_string(v).c_str(), v);
    g->vertex_by_name[static_cast<size_t>(v)] = x;
    g->vertex_by_number[static_cast<size_t>(v)] = x;
  }
  graph_edge_malloc(g.get(), static_cast<int>(pairs.size()));
  for (size_t e = 0; e < pairs.size(); ++e) g->edges[e] = edge_malloc(pairs[e].a, pairs[e].b);
  graph_sort_vertices(g.get());
  graph_sort_edges(g.get());
  graph_finish(g.get());
  // Ownership passes to the caller, who frees it with graph_delete; until here the unique_ptr
  // frees it if something throws.
  return g.release();
}

std::vector<int> multilevel_project(const std::vector<int>& coarse_image,
                                    const std::vector<int>& group1, const std::vector<int>& group2,
                                    const multilevel_network& fine1,
                                    const multilevel_network& fine2) {
  // coarse_image must be one-to-one, so that no two groups share an image group and the centres
  // land on distinct nodes. n2 must be at least n1, so that a free node remains for each node
  // placed later.
  const int n1 = fine1.n, n2 = fine2.n;
  int groups1 = 0, groups2 = 0;
  for (int g : group1) groups1 = std::max(groups1, g + 1);
  for (int g : group2) groups2 = std::max(groups2, g + 1);
  const auto members1 = members_by_weight(group1, groups1, fine1);
  const auto members2 = members_by_weight(group2, groups2, fine2);
  std::vector<int> image(static_cast<size_t>(n1), -1);
  std::vector<char> used(static_cast<size_t>(n2), 0);
  std::vector<int> homeless;
  for (int c = 0; c < groups1; ++c) {
    const auto& from = members1[static_cast<size_t>(c)];
    const auto& to = members2[static_cast<size_t>(coarse_image[static_cast<size_t>(c)])];
    // The heaviest (the group's centre) to the image's heaviest, the others
    // where their neighbours lead.
    for (size_t i = 0; i < from.size(); ++i) {
      if (i == 0 && !to.empty()) {
        image[static_cast<size_t>(from[i])] = to[i];
        used[static_cast<size_t>(to[i])] = 1;
      } else {
        // Centres of all groups are placed before any of these nodes, so that each of them votes
        // with as many placed neighbours as possible.
        homeless.push_back(from[i]);
      }
    }
  }
  // The nodes without room, heavier first, go where most of their
  // neighbours' images have free neighbours.
  std::vector<long long> s(static_cast<size_t>(n1));
  for (int u : homeless) s[static_cast<size_t>(u)] = strength(fine1, u);
  std::stable_sort(homeless.begin(), homeless.end(), [&s](int x, int y) {
    return s[static_cast<size_t>(x)] > s[static_cast<size_t>(y)];
  });
  std::vector<long long> votes(static_cast<size_t>(n2), 0);
  std::vector<int> touched;
  int any_free = 0;
  for (int u : homeless) {
    touched.clear();
    // The cap applies on both sides, so a node casts at most 64 x 64 = 4096 votes even between two
    // hubs. Lists are ascending, so the lowest-numbered neighbours are the ones looked at.
    const int end1 = std::min(fine1.start[u + 1], fine1.start[u] + kVoteNeighbours);
    for (int k = fine1.start[u]; k < end1; ++k) {
      const int x = image[static_cast<size_t>(fine1.adj[static_cast<size_t>(k)])];
      // This neighbour is still waiting for a place itself; it votes for later nodes once it has
      // one.
      if (x < 0) continue;
      const int end2 = std::min(fine2.start[x + 1], fine2.start[x] + kVoteNeighbours);
      for (int j = fine2.start[x]; j < end2; ++j) {
        const int y = fine2.adj[static_cast<size_t>(j)];
        if (used[static_cast<size_t>(y)]) continue;
        if (votes[static_cast<size_t>(y)] == 0) touched.push_back(y);
        // An edge of weight 2 and one of weight 1 whose images both lie beside y give it 3 votes.
        votes[static_cast<size_t>(y)] += fine1.weight[static_cast<size_t>(k)];
      }
    }
    int best = -1;
    for (int y : touched) {
      if (best < 0 || votes[static_cast<size_t>(y)] > votes[static_cast<size_t>(best)] ||
          (votes[static_cast<size_t>(y)] == votes[static_cast<size_t>(best)] && y < best))
        best = y;
      // Resetting during the scan is sound because the current best keeps its count only if its
      // entry isn't cleared before the next comparison.
      votes[static_cast<size_t>(y)] = 0;
    }
    if (best < 0) {
      while (used[static_cast<size_t>(any_free)]) ++any_free;
      // Nodes are never freed again, so the cursor only moves forward and all these searches
      // together pass over Network 2 once.
      best = any_free;
    }
    image[static_cast<size_t>(u)] = best;
    used[static_cast<size_t>(best)] = 1;
  }
  std::vector<int> perm(image);
  for (int y = 0; y < n2; ++y)
    if (!used[static_cast<size_t>(y)]) perm.push_back(y);
  return perm;
}

const std::vector<std::string>& polish_search_names() {
  static const std::vector<std::string> names = {"auto", "flat", "multilevel"};
  return names;
}

bool multilevel_wins(const graph* network1, const graph* network2, const carrier* context) {
  (void)network2;
  // Coarse levels are polished with the edge measure alone, so node scores would count only at the
  // last level.
  if (context && context->has_node_scores) return false;
  return network1->n_vertices >= kWinsFrom;
}

namespace {

// A level's pair as the polish sees it, with its own alignment.
struct level_pair {
  std::unique_ptr<graph, void (*)(graph*)> g1{nullptr, graph_delete};
  std::unique_ptr<graph, void (*)(graph*)> g2{nullptr, graph_delete};
  std::unique_ptr<alignment, void (*)(alignment*)> a{nullptr, alignment_delete};
};

// As many pairs as keep the network's mean degree at a level of n nodes.
long long pairs_to_keep(const graph_view& view, int n_vertices, int n) {
  if (n_vertices == 0) return 0;
  // 1000 pairs on 500 nodes are a mean degree of 4; a level of 250 nodes keeps 500 pairs, again a
  // mean degree of 4.
  return std::llround(static_cast<double>(view.pairs.size()) * n / n_vertices);
}

}  // namespace

multilevel_result multilevel_polish(alignment* a, const carrier* context,
                                    const polish_options& options) {
  multilevel_result out;
  const graph_view& view1 = graph_view_of(a->domain, "Network 1");
  const graph_view& view2 = graph_view_of(a->range, "Network 2");
  std::vector<multilevel_network> levels1, levels2;
  std::vector<std::vector<int>> groups1, groups2;  // groups[L]: level L's node -> level L+1's group
  levels1.push_back(multilevel_from_view(view1, a->domain->n_vertices));
  levels2.push_back(multilevel_from_view(view2, a->range->n_vertices));
  // The floor of kCoarsest also applies to Network 1's groups, so 420 nodes shrink to 400 at best,
  // which is above 0.9 x 420 = 378, and the step is dropped. At most kMostLevels coarse levels are
  // added.
  while (levels1.back().n > kCoarsest && static_cast<int>(levels1.size()) <= kMostLevels) {
    std::vector<int> g1, g2;
    multilevel_network c1 = multilevel_coarsen(levels1.back(), kCoarsest, &g1);
    if (c1.n > kLeastShrink * levels1.back().n) break;
    // Network 2 is coarsened only once Network 1's step is accepted, so both stacks stay equally
    // high. Passing c1.n as the floor keeps Network 2 from having fewer groups than Network 1.
    multilevel_network c2 = multilevel_coarsen(levels2.back(), c1.n, &g2);
    levels1.push_back(std::move(c1));
    levels2.push_back(std::move(c2));
    groups1.push_back(std::move(g1));
    groups2.push_back(std::move(g2));
  }
  const int top = static_cast<int>(levels1.size()) - 1;
  out.levels = top;
  for (int L = top; L >= 0; --L) {
    out.sizes1.push_back(levels1[static_cast<size_t>(L)].n);
    out.sizes2.push_back(levels2[static_cast<size_t>(L)].n);
  }
  // The coarsest pair starts at random and needs time to cool down to a
  // good alignment; the others share the rest by their sizes (about half
  // of it for the networks themselves).
  std::vector<double> share(static_cast<size_t>(top) + 1);
  double total = 0;
  for (int L = 0; L < top; ++L)
    total += share[static_cast<size_t>(L)] =
        static_cast<double>(levels1[static_cast<size_t>(L)].n + levels2[static_cast<size_t>(L)].n);
  // With two coarse levels and 2000 and 1000 nodes on levels 0 and 1, they get 0.53 and 0.27 of
  // the budget, and the coarsest the remaining 0.2. Without coarse levels the loop is empty and
  // level 0 gets everything.
  for (int L = 0; L < top; ++L) share[static_cast<size_t>(L)] *= (1 - kCoarsestShare) / total;
  share[static_cast<size_t>(top)] = top > 0 ? kCoarsestShare : 1;


  std::unique_ptr<compute_aux_space, void (*)(compute_aux_space*)> space(
      compute_aux_space_malloc(a->domain, a->range), compute_aux_space_delete);
  // The score and the permutation must be taken before the loop, since level 0 overwrites a's
  // permutation and the result is measured against them at the end.
  alignment_compute(a, context, space.get());
  const double given = a->score;
  const std::vector<int> original = a->perm->values;

  carrier coarse_context;
  // Only the edge measure is handed on: node scores belong to the networks' own nodes, not to
  // groups.
  coarse_context.edge_measure = context ? context->edge_measure : 2;
  double done_share = 0;
  level_pair above;
  polish_result total_result;
  long long moves = 0;
  double run_seconds = 0, exchange_seconds = 0;
  for (int L = top; L >= 0; --L) {
    level_pair here;
    alignment* at = a;
    if (L > 0) {
      const multilevel_network& n1 = levels1[static_cast<size_t>(L)];
      const multilevel_network& n2 = levels2[static_cast<size_t>(L)];
      here.g1.reset(multilevel_graph(n1, pairs_to_keep(view1, a->domain->n_vertices, n1.n)));
      here.g2.reset(multilevel_graph(n2, pairs_to_keep(view2, a->range->n_vertices, n2.n)));
      here.a.reset(alignment_calloc(here.g1.get(), here.g2.get()));
      at = here.a.get();
    }
    if (L == top) {
      // With no coarse level nothing is randomized, and the single polish starts from a's own
      // permutation.
      if (L > 0) permutation_randomize(at->perm);
    } else {
      // Only the first entries, one per group of Network 1, are images; the rest of the
      // permutation lists Network 2's unused groups and must not reach the projection.
      at->perm->values = multilevel_project(
          std::vector<int>(above.a->perm->values.begin(),
                           above.a->perm->values.begin() + levels1[static_cast<size_t>(L) + 1].n),
          groups1[static_cast<size_t>(L)], groups2[static_cast<size_t>(L)],
          levels1[static_cast<size_t>(L)], levels2[static_cast<size_t>(L)]);
    }
    // The permutation has just been replaced, so values computed for the old one no longer hold.
    at->computed = 0;
    polish_options level = options;
    const double part = share[static_cast<size_t>(L)];
    level.seconds = options.seconds * part;
    // The share is rounded down but never to 0, because 0 is what stands here for no move budget:
    // 3 moves at a share of 0.2 become 1.
    level.iterations =
        options.iterations > 0 ? std::max(1LL, static_cast<long long>(options.iterations * part)) : 0;
    // Gives each level its own random stream, repeatable from one seed; level 0 uses the caller's
    // seed unchanged.
    level.seed = options.seed + 7919u * static_cast<unsigned>(L);
    level.trust_start = L < top;
    // A coarse alignment has other sizes than a, so saving and resuming are left to level 0.
    if (L > 0) {
      level.save = nullptr;
      level.checkpoint_seconds = 0;
      level.resume = nullptr;
    }
    if (options.progress) {
      const double before = done_share;
      // Rescales a level's clock to the whole run: with 0.2 of the budget done, a share of 0.3,
      // and 12 of the level's 30 seconds gone, it reports 32 of 100 seconds. The fitness passed on
      // is the current level's own, so it can jump between levels.
      level.progress = [&options, before, part](double elapsed, double budget, double best) {
        const double whole = budget / std::max(part, 1e-9);
        options.progress(before * whole + elapsed, whole, best);
      };
    }
    const polish_result r = polish_alignment(at, L > 0 ? &coarse_context : context, level);
    out.fitness_before.push_back(r.fitness_before);
    out.fitness_after.push_back(r.fitness_after);
    moves += r.moves;
    run_seconds += r.run_seconds;
    exchange_seconds += r.exchange_seconds;
    done_share += part;
    if (L == 0) total_result = r;
    // Keeps this level's graphs and alignment alive for the projection in the next turn.
    above = std::move(here);
  }
  total_result.moves = moves;
  total_result.run_seconds = run_seconds;
  total_result.exchange_seconds = exchange_seconds;
  // Level 0's own starting fitness is that of the projected alignment; the caller gets the fitness
  // of the alignment handed in.
  total_result.fitness_before = given;
  if (a->score < given) {
    // The levels ended below the given alignment: keep it.
    a->perm->values = original;
    // Marks the restored permutation for recomputing, so that the score and edge counts read below
    // belong to it and not to the rejected alignment.
    a->computed = 0;
    alignment_compute(a, context, space.get());
    total_result.conserved_edges = a->n_conserved_edges;
    total_result.induced_edges = a->n_induced_edges;
  }
  total_result.fitness_after = a->score;
  out.polish = total_result;
  return out;
}

std::string multilevel_line(const multilevel_result& r) {
  std::string line = "Search: multilevel, " + std::to_string(r.levels) + " coarse level" +
                     (r.levels == 1 ? "" : "s") + "\n";
  char text[160];
  for (size_t k = 0; k < r.sizes1.size(); ++k) {
    // The lists run from the coarsest down, so with three entries the lines read Level 2, Level 1
    // and Level 0, the last being the networks themselves.
    snprintf(text, sizeof text, "Level %zu: %d and %d nodes, fitness %f -> %f\n",
             r.sizes1.size() - 1 - k, r.sizes1[k], r.sizes2[k], r.fitness_before[k],
             r.fitness_after[k]);
    line += text;
  }
  return line;
}
