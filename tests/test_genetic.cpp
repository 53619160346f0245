/*
 * Exercises the population code of the genetic search from allocation, random filling and reading
 * from files through statistics output, ranking and parent drawing to whole generation steps. A
 * population keeps its ranked members in the first `size` positions and its child slots behind
 * them; a step fills the slots, brings them into the ranking in place of the members that are not
 * elite, and sorts again. Many checks seed the shared tv_rand generator, run the code, then seed
 * it again and repeat the draws by hand, so the number and order of draws is part of the tested
 * behaviour. Changing how often a routine draws therefore breaks tests even when its results stay
 * plausible.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

using population_ptr = test_ptr<population>;

namespace {

// Takes just the first `domain->n_vertices` entries. The permutation covers all nodes of Network
// 2, and its tail holds nodes that nothing is mapped to, so two members that differ only in the
// tail compare equal here.
std::vector<int> image_of(const alignment* a) {
  return std::vector<int>(a->perm->values.begin(), a->perm->values.begin() + a->domain->n_vertices);
}

// Sorting a copy puts value i at index i exactly when each of 0..n-1 occurs once. Duplicates fail
// as well as values out of range: {2, 0, 2} sorts to {0, 2, 2}, and index 1 holds 2.
bool is_permutation_of_degree(const permutation* p, int n) {
  std::vector<int> v = p->values;
  std::sort(v.begin(), v.end());
  for (int i = 0; i < n; ++i)
    if (v[i] != i) return false;
  return static_cast<int>(v.size()) == n && p->degree == n;
}

// Looks at the ranked positions only; child slots may be unscored. Equal neighbours pass, while a
// NaN score next to another member fails, because every comparison with NaN is false.
void expect_ranked(const population* pop) {
  for (int i = 0; i < pop->size; ++i) {
    EXPECT_TRUE(pop->members[i]->computed) << i;
    if (i > 0) {
      EXPECT_GE(pop->members[i - 1]->score, pop->members[i]->score) << i;
    }
  }
}

// Writes an alignment file for `image` (node i of Network 1 -> image[i]).
std::string write_alignment(const small_pair& net, const std::string& path,
                            const std::vector<int>& image) {
  std::string text;
  for (size_t i = 0; i < image.size(); ++i)
    text += std::string(graph_find_vertex_name(net.g1.get(), static_cast<int>(i))) + " " +
            graph_find_vertex_name(net.g2.get(), image[i]) + "\n";
  FILE* f = fopen(path.c_str(), "w");
  fputs(text.c_str(), f);
  fclose(f);
  return path;
}

// The next value of a generator seeded with `seed` after `skipped` draws.
int draw_after(unsigned seed, int skipped) {
  // This reseeds the shared generator. A caller that wants to compare against its own next draw
  // must take that draw into a variable first, since argument evaluation inside one expression
  // could reseed too early.
  tv_srand(seed);
  for (int i = 0; i < skipped; ++i) tv_rand();
  return tv_rand();
}

// ------------------------------------------------------------ population

TEST(PopulationMalloc, SizesAndInitialState) {
  small_pair net;
  struct size_case {
    int size, elite, threads, members;
  };
  // The member count is size plus one slot for each child, size - elite of them: 4 + 3 = 7 for the
  // first case, and 4 + 0 = 4 when the whole population is elite.
  for (const size_case c : {size_case{4, 1, 1, 7}, size_case{4, 4, 2, 4}, size_case{5, 0, 3, 10},
                            size_case{1, 0, 1, 2}}) {
    population_ptr pop(population_malloc(c.size, c.elite, net.g1.get(), net.g2.get(), c.threads));
    // Packs both numbers into one label for failure messages: size 4 with elite 1 shows as 401.
    SCOPED_TRACE(c.size * 100 + c.elite);
    ASSERT_EQ(static_cast<int>(pop->members.size()), c.members);
    EXPECT_EQ(pop->size, c.size);
    EXPECT_EQ(pop->n_elite, c.elite);
    EXPECT_EQ(pop->n_children, c.size - c.elite);
    ASSERT_EQ(static_cast<int>(pop->tensor_spaces.size()), c.threads);
    ASSERT_EQ(static_cast<int>(pop->compute_spaces.size()), c.threads);
    for (int t = 0; t < c.threads; ++t) {
      EXPECT_NE(pop->tensor_spaces[t], nullptr);
      EXPECT_NE(pop->compute_spaces[t], nullptr);
    }
    for (const alignment* a : pop->members) {
      // A fresh member is the identity permutation with the computed flag clear and a score of -1.
      // The flag is what makes a later population_sort score it.
      EXPECT_EQ(a->computed, 0);
      EXPECT_EQ(a->score, -1.0f);
      for (int i = 0; i < net.g2->n_vertices; ++i) ASSERT_EQ(a->perm->values[i], i);
    }
  }
}

TEST(PopulationRandom, RanksShuffledMembersAndLeavesChildSlots) {
  small_pair net;
  tv_srand(3);
  population_ptr pop(population_random(net.context.get(), 6, 2, net.g1.get(), net.g2.get(), 2));
  expect_ranked(pop.get());
  // Position 6 is the first child slot and still holds the identity, as the loop below confirms.
  // Counting ranked members equal to it and requiring fewer than 6 shows that shuffling took
  // place, without demanding that no shuffle gives the identity.
  int identities = 0;
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(is_permutation_of_degree(pop->members[i]->perm, net.g2->n_vertices));
    identities += pop->members[i]->perm->values == pop->members[6]->perm->values;
  }
  EXPECT_LT(identities, 6);
  for (int c = 6; c < 10; ++c) {
    EXPECT_EQ(pop->members[c]->computed, 0);
    for (int i = 0; i < net.g2->n_vertices; ++i) ASSERT_EQ(pop->members[c]->perm->values[i], i);
  }
}

// Both images have twelve entries, one for each node of Network 1. `first` sends node i to i and
// `second` sends it to 14 - i, so the two cannot be confused with each other once the members have
// been ranked into an unknown order.
struct population_read_test : ::testing::Test {
  small_pair net;
  std::vector<int> first{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<int> second{14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3};
  // Equal images collapse in the set, so its size counts distinct members. The set also hides the
  // order, which depends on the scores.
  std::set<std::vector<int>> images(const population* pop) {
    std::set<std::vector<int>> s;
    for (int i = 0; i < pop->size; ++i) s.insert(image_of(pop->members[i]));
    return s;
  }
};

TEST_F(population_read_test, ListedFilesThenRandomMembersRelativeToTheList) {
  // The alignment files sit next to the list in folder D, not in the working directory, so they
  // are found only if the names are joined to the list's own folder.
  std::filesystem::create_directory(net.dir.file("D"));
  write_alignment(net, net.dir.file("D/one.aln"), first);
  write_alignment(net, net.dir.file("D/two.aln"), second);
  // Names surrounded by spaces and tabs read the same files.
  std::string list = net.dir.write("D/list.txt", "one.aln\n \t two.aln\t \n");
  tv_srand(5);
  testing::internal::CaptureStdout();
  population_ptr pop(population_read(net.context.get(), 5, 2, net.g1.get(), net.g2.get(),
                                     list.c_str(), 1));
  std::string out = testing::internal::GetCapturedStdout();
  // The whole output is compared, so the message must carry the name stripped of its surrounding
  // blanks, and the randomly filled members must print nothing.
  EXPECT_EQ(out, "Reading alignments from: " + list + "\nAlignment " + net.dir.file("D") +
                     "/one.aln read.\nAlignment " + net.dir.file("D") + "/two.aln read.\n");
  expect_ranked(pop.get());
  std::set<std::vector<int>> got = images(pop.get());
  EXPECT_TRUE(got.count(first));
  EXPECT_TRUE(got.count(second));
  EXPECT_EQ(got.size(), 5u);  // three random members besides
}

TEST_F(population_read_test, ExtraLinesAreNeverOpened) {
  write_alignment(net, net.dir.file("one.aln"), first);
  write_alignment(net, net.dir.file("two.aln"), second);
  std::string list = net.dir.write("list.txt", "one.aln\ntwo.aln\nmissing.aln\n");
  // The population holds two members, so reading must stop after two names. Opening the third
  // would raise the error that the Refusals test expects for an absent alignment file; an empty
  // string from error_of means that nothing was raised.
  std::string error = error_of([&] {
    population_ptr pop(population_read(net.context.get(), 2, 1, net.g1.get(), net.g2.get(),
                                       list.c_str(), 1));
    EXPECT_EQ(images(pop.get()), (std::set<std::vector<int>>{first, second}));
  });
  EXPECT_EQ(error, "");
}

TEST_F(population_read_test, ListWithoutDirectoryPartReadsFromTheCurrentDirectory) {
  write_alignment(net, net.dir.file("one.aln"), first);
  net.dir.write("list.txt", "one.aln\n");
  char saved[4096];
  // The working directory belongs to the whole process. It is saved here and restored before the
  // result is checked, so a failed expectation cannot leave later tests running in the temporary
  // folder.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(net.dir.path.c_str()), 0);
  testing::internal::CaptureStdout();
  population_ptr pop(
      population_read(net.context.get(), 1, 1, net.g1.get(), net.g2.get(), "list.txt", 1));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(chdir(saved), 0);
  // With no folder in the list's name, the joined path starts with "./" rather than with a bare
  // slash, which would point at the root.
  EXPECT_NE(out.find("Alignment ./one.aln read."), std::string::npos) << out;
  EXPECT_EQ(image_of(pop->members[0]), first);
}

TEST_F(population_read_test, LongJoinedPathsAreReadWhole) {
  // A relative name of more than 1100 characters, through nested folders.
  std::string relative;
  // Six folder names of 200 characters plus a slash each give 1206 characters, and the file name
  // brings the total to 1214. Each single name stays below the usual limit of 255. The folders are
  // made one level at a time because create_directory needs the parent to exist.
  for (int depth = 0; depth < 6; ++depth) {
    relative += std::string(200, static_cast<char>('a' + depth)) + "/";
    std::filesystem::create_directory(net.dir.file(relative));
  }
  relative += "deep.aln";
  write_alignment(net, net.dir.file(relative), second);
  std::string list = net.dir.write("list.txt", relative + "\n");
  population_ptr pop(
      population_read(net.context.get(), 1, 0, net.g1.get(), net.g2.get(), list.c_str(), 1));
  EXPECT_EQ(image_of(pop->members[0]), second);
}

TEST_F(population_read_test, Refusals) {
  // Two separate failures are told apart by their messages: first the list itself is absent, then
  // the list opens but a file named in it does not. The second message shows the joined path, not
  // the bare name from the list.
  EXPECT_EQ(error_of([&] {
              population_read(net.context.get(), 2, 1, net.g1.get(), net.g2.get(),
                              net.dir.file("none.txt").c_str(), 1);
            }),
            "Error reading population file: " + net.dir.file("none.txt"));
  std::string list = net.dir.write("list.txt", "gone.aln\n");
  EXPECT_EQ(error_of([&] {
              population_read(net.context.get(), 2, 1, net.g1.get(), net.g2.get(), list.c_str(),
                              1);
            }),
            "Couldn't open alignment file: " + net.dir.path + "/gone.aln");
}

// ------------------------------------------------------------ statistics

struct stats_test : ::testing::Test {
  small_pair net{3, 4, false};  // rings: a 3-cycle into a 4-cycle
  population_ptr pop;
  // Only position 0 is scored and no ranking is run, so it keeps the identity permutation from
  // population_malloc and its edge counts can be worked out by hand.
  void SetUp() override {
    pop.reset(population_malloc(2, 1, net.g1.get(), net.g2.get(), 1));
    alignment_compute(pop->members[0], net.context.get(), pop->compute_spaces[0]);
  }
  // Builds the expected text from the member's current counts. The 3.0 is the number of edges of
  // the 3-cycle; the other two denominators must not be zero, so this helper does not serve the
  // test that clears them.
  std::string record(const char* label) {
    const alignment* a = pop->members[0];
    char text[512];
    snprintf(text, sizeof text,
             "generation %s\nscore %f\nnode_score 0.000000\nEC_score %f\nICS_score %f\nS3_score "
             "%f\nnode_correctness 0.000000\n\n",
             label, a->score, a->n_conserved_edges / 3.0,
             static_cast<double>(a->n_conserved_edges) / a->n_induced_edges,
             static_cast<double>(a->n_conserved_edges) / a->n_composite_edges);
    return text;
  }
};

TEST_F(stats_test, ModesAndLabels) {
  // The identity maps the 3-cycle onto a path of the 4-cycle: 2 of 3 edges
  // conserved, 2 induced, 3 composite.
  ASSERT_EQ(pop->members[0]->n_conserved_edges, 2);
  // Pins the helper to literal text before it is used as the expectation below: 2 / 3 conserved
  // for EC, 2 / 2 for ICS and 2 / 3 for S3.
  ASSERT_EQ(record("0"),
            "generation 0\nscore 0.666667\nnode_score 0.000000\nEC_score 0.666667\nICS_score "
            "1.000000\nS3_score 0.666667\nnode_correctness 0.000000\n\n");
  std::string path = net.dir.write("stats.txt", "old content\n");
  struct step {
    int generation;
    std::string expected_file;
  };
  // Generation 0 starts the file anew, which is why "old content" disappears. Other generations
  // append, even when the number goes down from 250 to 7, and -1 replaces everything with one
  // record labelled "final". The closing 0 shows that a new run replaces that record too.
  const step steps[] = {{0, record("0")},
                        {250, record("0") + record("250")},
                        {7, record("0") + record("250") + record("7")},
                        {-1, record("final")},
                        {0, record("0")}};
  for (const step& s : steps) {
    testing::internal::CaptureStdout();
    population_save_best_stats(s.generation, pop.get(), path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    // The console gets just the current record in each mode, whatever the file has accumulated.
    EXPECT_EQ(out, record(s.generation == -1 ? "final" : std::to_string(s.generation).c_str()));
    EXPECT_EQ(read_file(path), s.expected_file) << s.generation;
  }
  // Whole-file writes leave no temporary files behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(net.dir.path)) entries += !e.is_directory();
  EXPECT_EQ(entries, 3);  // the two networks and stats.txt
}

TEST_F(stats_test, ZeroDenominatorsPrintZero) {
  alignment* a = pop->members[0];
  // The counts are cleared after scoring, so the ICS and S3 ratios become 0 / 0. Plain division
  // would print a NaN there; the record must show 0.000000 instead.
  a->n_conserved_edges = 0;
  a->n_induced_edges = 0;
  a->n_composite_edges = 0;
  testing::internal::CaptureStdout();
  population_save_best_stats(-1, pop.get(), net.dir.file("s.txt").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ICS_score 0.000000\nS3_score 0.000000\n"), std::string::npos) << out;
}

TEST_F(stats_test, UnopenableFileAbandonsWithoutFlags) {
  // One generation for each way of writing: start the file, append to it, and replace it at the
  // end. All three must report the same error when the folder does not exist.
  for (int generation : {0, 5, -1}) {
    std::string path = net.dir.file("missing/stats.txt");
    testing::internal::CaptureStdout();
    std::string error = error_of([&] { population_save_best_stats(generation, pop.get(), path.c_str()); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "population_save_best_stats: Couldn't open file: " + path);
    // The record is printed first, then the console line.
    EXPECT_EQ(out.rfind("population_save_best_stats: Couldn't open file: " + path + "\n"),
              out.size() - error.size() - 1);
    EXPECT_EQ(out.find("generation "), 0u);
  }
}

TEST_F(stats_test, SaveBestWritesPositionZero) {
  std::string path = net.dir.file("best.aln");
  population_save_best(pop.get(), path.c_str());
  std::string expected;
  // Three lines are expected although the permutation has four entries: the file lists the nodes
  // of Network 1 only, and the identity pairs node i with node i.
  for (int i = 0; i < 3; ++i)
    expected += std::string(graph_find_vertex_name(net.g1.get(), i)) + " " +
                graph_find_vertex_name(net.g2.get(), i) + "\n";
  EXPECT_EQ(read_file(path), expected);
}

// ------------------------------------------------------------ ranking

struct ranking : ::testing::Test {
  // `records` owns the alignments and keeps their creation order, while `members` holds the bare
  // pointers that the sorts rearrange. Calling make again destroys the old records, so pointers
  // saved from an earlier case must be fetched anew.
  std::vector<std::unique_ptr<alignment>> records;
  std::vector<alignment*> members;
  void make(const std::vector<float>& scores) {
    records.clear();
    members.clear();
    for (float s : scores) {
      records.push_back(std::make_unique<alignment>());
      records.back()->score = s;
      members.push_back(records.back().get());
    }
  }
  std::vector<float> scores() const {
    std::vector<float> s;
    for (const alignment* a : members) s.push_back(a->score);
    return s;
  }
};

TEST_F(ranking, SmallCases) {
  make({0.2f, 0.9f, 0.5f});
  quick_locally_insertion(members.data(), nullptr, 3);
  EXPECT_EQ(scores(), (std::vector<float>{0.9f, 0.5f, 0.2f}));

  // Two members of equal score exchange places; a strictly better first stays.
  make({0.5f, 0.5f});
  alignment* first = members[0];
  quick_locally_insertion(members.data(), nullptr, 2);
  EXPECT_EQ(members[1], first);
  make({0.7f, 0.5f});
  first = members[0];
  quick_locally_insertion(members.data(), nullptr, 2);
  EXPECT_EQ(members[0], first);

  // The insertion sort moves a member past every predecessor of equal score.
  make({0.5f, 0.5f, 0.5f});
  alignment* last = members[2];
  insertion_sort(members.data(), nullptr, 0, 3);
  EXPECT_EQ(members[0], last);
}

TEST_F(ranking, SortsEveryLengthWithTiesIntoDescendingOrder) {
  // A separate generator makes the scores, so they stay the same whatever the sort draws from
  // tv_rand. Unsigned overflow wraps by definition, which the recurrence relies on.
  unsigned state = 99;
  // The lengths cluster around ten, where the sort changes from insertion alone to partitioning
  // first, and include the empty array.
  for (int n : {0, 1, 2, 3, 9, 10, 11, 12, 13, 25, 64, 257, 1000}) {
    // Two distinct values give long runs of ties (scores 0 and 0.5), while 1000 values give few.
    for (int distinct : {2, 5, 1000}) {
      std::vector<float> s;
      for (int i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        // The shift drops the low bits, which repeat with short periods in a generator of this
        // kind.
        s.push_back(static_cast<float>((state >> 9) % distinct) / distinct);
      }
      make(s);
      // Compares the pointers themselves. A sort that lost one member and stored another of equal
      // score twice would still pass the comparison of scores, and ties are common here.
      std::multiset<alignment*> before(members.begin(), members.end());
      tv_srand(state);
      quick_locally_insertion(members.data(), nullptr, n);
      std::vector<float> expected = s;
      std::sort(expected.begin(), expected.end(), std::greater<float>());
      EXPECT_EQ(scores(), expected) << n << " " << distinct;
      EXPECT_EQ(std::multiset<alignment*>(members.begin(), members.end()), before);
    }
  }
}

TEST_F(ranking, OneDrawPerPartitionStep) {
  // Ten or fewer members: no draw. Eleven: exactly one partition step, after
  // which both parts are ten or fewer.
  struct draw_case {
    int n, draws;
  };
  for (const draw_case c : {draw_case{2, 0}, draw_case{10, 0}, draw_case{11, 1}}) {
    std::vector<float> s;
    // Since 7 shares no factor with 2, 10 or 11, multiplying by it and reducing modulo n gives
    // each score from 0 to n - 1 once, in mixed order. With eleven members the pivot drops out and
    // the two parts share ten, so no second draw can follow.
    for (int i = 0; i < c.n; ++i) s.push_back(static_cast<float>((i * 7) % c.n));
    make(s);
    tv_srand(1234);
    quick_locally_insertion(members.data(), nullptr, c.n);
    const int next = tv_rand();
    EXPECT_EQ(next, draw_after(1234, c.draws)) << c.n;
  }
  // All equal scores of length 12: the partition returns lo (nothing scores
  // higher than the pivot), leaving 11 for a second step: two draws.
  make(std::vector<float>(12, 0.25f));
  tv_srand(77);
  quick_locally_insertion(members.data(), nullptr, 12);
  const int next = tv_rand();
  EXPECT_EQ(next, draw_after(77, 2));
}

TEST_F(ranking, PartitionSplitsAroundThePivot) {
  unsigned state = 5;
  for (int trial = 0; trial < 200; ++trial) {
    // Lengths run from 11 to 50. The scores below take between one and seven different values, so
    // every seventh trial consists of ties alone.
    int n = 11 + trial % 40;
    std::vector<float> s;
    for (int i = 0; i < n; ++i) {
      state = state * 1103515245u + 12345u;
      s.push_back(static_cast<float>((state >> 10) % (1 + trial % 7)));
    }
    make(s);
    // The element at the low end is the pivot, and partition moves it, so its score has to be read
    // before the call.
    const float pivot = members[0]->score;
    int p = partition(members.data(), nullptr, 0, n);
    ASSERT_GE(p, 0);
    ASSERT_LT(p, n);
    EXPECT_EQ(members[p]->score, pivot);
    // Neither side is strict: members that tie with the pivot may end up before or after it.
    for (int i = 0; i < p; ++i) EXPECT_GE(members[i]->score, pivot);
    for (int i = p + 1; i < n; ++i) EXPECT_LE(members[i]->score, pivot);
  }
}

TEST(PopulationSort, ScoresOnlyUnscoredMembersWithEveryThreadCount) {
  small_pair net;
  // Twelve workers for ten members covers the case in which some workers have nothing to score.
  for (int threads : {1, 3, 4, 12}) {
    population_ptr pop(population_malloc(10, 5, net.g1.get(), net.g2.get(), threads));
    tv_srand(8);
    // Only the ranked positions are shuffled; 10 to 14 are the five child slots and stay unscored.
    for (int i = 0; i < 10; ++i) alignment_randomize(pop->members[i]);
    // A member that claims to be scored keeps its score (and ranks first).
    pop->members[6]->computed = 1;
    pop->members[6]->score = 5.0f;
    alignment* claimed = pop->members[6];
    population_sort(pop.get(), net.context.get());
    expect_ranked(pop.get());
    EXPECT_EQ(pop->members[0], claimed);
    EXPECT_EQ(claimed->score, 5.0f);
    // The child slots are neither scored nor moved.
    for (int c = 10; c < 15; ++c) EXPECT_EQ(pop->members[c]->computed, 0);
    // Every other member carries its true score.
    compute_aux_space* space = pop->compute_spaces[0];
    // Starts at 1 because position 0 is the claimed member, whose 5.0 is not the score of its
    // permutation.
    for (int i = 1; i < 10; ++i) {
      // alignment_compute overwrites the score, so the old value is copied first. The comparison
      // is exact: the same permutation must give the same float whichever worker scored it.
      float got = pop->members[i]->score;
      alignment_compute(pop->members[i], net.context.get(), space);
      EXPECT_EQ(got, pop->members[i]->score);
    }
  }
}

// ------------------------------------------------------------ generation step

TEST(Roulette, ExtremeDrawsAndUniformWheel) {
  std::vector<std::unique_ptr<alignment>> records;
  std::vector<alignment*> members;
  for (float s : {0.75f, 0.5f, 0.25f, 0.0f}) {
    records.push_back(std::make_unique<alignment>());
    records.back()->score = s;
    members.push_back(records.back().get());
  }
  // Find seeds whose first draw is 0 and 32767.
  unsigned low = 0, high = 0;
  // Seeds start at 1 so that 0 can mean "not found yet". The search relies on both extreme values
  // occurring as the first draw of some seed.
  for (unsigned seed = 1; !(low && high); ++seed) {
    int r = draw_after(seed, 0);
    if (r == 0 && !low) low = seed;
    if (r == 32767 && !high) high = seed;
  }
  tv_srand(low);
  // Each member weighs its score plus 1, so the slices are 1.75, 1.5, 1.25 and 1 on a wheel of
  // 5.5. The lowest draw must land in the first slice and the highest in the last.
  EXPECT_EQ(roulette(members.data(), 4, 1.5f), 0);
  tv_srand(high);  // the full wheel: the running total never exceeds it
  EXPECT_EQ(roulette(members.data(), 4, 1.5f), 3);

  // All scores 0: about 1/n each.
  for (alignment* a : members) a->score = 0;
  std::map<int, int> counts;
  tv_srand(2024);
  const int draws = 40000;
  for (int i = 0; i < draws; ++i) ++counts[roulette(members.data(), 4, 0.0f)];
  // Each slice now weighs 1, so 10000 hits are expected, give or take 1000. Chance alone moves the
  // count by roughly 90, so only a real bias fails.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(counts[i], draws / 4, draws / 40) << i;
}

// A population of the small pair whose ranked members carry the given scores
// (whatever their permutations), for the parent draws alone.
struct scored_population {
  small_pair net;
  population_ptr pop;
  float score_sum = 0;
  explicit scored_population(const std::vector<float>& scores) {
    const int n = static_cast<int>(scores.size());
    pop.reset(population_malloc(n, 0, net.g1.get(), net.g2.get(), 1));
    // Scores are stored in the order given and nothing is sorted, so a case may break the
    // descending order on purpose, as "unequal" does.
    for (int i = 0; i < n; ++i) {
      pop->members[i]->score = scores[i];
      pop->members[i]->computed = 1;
      score_sum += scores[i];
    }
  }
};

struct wheel_case {
  const char* name;
  std::vector<float> scores;
};

std::vector<float> spread_scores(int n, unsigned state) {
  std::vector<float> s;
  for (int i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    s.push_back(static_cast<float>((state >> 8) % 1000) / 1000.0f);
  }
  // Sorting through reverse iterators gives descending order, the order of a ranked population.
  std::sort(s.rbegin(), s.rend());
  return s;
}

// The list is built on the first call and shared by reference afterwards. "one heavy" is the hard
// case for distinct parents: its first member has 41 of the wheel's 43.01, so it is drawn about 95
// times in 100 and the second parent needs many redraws.
const std::vector<wheel_case>& wheel_cases() {
  static const std::vector<wheel_case> cases = {
      {"unequal", {0.9f, 0.1f, 0.5f, 0.0f, 0.3f}},
      {"ranked", {0.75f, 0.5f, 0.25f, 0.0f}},
      {"one heavy", {40.0f, 0.01f, 0.0f}},
      {"ties on the totals", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
      {"two", {0.2f, 0.1f}},
      {"thousand", spread_scores(1000, 5u)},
  };
  return cases;
}

TEST(WheelTotals, SameMemberAsThePlainRouletteForTheSameDraws) {
  for (const wheel_case& c : wheel_cases()) {
    SCOPED_TRACE(c.name);
    scored_population p(c.scores);
    const int n = p.pop->size;
    const std::vector<double> totals = wheel_totals(p.pop.get());
    ASSERT_EQ(static_cast<int>(totals.size()), n);
    // One long stream of draws through each path, from the same seed: most
    // of the 32768 values occur, the wheel's boundaries among them.
    const int draws = 60000;
    std::vector<int> walked(draws), searched(draws);
    // Both loops start from the same seed and must take the same number of draws per call;
    // otherwise the streams would drift apart and the results would differ from that point on.
    tv_srand(99);
    for (int& w : walked) w = roulette(p.pop->members.data(), n, p.score_sum);
    tv_srand(99);
    for (int& w : searched) w = roulette_totals(totals.data(), n, p.score_sum);
    ASSERT_EQ(walked, searched);
    // Each member is drawn about as often as its weight, score + 1, asks.
    std::vector<int> counts(n);
    for (int w : walked) ++counts[w];
    const double wheel = n + static_cast<double>(p.score_sum);
    for (int i = 0; i < std::min(n, 8); ++i) {
      // For "ranked", position 0 expects 60000 * 1.75 / 5.5, about 19091, with a tolerance of five
      // square roots of that, about 691. The extra 2 leaves room when the expected count is very
      // small.
      const double expected = draws * (c.scores[i] + 1.0) / wheel;
      EXPECT_NEAR(counts[i], expected, 5 * std::sqrt(expected) + 2) << i;
    }
  }
}

TEST(WheelTotals, NegativeOrNaNWeightsLeaveTheDrawsToTheWalk) {
  // The first list contains a weight of -2 + 1 = -1, which would make the running totals fall, and
  // NaN cannot be ordered at all. An ascending list to search does not exist in either case, and
  // the empty result says so.
  for (const std::vector<float>& scores :
       {std::vector<float>{0.5f, -2.0f, 0.1f}, std::vector<float>{0.5f, NAN, 0.1f}}) {
    scored_population p(scores);
    EXPECT_TRUE(wheel_totals(p.pop.get()).empty());
  }
}

TEST(RouletteParents, TwoDistinctMembersAndTheFirstIsTheRouletteDraw) {
  for (const wheel_case& c : wheel_cases()) {
    SCOPED_TRACE(c.name);
    scored_population p(c.scores);
    const int n = p.pop->size;
    const std::vector<double> totals = wheel_totals(p.pop.get());
    // A null wheel makes the draw walk over the members, and the totals let it search. The pair
    // must obey the same rules on both paths.
    for (const double* wheel : {static_cast<const double*>(nullptr), totals.data()}) {
      std::set<int> seconds;
      for (unsigned seed = 1; seed <= 3000; ++seed) {
        tv_srand(seed);
        int first = -1, second = -1;
        roulette_parents(p.pop.get(), wheel, p.score_sum, &first, &second);
        ASSERT_NE(first, second) << seed;
        ASSERT_GE(second, 0);
        ASSERT_LT(second, n);
        // Seeding again repeats the first draw alone. This fixes the first parent as one plain
        // roulette call with nothing drawn before it.
        tv_srand(seed);
        ASSERT_EQ(first, roulette(p.pop->members.data(), n, p.score_sum)) << seed;
        seconds.insert(second);
      }
      // Guards against a second parent that is always the same member. With two members both can
      // occur, hence the smaller of n and 3.
      EXPECT_GE(static_cast<int>(seconds.size()), std::min(n, 3));
    }
  }
}

// Rank and tournament draw the top of the ranking far more often than the
// rest, so the same member often comes twice: the second parent is drawn
// again until it differs, and the first is the selection's own draw.
TEST(RankedParents, TwoDistinctMembersAndTheFirstIsTheSelectionsDraw) {
  for (parent_selection selection : {parent_selection::rank, parent_selection::tournament}) {
    for (const wheel_case& c : wheel_cases()) {
      SCOPED_TRACE(std::string(selection == parent_selection::rank ? "rank, " : "tournament, ") +
                   c.name);
      scored_population p(c.scores);
      p.pop->selection = selection;
      const int n = p.pop->size;
      std::set<int> seconds;
      for (unsigned seed = 1; seed <= 3000; ++seed) {
        // Two engines in the same state: choose_parents uses up one, and the checks below replay
        // the selection on the other. An additional or missing draw between the parents would make
        // the second one disagree.
        std::mt19937_64 engine(seed), replay(seed);
        int first = -1, second = -1;
        choose_parents(p.pop.get(), nullptr, p.score_sum, &engine, &first, &second);
        ASSERT_NE(first, second) << seed;
        ASSERT_GE(second, 0);
        ASSERT_LT(second, n);
        ASSERT_EQ(first, ranked_draw(selection, n, replay)) << seed;
        int redrawn;
        do redrawn = ranked_draw(selection, n, replay);
        while (redrawn == first);
        ASSERT_EQ(second, redrawn) << seed;
        seconds.insert(second);
      }
      EXPECT_GE(static_cast<int>(seconds.size()), std::min(n, 3));
    }
  }
}

// Weights that stop every draw at one member used to redraw the second
// parent for ever; it is now drawn uniformly from the others.
TEST(RouletteParents, WeightsThatReachOneMemberDrawTheSecondUniformly) {
  const float inf = INFINITY;
  struct degenerate_case {
    const char* name;
    std::vector<float> scores;
  };
  // The weight is score + 1, so scores of -1 weigh nothing: {-1, -1, -1, 5} leaves 0, 0, 0 and 6,
  // all on the last member. In "negative wheel" the scores sum to -4 and the three members add 3,
  // giving a wheel of -1.
  const degenerate_case cases[] = {
      {"all infinite", {inf, inf, inf, inf}},
      {"all NaN", {NAN, NAN, NAN, NAN, NAN}},
      {"one infinite", {inf, 0.5f, 0.2f, 0.0f}},
      {"all mass on the last", {-1.0f, -1.0f, -1.0f, 5.0f}},
      {"negative wheel", {-5.0f, 0.5f, 0.5f}},
      {"two, NaN", {NAN, NAN}},
  };
  for (const degenerate_case& c : cases) {
    SCOPED_TRACE(c.name);
    scored_population p(c.scores);
    const int n = p.pop->size;
    const std::vector<double> totals = wheel_totals(p.pop.get());
    // An empty result from wheel_totals stands for weights that cannot be searched, so a null
    // pointer is passed and the members are walked.
    const double* wheel = totals.empty() ? nullptr : totals.data();
    tv_srand(4);
    std::vector<int> firsts(n), seconds(n);
    const int pairs = 6000;
    for (int k = 0; k < pairs; ++k) {
      int first = -1, second = -1;
      roulette_parents(p.pop.get(), wheel, p.score_sum, &first, &second);
      ASSERT_NE(first, second);
      ASSERT_TRUE(first >= 0 && first < n && second >= 0 && second < n);
      ++firsts[first];
      ++seconds[second];
    }
    // Which member absorbs the first draws differs between the cases, so it is read from the
    // counts and then required to hold all of them.
    const int stop = static_cast<int>(std::max_element(firsts.begin(), firsts.end()) - firsts.begin());
    EXPECT_EQ(firsts[stop], pairs);  // the wheel itself reaches one member only
    for (int i = 0; i < n; ++i) {
      if (i == stop) continue;
      // With four members each of the other three expects 6000 / 3 = 2000 hits, within 200. The
      // member at `stop` is left out, as it can never be its own partner.
      EXPECT_NEAR(seconds[i], pairs / (n - 1), pairs / (n - 1) / 10) << i;
    }
  }
}

// Rank: position i weighs n - i. Tournament: the best of three uniform
// draws, so position i wins with ((n - i)^3 - (n - i - 1)^3) / n^3.
TEST(RankedDraw, FrequenciesFollowTheRanking) {
  const int n = 5, draws = 100000;
  for (parent_selection selection : {parent_selection::rank, parent_selection::tournament}) {
    std::mt19937_64 engine(12);
    std::vector<int> counts(n);
    for (int k = 0; k < draws; ++k) {
      const int i = ranked_draw(selection, n, engine);
      ASSERT_TRUE(i >= 0 && i < n);
      ++counts[i];
    }
    for (int i = 0; i < n; ++i) {
      const double m = n - i;
      // For five members, position 0 has a share of 5 / 15 under rank and (125 - 64) / 125 = 0.488
      // under tournament. The last position has 1 / 15 and 1 / 125.
      const double share = selection == parent_selection::rank
                               ? m / (n * (n + 1) / 2.0)
                               : (m * m * m - (m - 1) * (m - 1) * (m - 1)) / (n * n * n);
      EXPECT_NEAR(counts[i], draws * share, 5 * std::sqrt(draws * share)) << i;
    }
  }
}

struct step_test : ::testing::Test {
  small_pair net;
  // Seeding before the shuffles gives the same starting members for the same arguments, so tests
  // can build a population twice and compare the outcomes.
  population_ptr make(int size, int elite, int threads, unsigned seed = 17) {
    tv_srand(seed);
    population_ptr pop(
        population_random(net.context.get(), size, elite, net.g1.get(), net.g2.get(), threads));
    return pop;
  }
};

TEST_F(step_test, EliteEqualToSizeOnlyRanksAgain) {
  population_ptr pop = make(6, 6, 1);
  std::vector<alignment*> before(pop->members.begin(), pop->members.end());
  std::vector<float> scores;
  for (alignment* a : before) scores.push_back(a->score);
  // The draw after the step must be the first one of this seed. That works because six members are
  // ranked by insertion, which draws nothing; a population above ten would take pivot draws here.
  tv_srand(42);
  population_step_roulette(pop.get(), net.context.get(), 1);
  const int next = tv_rand();
  EXPECT_EQ(next, draw_after(42, 0));  // no parent drawn
  std::multiset<alignment*> now(pop->members.begin(), pop->members.end());
  EXPECT_EQ(now, std::multiset<alignment*>(before.begin(), before.end()));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pop->members[i]->score, scores[i]);
}

TEST_F(step_test, ElitePreservedAndTheRestReplaced) {
  struct step_case {
    int size, elite, threads;
  };
  for (const step_case c : {step_case{6, 2, 1}, step_case{6, 2, 4}, step_case{6, 0, 1},
                            step_case{6, 0, 3}, step_case{14, 3, 4}}) {
    SCOPED_TRACE(c.size * 100 + c.elite * 10 + c.threads);
    population_ptr pop = make(c.size, c.elite, c.threads);
    pop->seed = 9;
    // The elite are tracked by pointer, so the same records must survive with their scores, not
    // copies of them.
    std::map<alignment*, float> elite;
    for (int i = 0; i < c.elite; ++i) elite[pop->members[i]] = pop->members[i]->score;
    // These are the child slots before the step. Afterwards each ranked member outside the elite
    // must be one of these records: with size 6 and elite 2, two old records and four former
    // slots.
    std::set<alignment*> slots(pop->members.begin() + c.size, pop->members.end());
    population_step_roulette(pop.get(), net.context.get(), 1);
    expect_ranked(pop.get());
    int kept = 0, children = 0;
    for (int i = 0; i < c.size; ++i) {
      alignment* a = pop->members[i];
      EXPECT_TRUE(is_permutation_of_degree(a->perm, net.g2->n_vertices));
      if (elite.count(a)) {
        ++kept;
        EXPECT_EQ(a->score, elite[a]);
      } else {
        EXPECT_TRUE(slots.count(a));
        ++children;
      }
    }
    EXPECT_EQ(kept, c.elite);
    EXPECT_EQ(children, c.size - c.elite);
  }
}

TEST_F(step_test, SizeTwoChildrenComeFromBothMembers) {
  population_ptr pop = make(2, 0, 1);
  // Parents that agree outside positions 0..3: every child agrees there too,
  // which an identity child slot used as a parent would not.
  std::vector<int> p(net.g2->n_vertices), q;
  // Shifting by 5 leaves no node at its own index, so an identity permutation used as a parent
  // would show up from position 4 on.
  for (int i = 0; i < net.g2->n_vertices; ++i) p[i] = (i + 5) % net.g2->n_vertices;
  q = p;
  std::swap(q[0], q[1]);
  std::swap(q[2], q[3]);
  pop->members[0]->perm->values = p;
  pop->members[1]->perm->values = q;
  for (int g = 1; g <= 5; ++g) {
    // With no elite the step replaces both members, so the parents are put back for each
    // generation.
    pop->members[0]->perm->values = p;
    pop->members[1]->perm->values = q;
    // The permutations were changed behind the stored scores. population_sort skips members whose
    // flag is set, so without this it would rank them by stale scores.
    pop->members[0]->computed = pop->members[1]->computed = 0;
    population_sort(pop.get(), net.context.get());
    population_step_roulette(pop.get(), net.context.get(), g);
    for (int i = 0; i < 2; ++i)
      for (int k = 4; k < net.g2->n_vertices; ++k) EXPECT_EQ(pop->members[i]->perm->values[k], p[k]);
  }
}

TEST_F(step_test, WorkerSlotsAndSeeding) {
  // size 12, elite 2: ten child slots; four workers.
  population_ptr pop = make(12, 2, 4);
  pop->seed = 1000;
  float sum = 0;
  for (int i = 0; i < 12; ++i) sum += pop->members[i]->score;
  const int generation = 3;
  for (int t = 0; t < 4; ++t) {
    // Setting the flag on all child slots makes writes visible: a worker clears it on the children
    // it makes, so the slots that read 0 afterwards are exactly its own.
    for (int c = 12; c < 22; ++c) pop->members[c]->computed = 1;
    tensor_slice_arg arg{pop.get(), sum, t, generation};
    // The worker routine is called directly, one index at a time, so each worker's share is seen
    // without the others running.
    slice_alignment_tensor(&arg);
    std::vector<int> written;
    for (int c = 12; c < 22; ++c)
      if (!pop->members[c]->computed) written.push_back(c - 12);
    std::vector<int> expected;
    // Worker t takes every fourth slot starting at t: worker 1 makes children 1, 5 and 9, and
    // worker 3 makes 3 and 7.
    for (int k = t; k < 10; k += 4) expected.push_back(k);
    EXPECT_EQ(written, expected) << t;

    // The same children as draws from a generator seeded (seed + g) ^ t.
    tv_srand((1000u + generation) ^ static_cast<unsigned>(t));
    population_ptr scratch(population_malloc(1, 0, net.g1.get(), net.g2.get(), 1));
    for (int k = t; k < 10; k += 4) {
      // The order matters: the first parent, then the second until it differs, then the crossover,
      // which may draw from the same stream. The children must also be made in slot order, because
      // each one continues where the last stopped.
      int first = roulette(pop->members.data(), 12, sum), second;
      do second = roulette(pop->members.data(), 12, sum);
      while (second == first);
      alignment_tensor(scratch->members[0], pop->members[first], pop->members[second],
                       scratch->tensor_spaces[0]);
      EXPECT_EQ(scratch->members[0]->perm->values, pop->members[12 + k]->perm->values) << k;
    }
  }
  // More workers than children: the extra ones make nothing.
  for (int c = 12; c < 22; ++c) pop->members[c]->computed = 1;
  tensor_slice_arg idle{pop.get(), sum, 10, generation};
  slice_alignment_tensor(&idle);
  for (int c = 12; c < 22; ++c) EXPECT_EQ(pop->members[c]->computed, 1);
}

TEST_F(step_test, SeededThreadedStepsRepeat) {
  std::vector<std::vector<int>> runs[2];
  for (auto& run : runs) {
    population_ptr pop = make(20, 5, 4, 31);
    pop->seed = 5;
    // Twenty members are enough for ranking to draw pivots from tv_rand, and pivots can decide the
    // order of ties. This seed makes that part repeat, while pop->seed covers the workers.
    tv_srand(31);
    // The children must not depend on how the threads are scheduled, which holds as long as each
    // worker draws from a stream seeded by its own index.
    for (int g = 1; g <= 5; ++g) population_step_roulette(pop.get(), net.context.get(), g);
    for (int i = 0; i < 20; ++i) run.push_back(pop->members[i]->perm->values);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// The children of a whole step, made again from the step's rules with the
// plain roulette: score_sum over every ranked member, the second parent drawn
// until it differs, worker t seeded (seed + generation) ^ t.
TEST_F(step_test, ChildrenAreThoseOfThePlainRoulette) {
  struct step_case {
    int size, elite, threads;
  };
  // The last case has six children for eight workers, so two workers stay idle and must not
  // disturb the others.
  for (const step_case c : {step_case{9, 2, 1}, step_case{9, 0, 1}, step_case{12, 4, 3},
                            step_case{7, 1, 8}}) {
    SCOPED_TRACE(c.size * 100 + c.elite * 10 + c.threads);
    population_ptr pop = make(c.size, c.elite, c.threads);
    pop->seed = 77;
    const int generation = 4;
    // Pointers are copied because the step rearranges `members`; the copies still name the
    // original parents and slots afterwards.
    const std::vector<alignment*> ranked(pop->members.begin(), pop->members.begin() + c.size);
    const std::vector<alignment*> slots(pop->members.begin() + c.size, pop->members.end());
    // Added in rank order as a float. Rounding depends on the order of addition, and a slightly
    // different sum could move a draw across a slice boundary.
    float sum = 0;
    for (const alignment* a : ranked) sum += a->score;
    // Reference children first: the step overwrites the slots, not the parents'
    // records, but it ranks them again afterwards.
    population_ptr scratch(population_malloc(1, 0, net.g1.get(), net.g2.get(), 1));
    std::vector<std::vector<int>> expected(slots.size());
    // Uses whatever state tv_rand is in, so the calls have to follow the step's own order of
    // making children.
    auto make_child = [&](int k) {
      int first = roulette(ranked.data(), c.size, sum), second;
      do second = roulette(ranked.data(), c.size, sum);
      while (second == first);
      alignment_tensor(scratch->members[0], ranked[first], ranked[second],
                       scratch->tensor_spaces[0]);
      expected[k] = scratch->members[0]->perm->values;
    };
    // With a single thread the step continues the caller's generator and pop->seed plays no part.
    // That is why 1234 is set again just before the real step.
    if (c.threads == 1) {
      tv_srand(1234);
      for (int k = 0; k < static_cast<int>(slots.size()); ++k) make_child(k);
    } else {
      for (int t = 0; t < c.threads; ++t) {
        tv_srand((77u + generation) ^ static_cast<unsigned>(t));
        // With eight children and three workers, worker 0 makes 0, 3 and 6, worker 1 makes 1, 4
        // and 7, and worker 2 makes 2 and 5.
        for (int k = t; k < static_cast<int>(slots.size()); k += c.threads) make_child(k);
      }
    }
    tv_srand(1234);
    population_step_roulette(pop.get(), net.context.get(), generation);
    for (size_t k = 0; k < slots.size(); ++k) EXPECT_EQ(slots[k]->perm->values, expected[k]) << k;
  }
}

TEST_F(step_test, BestNeverFallsAndImprovesOnTheFirstRanking) {
  struct run_case {
    int elite, threads;
  };
  // Each case keeps at least one elite member. The check in the loop depends on it: with none, the
  // best record could be replaced by a worse child.
  for (const run_case c : {run_case{1, 1}, run_case{6, 1}, run_case{1, 4}, run_case{6, 3}}) {
    SCOPED_TRACE(c.elite * 10 + c.threads);
    small_pair bigger(24, 30);
    tv_srand(5);
    population_ptr pop(population_random(bigger.context.get(), 24, c.elite, bigger.g1.get(),
                                         bigger.g2.get(), c.threads));
    pop->seed = 3;
    const float initial = pop->members[0]->score;
    float best = initial;
    for (int g = 1; g <= 40; ++g) {
      population_step_roulette(pop.get(), bigger.context.get(), g);
      ASSERT_GE(pop->members[0]->score, best) << g;
      best = pop->members[0]->score;
    }
    // Children mixing two different parents find alignments the first
    // ranking did not have; copies of one parent never would.
    EXPECT_GT(best, initial);
  }
}

TEST_F(step_test, RankAndTournamentStepsImproveAndRepeat) {
  for (parent_selection selection : {parent_selection::rank, parent_selection::tournament}) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(static_cast<int>(selection) * 10 + threads);
      // Two complete runs from the same seeds. Both pass the check that the best score does not
      // fall, and their final permutations must match entry by entry, in rank order.
      std::vector<std::vector<int>> runs[2];
      float initial = 0, best = 0;
      for (auto& run : runs) {
        small_pair bigger(24, 30);
        tv_srand(5);
        population_ptr pop(population_random(bigger.context.get(), 24, 2, bigger.g1.get(),
                                             bigger.g2.get(), threads));
        pop->seed = 8;
        pop->selection = selection;
        initial = pop->members[0]->score;
        best = initial;
        for (int g = 1; g <= 30; ++g) {
          population_step_roulette(pop.get(), bigger.context.get(), g);
          ASSERT_GE(pop->members[0]->score, best) << g;
          best = pop->members[0]->score;
        }
        for (int i = 0; i < 24; ++i) run.push_back(pop->members[i]->perm->values);
      }
      EXPECT_GT(best, initial);
      EXPECT_EQ(runs[0], runs[1]);
    }
  }
}

// The longest cycle of b after a: of x -> b[a^-1[x]].
int longest_quotient_cycle(const std::vector<int>& a, const std::vector<int>& b) {
  const int n = static_cast<int>(a.size());
  // For a = {1, 0, 2} and b = {0, 2, 1} the quotient is {2, 0, 1}, a single cycle 0 -> 2 -> 1 of
  // length 3. Equal inputs give the identity, whose longest cycle is 1. Both must be permutations
  // of 0..n-1 of the same length.
  std::vector<int> inverse(n), quotient(n);
  for (int x = 0; x < n; ++x) inverse[a[x]] = x;
  for (int x = 0; x < n; ++x) quotient[x] = b[inverse[x]];
  std::vector<bool> seen(n);
  int longest = 0;
  for (int x = 0; x < n; ++x) {
    int length = 0;
    // Stops on reaching a node already seen, which closes the cycle. A start that belongs to an
    // earlier cycle gives length 0 and leaves the maximum alone.
    for (int y = x; !seen[y]; y = quotient[y], ++length) seen[y] = true;
    longest = std::max(longest, length);
  }
  return longest;
}

// The cycle crossover of two members whose quotient has a cycle of three or
// more is a copy of neither, whatever it draws, while a member crossed with
// itself gives itself back. So when every two members differ that much, a
// step whose children include a copy of a member drew one member twice.
TEST_F(step_test, RankAndTournamentChildrenHaveTwoDifferentParents) {
  small_pair bigger(24, 30);
  const int size = 16;
  for (parent_selection selection : {parent_selection::rank, parent_selection::tournament}) {
    for (int threads : {1, 3}) {
      for (unsigned seed : {5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(selection)) + ", " +
                     std::to_string(threads) + " threads, seed " + std::to_string(seed));
        tv_srand(seed);
        population_ptr pop(population_random(bigger.context.get(), size, 1, bigger.g1.get(),
                                             bigger.g2.get(), threads));
        pop->seed = seed;
        pop->selection = selection;
        std::set<std::vector<int>> ranked;
        for (int i = 0; i < size; ++i) ranked.insert(pop->members[i]->perm->values);
        // The members must all be distinct, or the loops below would silently skip a pair of equal
        // ones and the argument about copies would not hold.
        ASSERT_EQ(static_cast<int>(ranked.size()), size);
        for (const auto& a : ranked)
          for (const auto& b : ranked)
            if (a != b) {
              // Checks the premise on the actual members. If another seed or size breaks it, the
              // test stops here instead of blaming the step for a copy that two different parents
              // can produce.
              ASSERT_GE(longest_quotient_cycle(a, b), 3);
            }
        const std::set<alignment*> slots(pop->members.begin() + size, pop->members.end());
        population_step_roulette(pop.get(), bigger.context.get(), 1);
        int children = 0;
        for (int i = 0; i < size; ++i) {
          // The one elite member is itself in `ranked`, so only records that came from the child
          // slots are examined.
          if (!slots.count(pop->members[i])) continue;
          ++children;
          // Under rank, two independent draws from 16 members agree with chance 1496 / 136^2,
          // about 8 in 100. Over 15 children, a step without the redraw would show a copy about 7
          // times in 10, and the different seeds make it very unlikely to slip through.
          EXPECT_EQ(ranked.count(pop->members[i]->perm->values), 0u) << "child at " << i;
        }
        EXPECT_EQ(children, size - 1);
      }
    }
  }
}

TEST_F(step_test, InfiniteScoresStillMakeEveryChild) {
  for (int threads : {1, 3}) {
    population_ptr pop = make(6, 1, threads);
    pop->seed = 2;
    // The flags stay set, so these scores are used as they stand. The sum is infinite and the
    // wheel reaches one member only, so the step finishes only because the second parent is then
    // taken from the others.
    for (int i = 0; i < 6; ++i) pop->members[i]->score = INFINITY;
    std::set<alignment*> slots(pop->members.begin() + 6, pop->members.end());
    population_step_roulette(pop.get(), net.context.get(), 1);
    int children = 0;
    for (int i = 0; i < 6; ++i) children += static_cast<int>(slots.count(pop->members[i]));
    EXPECT_EQ(children, 5);
  }
}

TEST_F(step_test, OneMemberWithAChildIsRefused) {
  population_ptr pop = make(1, 0, 1);
  // Drawing again until the second parent differs could not end with a single member, so the step
  // reports an error instead. The same size with elite 1 has no child to make and must pass.
  EXPECT_NE(error_of([&] { population_step_roulette(pop.get(), net.context.get(), 1); })
                .find("cannot supply two different parents"),
            std::string::npos);
  population_ptr alone = make(1, 1, 1);
  EXPECT_EQ(error_of([&] { population_step_roulette(alone.get(), net.context.get(), 1); }), "");
}

}  // namespace
