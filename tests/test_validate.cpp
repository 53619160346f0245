/*
 * Checks how run settings are accepted or refused before a run, and what the accepting functions
 * write back. Form records go through a local wrapper that clears the global error state, calls
 * the validator and gathers warnings and the error into one ordered log, which tables of cases
 * compare as a whole. One test then hands a validated record to the real run and looks for its
 * result files. The last two tests need no files: they apply polish, time limit, seed and search
 * choices to an options object preloaded with marker values, so a partial write after a refusal
 * shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "genetic.h"
#include "carrier.h"
#include "graph.h"
#include "support.h"
#include "tavrouimain.h"

namespace {

struct outcome {
  bool valid;
  std::string message;            // tv_errstr on failure
  std::vector<std::string> log;   // warnings and the error, in order
};

// The window's label of each field, as a message about it begins: the
// field a check reports must be the one its message names (the command line
// shows that field's flag).
std::string label_of(form_field field) {
  static const std::map<form_field, std::string> labels = {
      {form_field::network1, "Network 1"},
      {form_field::network2, "Network 2"},
      {form_field::output_dir, "Output File Directory"},
      {form_field::init_pop, "Initial Population File"},
      {form_field::alpha, "Edge-Node Weight"},
      {form_field::node_file, "Node Comparison File"},
      {form_field::pop_size, "Population Size"},
      {form_field::generations, "Number of Generations"},
      {form_field::elite, "Fraction of Elite Members"},
      {form_field::frequency, "Frequency of Output"},
      {form_field::threads, "Number of Threads"},
      {form_field::polish_seconds, "Polish Seconds"},
      {form_field::time_limit, "Time Limit Seconds"},
      {form_field::seed, "Seed"},
  };
  const auto found = labels.find(field);
  // The fallback matches the start of no message, so a failure that reports form_field::none, or a
  // field absent from the map, fails the caller's prefix check.
  return found == labels.end() ? "(no field)" : "\"" + found->second + "\"";
}

// Runs one validation from a clean global state and returns the result with its log. It also
// asserts what holds for every call: a failure sets tavroerrorp to 1 and names the field its
// message begins with, and a success reports form_field::none.
outcome validate(tavroparams* p) {
  tavroerrorp = tavrodonep = 0;
  tv_errstr[0] = '\0';
  outcome o;
  // Starts at a real field instead of none, so the success branch passes only if the validator
  // itself writes none. A failure that forgot to set the field would be caught too, as no message
  // from these tables begins with "Seed".
  form_field failed = form_field::seed;
  o.valid = tavroparams_validate(
      p, [&o](const char* w) { o.log.push_back(std::string("warn: ") + w); }, &failed);
  if (!o.valid) {
    // Copied at once, because tv_errstr is a global buffer that the next call to this function
    // empties.
    o.message = tv_errstr;
    o.log.push_back(o.message);
    EXPECT_EQ(tavroerrorp, 1);
    // Position 0 means the message starts with the quoted label; finding the label further in
    // would not do.
    EXPECT_EQ(o.message.find(label_of(failed)), 0u) << o.message;
  } else {
    EXPECT_EQ(failed, form_field::none);
  }
  // Cleared again so that an expected failure does not leave its flag set for code that runs after
  // this, such as the real run in a later step.
  tavroerrorp = tavrodonep = 0;
  return o;
}

const char* kWarning =
    "warn: You probably want the \"Frequency of Output\" to divide the \"Number of "
    "Generations\".";

// Fixture with a pair of network files and a temporary directory. The records from base() refer to
// both by path, so they are usable only while the fixture lives.
struct validate_test : ::testing::Test {
  small_pair net;
  temp_dir out;
  // Returns a fresh valid record by value, so each case can spoil its own copy. The frequency
  // cases rely on the 10 generations set here.
  tavroparams base() const {
    tavroparams p;
    p.graph1_file = net.path1;
    p.graph2_file = net.path2;
    p.output_dir = out.path;
    p.output_prefix = "res";
    p.pop_size = 10;
    p.num_gens = 10;
    p.n_threads = 2;
    return p;
  }
};

TEST_F(validate_test, EveryTestInItsOrder) {
  const std::string missing = out.file("missing");
  const std::string plain = out.write("plain.txt", "x");
  // One change to a valid record and the exact log it must produce. A log that ends in a warning
  // still means the record is valid.
  struct check {
    const char* what;
    std::function<void(tavroparams&)> change;
    std::vector<std::string> log;  // empty: valid
  };
  const std::vector<check> checks = {
      {"untouched form", [](tavroparams& p) { p = tavroparams(); },
       {"\"Network 1\". No such file: "}},
      {"both networks missing",
       [&](tavroparams& p) { p.graph1_file = p.graph2_file = missing; },
       {"\"Network 1\". No such file: " + missing}},
      {"network 2 missing", [&](tavroparams& p) { p.graph2_file = missing; },
       {"\"Network 2\". No such file: " + missing}},
      {"network 1 a directory", [&](tavroparams& p) { p.graph1_file = out.path; },
       {"\"Network 1\". No such file: " + out.path}},
      {"directory missing", [&](tavroparams& p) { p.output_dir = missing + "/"; },
       {"\"Output File Directory\". No such directory: " + missing}},
      {"directory a file", [&](tavroparams& p) { p.output_dir = plain; },
       {"\"Output File Directory\". Not a directory: " + plain}},
      {"population file missing", [&](tavroparams& p) { p.init_pop_path = missing; },
       {"\"Initial Population File\". No such file: " + missing}},
      {"weight 0", [](tavroparams& p) { p.alpha = 0; }, {}},
      {"weight 1", [](tavroparams& p) { p.alpha = 1; }, {}},
      {"weight 1.5", [](tavroparams& p) { p.alpha = 1.5f; },
       {"\"Edge-Node Weight\" needs to be between 0 and 1 inclusive"}},
      {"weight -0.1", [](tavroparams& p) { p.alpha = -0.1f; },
       {"\"Edge-Node Weight\" needs to be between 0 and 1 inclusive"}},
      {"weight NaN", [](tavroparams& p) { p.alpha = std::nanf(""); },
       {"\"Edge-Node Weight\" needs to be between 0 and 1 inclusive"}},
      {"node file none", [](tavroparams& p) { p.node_measure = 1; },
       {"\"Node Comparison File\". No such file: (null)"}},
      {"node file missing",
       [&](tavroparams& p) {
         // The node file matters only once node_measure selects it: with this line the missing
         // path is refused, while the next case sets the same path alone and passes.
         p.node_measure = 1;
         p.node_path = missing;
       },
       {"\"Node Comparison File\". No such file: " + missing}},
      {"node file missing but not chosen", [&](tavroparams& p) { p.node_path = missing; }, {}},
      {"population 0", [](tavroparams& p) { p.pop_size = 0; },
       {"\"Population Size\" must be a positive integer"}},
      {"generations 0", [](tavroparams& p) { p.num_gens = 0; },
       {"\"Number of Generations\" must be a positive integer"}},
      {"elite 0", [](tavroparams& p) { p.frac_elite = 0; },
       {"\"Fraction of Elite Members\" must be between 0 and 1 exclusive"}},
      {"elite 1", [](tavroparams& p) { p.frac_elite = 1; },
       {"\"Fraction of Elite Members\" must be between 0 and 1 exclusive"}},
      {"frequency 11 of 10", [](tavroparams& p) { p.freq_output = 11; },
       {"\"Frequency of Output\" must be a non-negative integer no more than the number of "
        "generations"}},
      {"frequency -1", [](tavroparams& p) { p.freq_output = -1; },
       {"\"Frequency of Output\" must be a non-negative integer no more than the number of "
        "generations"}},
      {"frequency 3 of 10 warns", [](tavroparams& p) { p.freq_output = 3; }, {kWarning}},
      {"frequency 5 of 10", [](tavroparams& p) { p.freq_output = 5; }, {}},
      {"warning before the threads message",
       [](tavroparams& p) {
         // 10 is not a multiple of 3, so this warns, but a warning does not stop the checks: the
         // thread count is still tested and its error lands second in the log.
         p.freq_output = 3;
         p.n_threads = 0;
       },
       {kWarning, "\"Number of Threads\" must be a positive integer"}},
      {"first failure wins",
       [](tavroparams& p) {
         // Three bad values, one expected message: checking stops at the first failure, and the
         // weight is tested before the population size and the thread count.
         p.alpha = 2;
         p.pop_size = 0;
         p.n_threads = 0;
       },
       {"\"Edge-Node Weight\" needs to be between 0 and 1 inclusive"}},
  };
  for (const check& c : checks) {
    tavroparams p = base();
    c.change(p);
    outcome o = validate(&p);
    // rfind with start position 0 can match only at the beginning, so this asks whether the last
    // entry is a warning.
    if (c.log.empty() || c.log.back().rfind("warn: ", 0) == 0) {
      EXPECT_TRUE(o.valid) << c.what << ": " << o.message;
    } else {
      EXPECT_FALSE(o.valid) << c.what;
    }
    // Comparing whole vectors also catches an extra, missing or reordered message, which the valid
    // flag alone would not show.
    EXPECT_EQ(o.log, c.log) << c.what;
  }
}

TEST_F(validate_test, RecordWrites) {
  // Directory: one trailing separator goes, also when a later test fails.
  struct dir_case {
    std::string given, kept;
  };
  for (const dir_case& c : {dir_case{out.path + "/", out.path}, dir_case{out.path + "\\", out.path},
                            dir_case{out.path + "//", out.path + "/"}}) {
    tavroparams p = base();
    p.output_dir = c.given;
    // Forces a failure in a check that comes after the directory, to show that the trimmed path
    // and the joined output path stay in the record even when it is refused.
    p.pop_size = 0;
    EXPECT_FALSE(validate(&p).valid);
    EXPECT_EQ(p.output_dir, c.kept);
    // value_or turns an unset path into a readable mismatch. In the double-slash case one
    // separator remains and another is added, giving "//res".
    EXPECT_EQ(p.output_path.value_or("<none>"), c.kept + "/res");
  }
  // An empty prefix leaves the separator at the end.
  tavroparams empty = base();
  empty.output_prefix = "";
  EXPECT_TRUE(validate(&empty).valid);
  EXPECT_EQ(*empty.output_path, out.path + "/");

  // Elite count: truncated product of the stored fraction and the size,
  // written before the frequency test.
  struct elite_case {
    float fraction;
    int size, elite;
  };
  // 0.7f is stored slightly below 0.7, so its product with 10 is just under 7 and truncates to 6.
  // Multiplying in float precision would round up to 7 first, so the case guards the wider
  // arithmetic. 0.5 x 1 gives 0, so an elite count of zero is possible.
  for (const elite_case c : {elite_case{0.5f, 15000, 7500}, elite_case{0.7f, 10, 6},
                             elite_case{0.5f, 1, 0}, elite_case{0.99f, 3, 2}}) {
    tavroparams p = base();
    p.frac_elite = c.fraction;
    p.pop_size = c.size;
    p.num_gens = 1;
    // 2 exceeds the single generation, so the frequency check refuses the record.
    p.freq_output = 2;  // fails after the elite count is written
    EXPECT_FALSE(validate(&p).valid);
    EXPECT_EQ(p.n_elite, c.elite) << c.fraction << " x " << c.size;
  }

  // Threads capped at the population size.
  tavroparams capped = base();
  // More threads than members is no error: 8 is lowered to 4 in the record itself.
  capped.n_threads = 8;
  capped.pop_size = 4;
  EXPECT_TRUE(validate(&capped).valid);
  EXPECT_EQ(capped.n_threads, 4);
  EXPECT_EQ(capped.n_elite, 2);
}

TEST_F(validate_test, RunUsesTheRecord) {
  tavroparams p = base();
  p.node_path = out.file("not-a-matrix");  // not chosen: never read
  p.pop_size = 4;
  p.num_gens = 2;
  p.freq_output = 1;
  p.edge_measure = 0;
  // An assertion that ends the test, since the run below works from the record as validation left
  // it.
  ASSERT_TRUE(validate(&p).valid);
  testing::internal::CaptureStdout();
  // An empty string back from error_of is taken as a run without an error; the captured standard
  // output is dropped.
  std::string error = error_of([&] { tavroparams_run(&p); });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "");
  for (const char* name : {"res_EC_4_2_0.txt", "res_EC_4_2_2.txt", "res_stats.txt",
                           "res_final_stats.txt", "res_final_alignment.txt",
                           "res_final_visualize.sif"})
    EXPECT_TRUE(std::filesystem::exists(out.file(name))) << name;
}

}  // namespace

// The window's Extras and align's --polish, --time-limit and --seed share
// these ranges; a refused value leaves the options as they were.
TEST(run_extras_test, RangesOfPolishTimeLimitAndSeed) {
  // An empty problem marks a case that must be accepted.
  struct extras_case {
    double polish, limit;
    std::string seed, problem;
  };
  const std::string seed_problem = "\"Seed\" must be empty or an integer from 0 to 4294967295";
  // NaN compares false with everything, so a plain "less than 0" test would let it through;
  // infinity passes such a test as well.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The seed cases sit on both sides of the 32-bit limit and add a sign, trailing letters and a
  // number too long even for 64 bits.
  const std::vector<extras_case> cases = {
      {0, 0, "", ""},
      {2.5, 10, "0", ""},
      {0, 0, "4294967295", ""},
      {-1, 0, "", "\"Polish Seconds\" must be a non-negative number"},
      {nan, 0, "", "\"Polish Seconds\" must be a non-negative number"},
      {0, -0.5, "", "\"Time Limit Seconds\" must be a non-negative number"},
      {0, inf, "", "\"Time Limit Seconds\" must be a non-negative number"},
      {-1, -1, "x", "\"Polish Seconds\" must be a non-negative number"},  // the first failure
      {0, 0, "4294967296", seed_problem},
      {0, 0, "-1", seed_problem},
      {0, 0, "12a", seed_problem},
      {0, 0, "99999999999999999999999", seed_problem},
  };
  for (const extras_case& c : cases) {
    run_extras e;
    e.polish_seconds = c.polish;
    e.time_limit_seconds = c.limit;
    e.seed = c.seed;
    run_options options;
    // A marker that no accepted case uses, so an untouched value can be told from a written one.
    options.polish_seconds = 7;
    form_field failed = form_field::none;
    EXPECT_EQ(run_extras_apply(e, &options, &failed), c.problem) << c.seed;
    if (c.problem.empty())
      EXPECT_EQ(failed, form_field::none);
    else
      EXPECT_EQ(c.problem.find(label_of(failed)), 0u) << c.problem;
    if (!c.problem.empty()) {
      // The seed cases make this strict: their polish of 0 is acceptable, yet the 7 must survive,
      // so nothing may be written until every value has passed.
      EXPECT_EQ(options.polish_seconds, 7);
      EXPECT_FALSE(options.seed.has_value());
    } else {
      EXPECT_EQ(options.polish_seconds, c.polish);
      EXPECT_EQ(options.time_limit_seconds, c.limit);
      // An empty seed leaves the option unset, which differs from "0", a real seed of zero.
      EXPECT_EQ(options.seed.has_value(), !c.seed.empty());
      if (!c.seed.empty()) {
        EXPECT_EQ(*options.seed, std::stoul(c.seed));
      }
    }
  }
}

// The window's Search on top of those ranges: it picks the strategy, leaves
// out the polish of "Generations only" and refuses a polish of 0 seconds.
TEST(run_extras_test, SearchSetsTheStrategyAndThePolish) {
  // The expected strategy and polish are those found in the options afterwards; for a refused case
  // they are the preloaded tournament and 7.
  struct search_case {
    run_search search;
    const char* label;
    double polish;
    std::string problem;
    run_strategy strategy;
    double polish_applied;
    std::string polish_search = "auto";
  };
  // With "Generations only" a polish of 4 is accepted but applied as 0. "Multilevel polish" shares
  // the polish strategy with "Polish only" and differs in the polish_search text.
  const std::vector<search_case> cases = {
      {run_search::generations, "Generations only", 0, "", run_strategy::roulette, 0},
      {run_search::generations, "Generations only", 4, "", run_strategy::roulette, 0},
      {run_search::generations_then_polish, "Generations, then polish", 4, "",
       run_strategy::roulette, 4},
      {run_search::polish_only, "Polish only", 0.5, "", run_strategy::polish, 0.5},
      {run_search::multilevel, "Multilevel polish", 0.5, "", run_strategy::polish, 0.5,
       "multilevel"},
      {run_search::multilevel, "Multilevel polish", 0,
       "\"Polish Seconds\" must be a positive number for \"Multilevel polish\"",
       run_strategy::tournament, 7},
      {run_search::generations_then_polish, "Generations, then polish", 0,
       "\"Polish Seconds\" must be a positive number for \"Generations, then polish\"",
       run_strategy::tournament, 7},
      {run_search::polish_only, "Polish only", 0,
       "\"Polish Seconds\" must be a positive number for \"Polish only\"",
       run_strategy::tournament, 7},
      // The range comes first, whatever the search.
      {run_search::polish_only, "Polish only", -2,
       "\"Polish Seconds\" must be a non-negative number", run_strategy::tournament, 7},
      {run_search::generations, "Generations only", -2,
       "\"Polish Seconds\" must be a non-negative number", run_strategy::tournament, 7},
  };
  for (const search_case& c : cases) {
    // Adds the label and the seconds to each failure report, as the expectations below don't name
    // their case.
    SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(c.polish));
    run_extras e;
    e.search = c.search;
    // The label is supplied by the caller and quoted in the refusal of a zero polish.
    e.search_label = c.label;
    e.polish_seconds = c.polish;
    run_options options;
    // A refused value leaves these as they were.
    options.strategy = run_strategy::tournament;
    options.polish_seconds = 7;
    EXPECT_EQ(run_extras_apply(e, &options), c.problem);
    EXPECT_EQ(options.strategy, c.strategy);
    EXPECT_EQ(options.polish_seconds, c.polish_applied);
    // A refused multilevel case must also leave polish_search at "auto".
    EXPECT_EQ(options.polish_search, c.problem.empty() ? c.polish_search : "auto");
  }
  // Without a search (the command line) the strategy is the caller's.
  run_extras e;
  // The search is left unset here, so the polish of 3 is applied while the memetic strategy stays.
  e.polish_seconds = 3;
  run_options options;
  options.strategy = run_strategy::memetic;
  EXPECT_EQ(run_extras_apply(e, &options), "");
  EXPECT_EQ(options.strategy, run_strategy::memetic);
  EXPECT_EQ(options.polish_seconds, 3);
}
