// Runs that end badly: memory that cannot be had, a run killed while it
// writes its files, and many runs in one process that must leave nothing
// behind (memory, open files, run-state).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "genetic.h"
#include "graph.h"
#include "support.h"
#include "tavrouimain.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TAVRO_SANITIZED 1
#endif
#if __has_feature(address_sanitizer)
#define TAVRO_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRO_SANITIZED 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVRO_LEAK_CHECK 1
#endif
#ifdef TAVRO_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

using graph_handle = test_graph_ptr;

graph_handle read_network(const std::string& path) {
  graph* g = nullptr;
  std::string error = error_of([&] { g = graph_read(path.c_str()); });
  EXPECT_EQ(error, "") << path;
  return graph_handle(g);
}

// The name sets of two networks, for checking files that name their nodes.
struct name_sets {
  std::set<std::string> first, second;
  name_sets(const graph& g1, const graph& g2) {
    for (const vertex* v : g1.vertex_by_number) first.insert(v->name);
    for (const vertex* v : g2.vertex_by_number) second.insert(v->name);
  }
};

// "" when `text` is a whole alignment file for these networks: one line per
// Network 1 node, each "name1 name2", every Network 1 node once, images
// distinct. Otherwise what is wrong with it.
std::string alignment_fault(const std::string& text, const name_sets& names) {
  if (text.empty() || text.back() != '\n') return "does not end with a line feed";
  std::set<std::string> seen1, seen2;
  for (const std::string& line : lines_of(text)) {
    size_t space = line.find(' ');
    if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos)
      return "line is not two names: " + line;
    std::string a = line.substr(0, space), b = line.substr(space + 1);
    if (!names.first.count(a)) return "not a Network 1 node: " + a;
    if (!names.second.count(b)) return "not a Network 2 node: " + b;
    if (!seen1.insert(a).second) return "Network 1 node listed twice: " + a;
    if (!seen2.insert(b).second) return "Network 2 node mapped to twice: " + b;
  }
  if (seen1.size() != names.first.size()) return "not every Network 1 node is listed";
  return "";
}

// "" when `text` is a whole conserved-subgraph file: lines "a=x i b=y".
std::string subgraph_fault(const std::string& text, const name_sets& names) {
  if (!text.empty() && text.back() != '\n') return "does not end with a line feed";
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string> w = words_of(line);
    if (w.size() != 3 || w[1] != "i") return "not a SIF line: " + line;
    for (const std::string& label : {w[0], w[2]}) {
      size_t eq = label.find('=');
      if (eq == std::string::npos || !names.first.count(label.substr(0, eq)) ||
          !names.second.count(label.substr(eq + 1)))
        return "bad label: " + label;
    }
  }
  return "";
}

// "" when `text` is a sequence of whole statistics records.
std::string stats_fault(const std::string& text, bool single_final) {
  static const char* keys[] = {"generation", "score",     "node_score",      "EC_score",
                               "ICS_score",  "S3_score",  "node_correctness"};
  std::vector<std::string> lines = lines_of(text);
  if (text.empty() || text.back() != '\n' || lines.size() % 8 != 0) return "partial record";
  for (size_t i = 0; i < lines.size(); i += 8) {
    for (int k = 0; k < 7; ++k) {
      std::vector<std::string> w = words_of(lines[i + k]);
      if (w.size() != 2 || w[0] != keys[k]) return "bad record line: " + lines[i + k];
    }
    if (!lines[i + 7].empty()) return "record not followed by a blank line";
  }
  if (single_final && (lines.size() != 8 || lines[0] != "generation final"))
    return "not one final record";
  return "";
}

// ------------------------------------------------------------ memory

// A population that cannot be allocated under a lowered address-space limit
// ends with the "... Not enough memory?" message and status 1, and nothing
// is written. Address-space limits do not work under the sanitizers, which
// reserve huge shadow regions.
TEST(MemoryExhaustion, PopulationThatDoesNotFitEndsWithAMessage) {
#ifdef TAVRO_SANITIZED
  GTEST_SKIP() << "address-space limits do not apply under sanitizers";
#endif
  struct {
    const char* pop_size;
    const char* elite;
  } cases[] = {
      {"200000", "0.5"},      // ~2.9 GB of permutations
      {"1500000000", "0.1"},  // 2 x size - elite does not fit an int
      {"2147483647", "0.5"},  // the largest size the form accepts
  };
  for (auto& c : cases) {
    temp_dir out;
    std::string command = "ulimit -v 1048576 && exec '" + std::string(TAVRO_CLI_PATH) +
                          "' align --net1 '" + data_path("SPombe.el") + "' --net2 '" +
                          data_path("RNorvegicus.el") + "' --out-dir '" + out.path +
                          "' --prefix m --pop-size " + c.pop_size + " --elite " + c.elite +
                          " --generations 1 --threads 1 --seed 1 --quiet";
    std::string output, error;
    int status = run_command(command, &output, &error);
    EXPECT_EQ(status, 1) << command << "\n" << error;
    std::vector<std::string> lines = lines_of(error);
    ASSERT_EQ(lines.size(), 1u) << error;
    const std::string tail = ". Not enough memory?";
    ASSERT_GE(lines[0].size(), tail.size()) << error;
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << error;
    EXPECT_TRUE(files_in(out.path).empty()) << c.pop_size;
  }
}

// The similarity matrix of two networks of 20000 nodes (1.6 GB of floats)
// does not fit under the same limit: both formats end with the matrix's
// message before the file is read.
TEST(MemoryExhaustion, MatrixThatDoesNotFitEndsWithAMessage) {
#ifdef TAVRO_SANITIZED
  GTEST_SKIP() << "address-space limits do not apply under sanitizers";
#endif
  temp_dir dir;
  std::string chain;
  for (int i = 0; i + 1 < 20000; ++i)
    chain += "n" + std::to_string(i) + " n" + std::to_string(i + 1) + "\n";
  const std::string net = dir.write("chain.txt", chain);
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  for (const std::string& matrix : {dir.write("m.txt", "20000 20000\n0\n"),
                                    dir.write("m.csv", "n0,n0,1\n")}) {
    std::string command = "ulimit -v 1048576 && exec '" + std::string(TAVRO_CLI_PATH) +
                          "' align --net1 '" + net + "' --net2 '" + net + "' --out-dir '" + out +
                          "' --prefix m --pop-size 4 --generations 1 --threads 1 --seed 1 "
                          "--quiet --node-sim '" + matrix + "'";
    std::string error;
    EXPECT_EQ(run_command(command, nullptr, &error), 1) << command << "\n" << error;
    EXPECT_EQ(error, "Error allocating matrix. Not enough memory?\n");
    EXPECT_TRUE(files_in(out).empty());
  }
}

// An alignment file of one endless token (/dev/zero, named directly or from
// an initial-population list) under a 400 MB limit: the reader must stop at
// once with a message instead of filling the memory (it once ended in
// terminate on std::bad_alloc).
TEST(MemoryExhaustion, EndlessTokenInAlignmentFileEndsWithAMessage) {
#ifdef TAVRO_SANITIZED
  GTEST_SKIP() << "address-space limits do not apply under sanitizers";
#endif
  temp_dir dir;
  const std::string n1 = dir.write("n1.txt", "a b\nb c\n");
  const std::string n2 = dir.write("n2.txt", "w x\nx y\ny z\nz v\n");
  std::string zero = "..";
  for (char c : dir.path)
    if (c == '/') zero += "/..";
  zero += "/dev/zero";
  const std::string list = dir.write("list.txt", zero + "\n");
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  const std::string cli = "ulimit -v 400000 && exec '" + std::string(TAVRO_CLI_PATH) + "' ";
  struct {
    std::string command;
    std::string message;
  } cases[] = {
      {"score --net1 '" + n1 + "' --net2 '" + n2 + "' --alignment /dev/zero",
       "Unknown vertex name in alignment file: /dev/zero: ..."},
      {"align --net1 '" + n1 + "' --net2 '" + n2 + "' --out-dir '" + out +
           "' --prefix r --pop-size 4 --generations 1 --seed 1 --quiet --init-pop '" + list + "'",
       "Unknown vertex name in alignment file: " + dir.path + "/" + zero + ": ..."},
  };
  for (auto& c : cases) {
    std::string error;
    EXPECT_EQ(run_command(cli + c.command, nullptr, &error), 1) << c.command << "\n" << error;
    EXPECT_EQ(error, c.message + "\n") << c.command;
  }
  EXPECT_TRUE(files_in(out).empty());
}

// ------------------------------------------------------------ killed run

pid_t start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A run killed with SIGKILL while it writes an alignment per generation
// leaves only whole files: every alignment, SIF and statistics file present
// parses completely. Kill moments: as soon as the first output appears, after
// a few outputs, after many, during the final files, and at fixed times.
TEST(KilledRun, LeavesOnlyWholeFiles) {
  const std::string net1 = data_path("SPombe.el"), net2 = data_path("RNorvegicus.el");
  graph_handle g1 = read_network(net1), g2 = read_network(net2);
  ASSERT_TRUE(g1 && g2);
  const name_sets names(*g1, *g2);
  struct {
    int generations;
    int outputs_before_kill;  // intermediate alignments present when killed
    bool during_final;        // kill once the final statistics appear
    int delay_ms;             // or this long after the start, when not 0
  } cases[] = {{2000, 1, false, 0},   {2000, 4, false, 0},   {2000, 25, false, 0},
               {20, 0, true, 0},      {2000, 0, false, 150}, {2000, 0, false, 333},
               {2000, 0, false, 700}};
  int checked_files = 0;
  for (auto& c : cases) {
    temp_dir out;
    const std::string gens = std::to_string(c.generations);
    pid_t pid = start({TAVRO_CLI_PATH, "align", "--net1", net1, "--net2", net2, "--out-dir",
                       out.path, "--prefix", "k", "--pop-size", "10", "--generations", gens,
                       "--freq", gens, "--threads", "2", "--seed", "7", "--quiet"});
    ASSERT_GT(pid, 0);
    const std::string intermediate = "k_S3_10_" + gens + "_";
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(120);
    bool killed = false;
    int status = 0;
    while (!killed) {
      int outputs = 0;
      bool final_seen = false;
      for (const std::string& name : files_in(out.path)) {
        if (name.rfind(intermediate, 0) == 0) ++outputs;
        if (name == "k_final_stats.txt") final_seen = true;
      }
      bool due = c.delay_ms ? std::chrono::steady_clock::now() - started >=
                                  std::chrono::milliseconds(c.delay_ms)
                 : c.during_final ? final_seen
                                  : outputs >= c.outputs_before_kill;
      if (due || std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        killed = true;
      } else if (waitpid(pid, &status, WNOHANG) == pid) {
        break;  // finished before the kill moment: its files are checked all the same
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    if (killed) waitpid(pid, &status, 0);
    const std::vector<std::string> left = files_in(out.path);

    for (const std::string& name : left) {
      const std::string text = read_file(out.file(name));
      std::string fault;
      if (name.rfind(intermediate, 0) == 0 || name == "k_final_alignment.txt")
        fault = alignment_fault(text, names);
      else if (name == "k_final_visualize.sif")
        fault = subgraph_fault(text, names);
      else if (name == "k_stats.txt")
        fault = stats_fault(text, false);
      else if (name == "k_final_stats.txt")
        fault = stats_fault(text, true);
      else if (name == "k_nodes.tsv" || name == "k_run.json")
        // Written at the very end, just before the process exits: a kill
        // that lands there finds them, whole or not at all.
        fault = text.empty() || text.back() != '\n' ? "not whole" : "";
      else {
        // Files are unnamed until complete: a kill leaves no scratch file.
        ADD_FAILURE() << "left behind: " << name;
        continue;
      }
      ++checked_files;
      EXPECT_EQ(fault, "") << name << " (generations " << gens << ", kill after "
                           << c.outputs_before_kill << " outputs or " << c.delay_ms << " ms)";
    }
  }
  EXPECT_GT(checked_files, 10);
}

// ------------------------------------------------------------ repeated runs

std::string ring(const std::string& prefix, int n, int chords) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += prefix + std::to_string(i) + " " + prefix + std::to_string((i + 1) % n) + "\n";
  for (int k = 0; k < chords; ++k)
    text += prefix + std::to_string(k % n) + " " + prefix + std::to_string((k * 7 + 3) % n) + "\n";
  return text;
}

// Many runs of the driver in one process, failures of every kind (before the
// population exists, while it is read, in the middle of the generations, at
// the last output) between successful ones: every outcome is right, the
// run-state is clean afterwards, and no memory or file descriptor is left
// behind (the leak check runs under AddressSanitizer).
TEST(RepeatedRuns, FailuresBetweenSuccessesLeaveNothingBehind) {
  temp_dir dir;
  const std::string n1 = dir.write("n1.txt", ring("a", 20, 10));
  const std::string n2 = dir.write("n2.txt", ring("b", 26, 12));
  const std::string bad_gw = dir.write("bad.gw", "h\nh\nh\nh\n2\n|{a}|\n|{b}|\n1\n1 9 0 |{}|\n");
  std::string matrix = "20 26\n";
  for (int k = 0; k < 20 * 26; ++k) matrix += k == 300 ? "-1 " : "0.5 ";
  const std::string bad_matrix = dir.write("bad-matrix.txt", matrix);
  std::string csv;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 26; ++j)
      csv += "a" + std::to_string(i) + ",b" + std::to_string(j) + "," + (i == j ? "1" : "0") + "\n";
  const std::string good_csv = dir.write("sim.csv", csv);
  std::string alignment;
  for (int i = 0; i < 20; ++i) alignment += "a" + std::to_string(i) + " b" + std::to_string(i) + "\n";
  dir.write("good.txt", alignment);
  dir.write("bad.txt", "a0 b0\na1 zz\n");
  const std::string good_list = dir.write("good-list.txt", "good.txt\ngood.txt\n");
  const std::string bad_list = dir.write("bad-list.txt", "good.txt\nbad.txt\n");
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);

  struct run {
    const char* what;
    std::function<void(const std::string& prefix)> body;
    std::string error;  // "" for a run that must finish; @P@ is the prefix
  };
  const std::string missing = dir.file("missing.txt");
  std::vector<run> runs = {
      {"plain", [&](const std::string& p) {
         run_simulation(n1.c_str(), n2.c_str(), nullptr, p.c_str(), 2, 8, 4, 6, 3, 0.5f, nullptr, 2);
       }, ""},
      {"missing network", [&](const std::string& p) {
         run_simulation(n1.c_str(), missing.c_str(), nullptr, p.c_str(), 2, 8, 4, 6, 3, 0.5f, nullptr, 2);
       }, "Couldn't open network file: " + missing},
      {"csv and list", [&](const std::string& p) {
         run_simulation(n1.c_str(), n2.c_str(), good_list.c_str(), p.c_str(), 0, 6, 3, 4, 0, 0.3f,
                        good_csv.c_str(), 3);
       }, ""},
      {"bad .gw", [&](const std::string& p) {
         run_simulation(bad_gw.c_str(), n2.c_str(), nullptr, p.c_str(), 2, 8, 4, 6, 3, 0.5f, nullptr, 1);
       }, "File format error in network file: " + bad_gw},
      {"bad matrix", [&](const std::string& p) {
         run_simulation(n1.c_str(), n2.c_str(), nullptr, p.c_str(), 1, 8, 4, 6, 3, 0.5f,
                        bad_matrix.c_str(), 2);
       }, "Disallowed negative number in matrix file: " + bad_matrix},
      {"bad alignment in the list", [&](const std::string& p) {
         run_simulation(n1.c_str(), n2.c_str(), bad_list.c_str(), p.c_str(), 2, 8, 4, 6, 3, 0.5f,
                        nullptr, 2);
       }, "Unknown vertex name in alignment file: " + dir.file("bad.txt") + ": zz"},
      {"unwritable output", [&](const std::string&) {
         std::string p = out + "/no-such-folder/r";
         run_simulation(n1.c_str(), n2.c_str(), nullptr, p.c_str(), 2, 8, 4, 6, 3, 0.5f, nullptr, 2);
       }, "alignment_write: Couldn't open file: " + out + "/no-such-folder/r_S3_8_6_0.txt"},
      {"blocked in the middle", [&](const std::string& p) {
         std::filesystem::create_directory(p + "_S3_8_6_4.txt");
         run_simulation(n1.c_str(), n2.c_str(), nullptr, p.c_str(), 2, 8, 4, 6, 3, 0.5f, nullptr, 2);
       }, "alignment_write: Couldn't open file: @P@_S3_8_6_4.txt"},
      {"blocked at the end", [&](const std::string& p) {
         std::filesystem::create_directory(p + "_final_visualize.sif");
         run_simulation(n1.c_str(), n2.c_str(), nullptr, p.c_str(), 1, 8, 2, 6, 0, 0.5f, nullptr, 3);
       }, "alignment_common_subgraph_write: Couldn't open file: @P@_final_visualize.sif"},
      {"population of one", [&](const std::string& p) {
         run_simulation(n1.c_str(), n2.c_str(), nullptr, p.c_str(), 2, 1, 0, 6, 3, 0.5f, nullptr, 1);
       }, "\"Population Size\" must be at least 2: a population of one member cannot supply two "
          "different parents"},
  };

  graph_handle g1 = read_network(n1), g2 = read_network(n2);
  const name_sets names(*g1, *g2);
  g1.reset();
  g2.reset();
  const int descriptors = open_descriptors();
  int number = 0;
  for (int round = 0; round < 4; ++round) {
    for (run& r : runs) {
      const std::string prefix = out + "/r" + std::to_string(number++);
      tv_finalstr[0] = '\0';
      std::string error = error_of([&] { r.body(prefix); });
      std::string expected = r.error;
      for (size_t at = expected.find("@P@"); at != std::string::npos; at = expected.find("@P@"))
        expected.replace(at, 3, prefix);
      EXPECT_EQ(error, expected) << r.what << " (round " << round << ")";
      EXPECT_EQ(tavroerrorp, 0);
      EXPECT_EQ(tavrodonep, 0);
      if (!expected.empty()) continue;
      EXPECT_EQ(std::string(tv_finalstr),
                "TAVRO++ has finished running.\nFinal alignment statistics saved to " + prefix +
                    "_final_stats.txt\nFinal alignment saved to " + prefix +
                    "_final_alignment.txt\nCommon conserved subgraph saved to " + prefix +
                    "_final_visualize.sif\n")
          << r.what;
      EXPECT_EQ(alignment_fault(read_file(prefix + "_final_alignment.txt"), names), "") << r.what;
      EXPECT_EQ(stats_fault(read_file(prefix + "_final_stats.txt"), true), "") << r.what;
    }
  }
  EXPECT_EQ(open_descriptors(), descriptors) << "a run left a file open";
  for (const std::string& name : files_in(out))
    EXPECT_NE(name.rfind(".tavro-tmp-", 0), 0u) << "scratch file left behind: " << name;
#ifdef TAVRO_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked (report above)";
#endif
}

// tavro-cli align over a spread of valid forms drawn at random (fixed seed):
// tiny and equal-sized networks, populations of 2, elite fractions near 0 and
// 1, more threads than members, every output frequency, both similarity
// formats, lists shorter and longer than the population, polish. Every run
// finishes with status 0 and whole files, as many outputs as the frequency
// asks for. Under the sanitizer builds the command line is sanitized too.
TEST(RandomForms, EveryValidFormFinishesWithWholeFiles) {
  temp_dir dir;
  unsigned state = 12345u;
  auto draw = [&state](int lo, int hi) {
    state = state * 1103515245u + 12345u;
    return lo + static_cast<int>((state >> 8) % static_cast<unsigned>(hi - lo + 1));
  };
  const char* elites[] = {"0.01", "0.3", "0.5", "0.9", "0.99"};
  const char* measures[] = {"S3", "EC", "ICS"};
  for (int run = 0; run < 30; ++run) {
    const int n1 = draw(1, 12), n2 = n1 + draw(0, 6);
    const std::string net1 = dir.write("n1.txt", ring("a", n1, draw(0, 8)));
    const std::string net2 = dir.write("n2.txt", ring("b", n2, draw(0, 8)));
    const int pop = draw(2, 10), gens = draw(1, 10), freq = draw(0, gens);
    const std::string out = dir.file("out" + std::to_string(run));
    std::filesystem::create_directory(out);
    std::string command = "'" + std::string(TAVRO_CLI_PATH) + "' align --net1 '" + net1 +
                          "' --net2 '" + net2 + "' --out-dir '" + out + "' --prefix p --quiet" +
                          " --seed " + std::to_string(run) + " --pop-size " +
                          std::to_string(pop) + " --generations " + std::to_string(gens) +
                          " --freq " + std::to_string(freq) + " --elite " + elites[draw(0, 4)] +
                          " --threads " + std::to_string(draw(1, 12)) + " --measure " +
                          measures[draw(0, 2)];
    if (draw(0, 2) == 0) {
      std::string csv;
      for (int i = 0; i < n1; ++i)
        for (int j = 0; j < n2; ++j)
          csv += "a" + std::to_string(i) + ",b" + std::to_string(j) + "," +
                 std::to_string(draw(0, 100) / 100.0) + "\n";
      command += " --alpha 0.5 --node-sim '" + dir.write("sim.csv", csv) + "'";
    }
    if (draw(0, 2) == 0) {
      std::string alignment;
      for (int i = 0; i < n1; ++i)
        alignment += "a" + std::to_string(i) + " b" + std::to_string((i + run) % n2) + "\n";
      dir.write("al.txt", alignment);
      std::string list;
      for (int k = draw(0, pop + 1); k > 0; --k) list += "al.txt\n";
      command += " --init-pop '" + dir.write("list.txt", list) + "'";
    }
    if (draw(0, 3) == 0) command += " --polish-iterations " + std::to_string(draw(1, 300));

    std::string error;
    ASSERT_EQ(run_command(command, nullptr, &error), 0) << command << "\n" << error;
    graph_handle g1 = read_network(net1), g2 = read_network(net2);
    const name_sets names(*g1, *g2);
    EXPECT_EQ(alignment_fault(read_file(out + "/p_final_alignment.txt"), names), "") << command;
    EXPECT_EQ(subgraph_fault(read_file(out + "/p_final_visualize.sif"), names), "") << command;
    EXPECT_EQ(stats_fault(read_file(out + "/p_final_stats.txt"), true), "") << command;
    int outputs = 0;
    for (const std::string& name : files_in(out)) {
      if (name.rfind("p_final_", 0) == 0 || name == "p_stats.txt") continue;
      if (name == "p_run.json" || name == "p_nodes.tsv") continue;  // the run's records
      ++outputs;
      EXPECT_EQ(alignment_fault(read_file(out + "/" + name), names), "") << name;
    }
    const int expected = freq == 0 ? 0 : 1 + gens / (gens / freq);
    EXPECT_EQ(outputs, expected) << command;
    if (freq != 0) {
      const std::string stats = read_file(out + "/p_stats.txt");
      EXPECT_EQ(stats_fault(stats, false), "") << command;
      EXPECT_EQ(lines_of(stats).size(), 8u * expected) << command;
    }
  }
}

}  // namespace
