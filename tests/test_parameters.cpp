// Each command's parameters declared once: a parameter that a resumed run
// must match is refused when changed, any other is accepted, and every
// recorded one is in the run record the command writes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "checkpoint.h"
#include "genetic.h"
#include "cli.h"
#include "parameters.h"
#include "run_record.h"
#include "support.h"

namespace {

// What the tests need to know of one command. `declaration` is a function rather than a table
// because each change of a parameter must start from unaltered values.
struct command_case {
  const char* command;
  std::function<parameter_table()> declaration;
  // What a resumed run must match besides its input files: pinned here, so
  // that a parameter dropped from the header is caught.
  std::set<std::string> must_match;
  // Values that make the conditional header lines appear.
  std::vector<std::pair<std::string, std::string>> base;
};

// The run's own parameters of align, shared with the window.
parameter_table align_run_declaration() {
  // The table's rows point into these two structures. Handing the shared pointer to the table
  // keeps them alive after this function returns.
  auto owned = std::make_shared<std::pair<tavroparams, run_options>>();
  parameter_table t = align_parameters(&owned->first, &owned->second);
  t.owner = owned;
  return t;
}

// Built once and kept for the whole program, so references and pointers to its entries stay valid.
// The empty set for score states that none of its parameters has to match at resume.
const std::vector<command_case>& cases() {
  static const std::vector<command_case> all = {
      {"align",
       align_run_declaration,
       {"measure", "alpha", "pop_size", "generations", "elite_members", "threads", "freq",
        "strategy", "inner_polish", "inner_polish_iterations", "similarity", "networks", "go"},
       {}},
      {"polish",
       polish_declaration,
       {"command", "measure", "alpha", "seconds", "iterations", "ranks", "threads", "replicas",
        "random-start", "start", "node-sim-pairs", "node-sim-scale", "networks", "go"},
       {{"random-start", "1"}, {"start", "extend"}}},
      {"multi-align",
       multi_align_declaration,
       {"command", "measure", "alpha", "seconds", "iterations", "threads", "slots", "net",
        "start", "objective", "networks"},
       {}},
      {"score", score_declaration, {}, {}},
  };
  return all;
}

// Sets flags and text only; a value of another type is left as it was, so the entries in `base`
// must name parameters of these two types. A flag becomes true for "1" and false for any other
// text.
void set_text(parameter_value value, const std::string& text) {
  std::visit(
      [&](auto v) {
        using V = decltype(v);
        if constexpr (std::is_same_v<V, bool*>) *v = text == "1";
        else if constexpr (std::is_same_v<V, std::string*>) *v = text;
      },
      value);
}

// Another valid value of the same type; false when there is none to make.
bool change(const parameter& p) {
  // Text values a run reads by name: another name.
  const bool text = std::holds_alternative<std::string*>(p.value);
  // The comma sets the value first and then returns true.
  if (text && p.name == "measure") return set_text(p.value, "EC"), true;
  if (text && p.name == "node-sim-scale") return set_text(p.value, "max"), true;
  // The step depends on the stored type: a flag flips, text and lists grow by an x, floating
  // values rise by 0.25 and the remaining types by 1.
  return std::visit(
      [](auto v) -> bool {
        using V = decltype(v);
        // A row without a stored value has nothing to change, and the caller skips it.
        if constexpr (std::is_same_v<V, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<V, bool*>) {
          *v = !*v;
          return true;
        } else if constexpr (std::is_same_v<V, std::string*>) {
          *v += "x";
          return true;
        } else if constexpr (std::is_same_v<V, std::vector<std::string>*>) {
          v->push_back("x");
          return true;
        } else if constexpr (std::is_floating_point_v<std::remove_pointer_t<V>>) {
          *v += 0.25f;
          return true;
        } else {
          *v += 1;
          return true;
        }
      },
      p.value);
}

}  // namespace

// For each parameter, a checkpoint is written with the unchanged header lines and then read back
// by a run that differs in that one parameter. The header mark alone decides whether the reading
// must fail.
TEST(Parameters, MarkedOnesRefusedWhenChangedAtResumeOthersAccepted) {
  temp_dir dir;
  for (const command_case& c : cases()) {
    const parameter_table declared = c.declaration();
    std::set<std::string> marked;
    for (const parameter& p : declared.rows())
      if (p.in_header()) marked.insert(p.name);
    // The sets must be equal, so a parameter newly marked without being listed fails here just as
    // a lost one does.
    EXPECT_EQ(marked, c.must_match) << c.command;

    for (const parameter& row : declared.rows()) {
      if (row.file && !row.in_header()) continue;  // matched by its checksum
      parameter_table table = c.declaration();
      // Applied before the header lines are taken, so that the saved and the expected lines differ
      // only by the row under test. For polish, `start` is saved as "extend" and expected as
      // "extendx".
      for (const auto& [name, text] : c.base) set_text(table.find(name)->value, text);
      checkpoint_state saved;
      // These lines must be taken before the change below, which writes through the table's
      // pointers into the same values.
      saved.parameters = table.header_lines();
      const std::string path = dir.file(std::string(c.command) + "_checkpoint");
      checkpoint_write(path, saved);
      if (!change(*table.find(row.name))) continue;
      checkpoint_state expected;
      expected.parameters = table.header_lines();
      expected.degree = -1;
      // An empty text means that the checkpoint was accepted.
      const std::string refused = error_of([&] { checkpoint_read(path, expected); });
      if (row.in_header())
        EXPECT_NE(refused.find("does not match this run"), std::string::npos)
            << c.command << " --" << row.name << " changed at resume: " << refused;
      else
        EXPECT_EQ(refused, "") << c.command << " --" << row.name << " changed at resume";
    }
  }
}

// Runs each command for real and looks in its record for the names that its declaration promises,
// so a parameter declared but never recorded is caught.
TEST(Parameters, EveryRecordedOneIsInTheRunRecord) {
  temp_dir dir;
  const std::string net1 = dir.write("a.el", ring_edge_list("a", 8, 3, 1));
  const std::string net2 = dir.write("b.el", ring_edge_list("b", 11, 4, 2));
  const std::string pairs = dir.write("sim.txt", "a0 b0 0.5\na1 b1 1\n");
  const std::string nets = " --net1 " + net1 + " --net2 " + net2;
  // The order matters: score reads the alignment that polish wrote to "p", and uses the same file
  // as the truth.
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"align", "align" + nets + " --generations 2 --pop-size 8 --threads 1 --seed 2 --quiet "
                "--node-sim-pairs " + pairs + " --alpha 0.7 --out-dir " + dir.path +
                " --prefix a"},
      {"polish", "polish" + nets + " --random-start --iterations 50 --threads 1 --seed 2 --quiet "
                 "--node-sim-pairs " + pairs + " --alpha 0.7 --out " + dir.file("p")},
      {"score", "score" + nets + " --alignment " + dir.file("p") + " --node-sim-pairs " + pairs +
                    " --alpha 0.7 --truth " + dir.file("p") + " --out " + dir.file("s")},
      {"multi-align", "multi-align --net " + net1 + " --net " + net2 + " --net " + net1 +
                          " --iterations 50 --threads 1 --seed 2 --quiet --node-sim-pairs 1 2 " +
                          pairs + " --alpha 0.7 --out-dir " + dir.path + " --prefix m"},
  };
  // In the same order as the runs, since one index serves both lists.
  const std::vector<std::string> records = {dir.file("a_run.json"), dir.file("p_run.json"), dir.file("s_run.json"),
                                            dir.file("m_run.json")};
  for (size_t k = 0; k < runs.size(); ++k) {
    std::string out, err;
    ASSERT_EQ(run_command(std::string(TAVRO_CLI_PATH) + " " + runs[k].second, &out, &err), 0)
        << runs[k].second << "\n" << err;
    const std::string json = read_file(records[k]);
    const size_t begin = json.find("\"parameters\": {");
    // The search starts at the block's opening and stops at the first closing brace indented by
    // two spaces, so a name found elsewhere in the record does not count.
    const size_t end = json.find("\n  }", begin);
    ASSERT_NE(begin, std::string::npos);
    const std::string parameters = json.substr(begin, end - begin);
    const command_case* c = nullptr;
    for (const command_case& each : cases())
      if (runs[k].first == each.command) c = &each;
    ASSERT_TRUE(c);
    // align's command line records its own values beside the run's.
    std::vector<parameter_table> declared = {c->declaration()};
    // Without this second table, the values declared only by align's command line would go
    // unchecked.
    if (runs[k].first == "align") declared.push_back(align_declaration());
    std::set<std::string> keys;
    for (const parameter_table& table : declared) {
      // The names come from two sources: what the table records with its default values, and the
      // record name of every row that has one. The set merges those found in both.
      run_record by_default;
      table.record_into(&by_default);
      for (const auto& p : by_default.parameters) keys.insert(p.first);
      for (const parameter& p : table.rows())
        if (!p.record.empty()) keys.insert(p.record);
    }
    // Keeps the loop below from passing with few or no names to look for.
    EXPECT_GT(keys.size(), 8U) << c->command;
    // The quotes and colon around the name keep it from matching part of a longer name or a plain
    // value.
    for (const std::string& key : keys)
      EXPECT_NE(parameters.find("\"" + key + "\": "), std::string::npos)
          << c->command << "'s record has no " << key;
  }
}
