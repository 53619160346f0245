// What every tavro-cli command does alike: required networks, the default
// prefix, the measure in any case, seeds that differ and repeat, and the
// progress display on a terminal and elsewhere. The refusals are rows of
// tests/bad-inputs/cases.tsv.
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "support.h"

namespace {

const std::string kCli = TAVRO_CLI_PATH;

// Runs `command` with a terminal as its standard input, output and error;
// returns the status and everything the terminal showed.
int run_on_terminal(const std::string& command, std::string* shown) {
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return -1;
  if (child == 0) {
    // A terminal that moves its cursor, whatever the suite runs under (CI and
    // editors' shells set TERM=dumb); a command may still set its own.
    setenv("TERM", "xterm", 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  shown->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      shown->append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The value of the line "key value" in a record ("" when there is none).
std::string value_of(const std::string& text, const std::string& key) {
  const std::string start = "\n" + text;
  const size_t at = start.find("\n" + key + " ");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return start.substr(from, start.find('\n', from) - from);
}

unsigned long seed_of(const std::string& out) {
  const size_t at = out.find("Seed: ");
  return at == std::string::npos ? 0 : std::stoul(out.substr(at + 6));
}

std::set<std::string> entries_of(const std::string& folder) {
  std::set<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The most '#' in any drawing of the 24-character bar.
int fullest_bar(const std::string& shown) {
  int most = -1;
  for (size_t at = shown.find('['); at != std::string::npos; at = shown.find('[', at + 1)) {
    if (at + 25 >= shown.size() || shown[at + 25] != ']') continue;
    const std::string bar = shown.substr(at + 1, 24);
    if (bar.find_first_not_of("#-") != std::string::npos) continue;
    most = std::max(most, static_cast<int>(std::count(bar.begin(), bar.end(), '#')));
  }
  return most;
}

struct cli_manners : ::testing::Test {
  small_pair net;
  temp_dir out;
  std::string out_text, err_text;
  std::string nets() const { return " --net1 " + net.path1 + " --net2 " + net.path2; }
};

TEST_F(cli_manners, NetworksAreRequiredAndMarkedSo) {
  for (const char* command : {"align", "score", "polish"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(run_command(kCli + " " + command + " --help", &out_text, &err_text), 0);
    EXPECT_NE(out_text.find("--net1 TEXT REQUIRED"), std::string::npos) << out_text;
    EXPECT_NE(out_text.find("--net2 TEXT REQUIRED"), std::string::npos) << out_text;
  }
  EXPECT_EQ(run_command(kCli + " align --net2 " + net.path2 + " --out-dir " + out.path, &out_text,
                        &err_text),
            2);
  EXPECT_EQ(err_text, "--net1 is required (tavro-cli align --help lists the options)\n");
  EXPECT_EQ(run_command(kCli + " align --net1 " + net.path1 + " --out-dir " + out.path, &out_text,
                        &err_text),
            2);
  EXPECT_EQ(err_text, "--net2 is required (tavro-cli align --help lists the options)\n");
  EXPECT_TRUE(entries_of(out.path).empty());
}

TEST_F(cli_manners, DefaultThreadsAreTheProcessorsTheProcessMayUse) {
  if (run_command("command -v taskset >/dev/null") != 0) GTEST_SKIP() << "no taskset";
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  // One processor, and two where this process has two: under taskset the
  // help, align and polish all take the narrowed count, not the machine's.
  std::vector<std::string> lists;
  for (int cpu = 0; cpu < CPU_SETSIZE && lists.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &mine))
      lists.push_back(lists.empty() ? std::to_string(cpu) : lists.back() + "," + std::to_string(cpu));
  for (size_t k = 0; k < lists.size(); ++k) {
    const std::string expected = std::to_string(k + 1);
    const std::string cli = "taskset -c " + lists[k] + " " + kCli;
    SCOPED_TRACE("taskset -c " + lists[k]);
    for (const char* command : {"align", "polish"}) {
      ASSERT_EQ(run_command(cli + " " + command + " --help", &out_text, &err_text), 0);
      EXPECT_NE(out_text.find("(default: " + expected + ", the processors this process may use)"),
                std::string::npos)
          << out_text;
    }
    ASSERT_EQ(run_command(cli + " align" + nets() + " --out-dir " + out.path +
                              " --prefix a --pop-size 6 --generations 2 --seed 1 --quiet",
                          &out_text, &err_text),
              0)
        << err_text;
    ASSERT_EQ(run_command(cli + " polish" + nets() + " --random-start --iterations 50 --seed 1 " +
                              "--quiet --out " + out.file("p.aln"),
                          &out_text, &err_text),
              0)
        << err_text;
    for (const std::string& record : {out.file("a_run.json"), out.file("p.aln_run.json")})
      EXPECT_NE(read_file(record).find("\n  \"threads\": " + expected + ",\n"), std::string::npos)
          << record << "\n" << read_file(record);
  }
}

TEST_F(cli_manners, PrefixDefaultsToTheTwoNetworkNames) {
  // Folders and extensions (".gz" and the format's) go; an empty prefix is
  // no prefix.
  std::filesystem::create_directory(net.dir.file("ppi"));
  const std::string a = net.dir.write_gz("ppi/SPombe.el.gz", read_file(net.path1));
  const std::string b = net.dir.write("RNorvegicus.simple.el", read_file(net.path2));
  struct prefix_case {
    std::string args, stats;
  };
  for (const prefix_case& c :
       {prefix_case{nets(), "net1-net2_final_stats.txt"},
        prefix_case{" --net1 " + a + " --net2 " + b, "SPombe-RNorvegicus.simple_final_stats.txt"},
        prefix_case{nets() + " --prefix ''", "net1-net2_final_stats.txt"}}) {
    SCOPED_TRACE(c.args);
    temp_dir dir;
    ASSERT_EQ(run_command(kCli + " align" + c.args + " --out-dir " + dir.path +
                              " --pop-size 6 --generations 2 --threads 1 --quiet",
                          &out_text, &err_text),
              0)
        << err_text;
    EXPECT_TRUE(entries_of(dir.path).count(c.stats)) << out_text;
    EXPECT_NE(out_text.find("Final alignment statistics saved to " + dir.path + "/" + c.stats),
              std::string::npos)
        << out_text;
  }
}

TEST_F(cli_manners, MeasureIsReadInAnyCaseByEveryCommand) {
  // align: the measure's name is part of the intermediate files' names.
  ASSERT_EQ(run_command(kCli + " align" + nets() + " --out-dir " + out.path +
                            " --prefix m --measure ics --pop-size 6 --generations 2 --freq 1 "
                            "--seed 3 --threads 1 --quiet",
                        &out_text, &err_text),
            0)
      << err_text;
  EXPECT_TRUE(entries_of(out.path).count("m_ICS_6_2_2.txt"));
  const std::string alignment = out.file("m_final_alignment.txt");
  // score: the score is the chosen measure.
  for (const char* measure : {"ec", "Ec", "EC"}) {
    ASSERT_EQ(run_command(kCli + " score" + nets() + " --alignment " + alignment + " --measure " +
                              measure,
                          &out_text, &err_text),
              0)
        << err_text;
    EXPECT_EQ(value_of(out_text, "score"), value_of(out_text, "EC_score")) << out_text;
  }
  // polish: the fitness in its record is the chosen measure's.
  ASSERT_EQ(run_command(kCli + " polish" + nets() + " --alignment " + alignment +
                            " --measure s3 --iterations 50 --threads 1 --seed 2 --quiet --out " +
                            out.file("p.txt"),
                        &out_text, &err_text),
            0)
      << err_text;
  const std::string record = read_file(out.file("p.txt_stats.txt"));
  EXPECT_EQ(value_of(record, "score"), value_of(record, "S3_score")) << record;
}

TEST_F(cli_manners, ClockSeedsDifferForRunsStartedTogetherAndArePrinted) {
  // Four runs started at once, in the same second.
  temp_dir dirs[4];
  std::string command;
  for (int k = 0; k < 4; ++k)
    command += kCli + " align" + nets() + " --out-dir " + dirs[k].path +
               " --prefix s --pop-size 6 --generations 1 --threads 1 --quiet > " +
               dirs[k].file("out.txt") + " & ";
  ASSERT_EQ(run_command(command + "wait", &out_text, &err_text), 0) << err_text;
  std::set<unsigned long> seeds;
  for (temp_dir& d : dirs) {
    const std::string printed = read_file(d.file("out.txt"));
    ASSERT_EQ(printed.rfind("Seed: ", 0), 0u) << printed;
    seeds.insert(seed_of(printed));
  }
  EXPECT_EQ(seeds.size(), 4u);

  // polish prints its seed too, and the seed repeats a run by moves.
  const std::string args = kCli + " polish" + nets() + " --random-start --iterations 200 " +
                           "--threads 2 --quiet --out ";
  ASSERT_EQ(run_command(args + out.file("a.txt"), &out_text, &err_text), 0) << err_text;
  ASSERT_EQ(out_text.rfind("Seed: ", 0), 0u) << out_text;
  const unsigned long seed = seed_of(out_text);
  ASSERT_EQ(run_command(args + out.file("b.txt") + " --seed " + std::to_string(seed), &out_text,
                        &err_text),
            0);
  EXPECT_EQ(out_text.rfind("Seed: " + std::to_string(seed) + "\n", 0), 0u) << out_text;
  EXPECT_EQ(read_file(out.file("a.txt")), read_file(out.file("b.txt")));
}

TEST_F(cli_manners, PolishShowsProgressUnlessQuiet) {
  const std::string args = kCli + " polish" + nets() + " --random-start --seconds 1 --threads 1 " +
                           "--out " + out.file("p.txt");
  ASSERT_EQ(run_command(args, &out_text, &err_text), 0) << err_text;
  // Not a terminal: plain lines, the last one when the budget is spent.
  EXPECT_EQ(err_text.rfind("polish, best ", 0), 0u) << err_text;
  EXPECT_NE(err_text.find("remaining 0:00\n"), std::string::npos) << err_text;
  // A report after the budget has nothing left to go, not an unknown time.
  EXPECT_EQ(err_text.find("remaining ?"), std::string::npos) << err_text;
  ASSERT_EQ(run_command(args + " --quiet", &out_text, &err_text), 0);
  EXPECT_EQ(err_text, "");
}

TEST_F(cli_manners, OnATerminalTheBarFollowsATimeLimitAndLinesAfterItStartFresh) {
  // Far more generations than the time allows: by generations the bar would
  // stay empty; by the time it fills.
  std::string shown;
  ASSERT_EQ(run_on_terminal(kCli + " align" + nets() + " --out-dir " + out.path +
                                " --prefix t --pop-size 20 --generations 100000000 "
                                "--time-limit 1.5 --threads 1",
                            &shown),
            0)
      << shown;
  EXPECT_GE(fullest_bar(shown), 18) << shown;
  const size_t limit = shown.find("Time limit reached after generation ");
  ASSERT_NE(limit, std::string::npos) << shown;
  EXPECT_EQ(shown[limit - 1], '\n') << shown.substr(limit > 200 ? limit - 200 : 0, 300);
  const size_t saved = shown.find("Final alignment statistics saved to ");
  ASSERT_NE(saved, std::string::npos);
  EXPECT_EQ(shown[saved - 1], '\n');

  // polish: the same bar, and its report on lines of their own.
  ASSERT_EQ(run_on_terminal(kCli + " polish" + nets() + " --random-start --seconds 1 "
                                "--threads 1 --out " + out.file("p.txt"),
                            &shown),
            0)
      << shown;
  EXPECT_NE(shown.find("] polish, best "), std::string::npos) << shown;
  EXPECT_EQ(fullest_bar(shown), 24) << shown;
  EXPECT_EQ(shown.find("remaining ?"), std::string::npos) << shown;
  const size_t report = shown.find("Polish: fitness ");
  ASSERT_NE(report, std::string::npos) << shown;
  EXPECT_EQ(shown[report - 1], '\n');

  // A terminal that cannot move its cursor gets the plain lines.
  ASSERT_EQ(run_on_terminal("TERM=dumb " + kCli + " polish" + nets() +
                                " --random-start --seconds 1 --threads 1 --out " +
                                out.file("p.txt"),
                            &shown),
            0);
  EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
  EXPECT_NE(shown.find("polish, best "), std::string::npos) << shown;
}

TEST_F(cli_manners, AlignDrawsItsPolishABarOfItsOwnBelowTheGenerations) {
  // On a terminal the polish's bar starts on a fresh line below the
  // generations' last drawing (never drawn over it), is complete at its end,
  // and the polish's report follows on a line of its own. A move budget: the
  // same drawings at any speed.
  const std::string align = kCli + " align" + nets() + " --out-dir " + out.path +
                            " --prefix q --pop-size 20 --generations 30 --threads 1 --seed 5 "
                            "--polish-iterations 20000";
  std::string shown;
  ASSERT_EQ(run_on_terminal(align, &shown), 0) << shown;
  const size_t generations = shown.find("] generation 30/30, best ");
  const size_t first = shown.find("] polish, best ");
  const size_t last = shown.rfind("] polish, best ");
  ASSERT_NE(generations, std::string::npos) << shown;
  ASSERT_NE(first, std::string::npos) << shown;
  ASSERT_GT(first, generations) << shown;
  const size_t drawing = shown.rfind("\r[", first);
  ASSERT_NE(drawing, std::string::npos);
  EXPECT_EQ(shown[drawing - 1], '\n') << shown.substr(generations, first - generations);
  EXPECT_EQ(shown.substr(last - 24, 24), std::string(24, '#')) << shown.substr(last - 30, 80);
  const size_t report = shown.find("Polish: fitness ");
  ASSERT_NE(report, std::string::npos) << shown;
  EXPECT_GT(report, last);
  EXPECT_EQ(shown[report - 1], '\n');
  // Elsewhere: plain lines, the polish's last one when it has ended.
  ASSERT_EQ(run_command(align, &out_text, &err_text), 0) << err_text;
  EXPECT_NE(err_text.find("generation 30/30, best "), std::string::npos) << err_text;
  const size_t plain = err_text.rfind("polish, best ");
  ASSERT_NE(plain, std::string::npos) << err_text;
  EXPECT_NE(err_text.find("remaining 0:00\n", plain), std::string::npos) << err_text;
  ASSERT_EQ(run_command(align + " --quiet", &out_text, &err_text), 0);
  EXPECT_EQ(err_text, "");
}

}  // namespace
