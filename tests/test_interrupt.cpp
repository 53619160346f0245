// Runs that end early: stop requests and signals leave whole files only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "genetic.h"
#include "carrier.h"
#include "graph.h"
#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {


std::map<std::string, std::string> final_files(const std::string& prefix) {
  std::map<std::string, std::string> files;
  for (const char* tail : {"_final_stats.txt", "_final_alignment.txt", "_final_visualize.sif"})
    files[tail] = read_file(prefix + tail);
  return files;
}

// The files of `folder` whose names start with `start` and hold "_final_".
std::vector<std::string> final_names_in(const std::string& folder, const std::string& start) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (strncmp(e->d_name, start.c_str(), start.size()) == 0 && strstr(e->d_name, "_final_"))
        names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct stop_test : ::testing::Test {
  small_pair net{14, 18};
  temp_dir out;
  std::string console;
  void TearDown() override { tv_clear_stop(); }
  run_report run(const std::string& prefix, int generations, const run_options& options,
                 std::string* error = nullptr) {
    run_report report;
    testing::internal::CaptureStdout();
    std::string e = error_of([&] {
      report = run_simulation(net.path1.c_str(), net.path2.c_str(), nullptr, prefix.c_str(), 2,
                              12, 4, generations, 0, 0.5f, nullptr, 3, options);
    });
    console = testing::internal::GetCapturedStdout();
    if (error) *error = e;
    EXPECT_EQ(e, "");
    return report;
  }
};

// A stop seen after generation k leaves exactly the final files that a run of
// k generations writes: the boundary is clean and nothing is lost.
TEST_F(stop_test, StopAtABoundaryWritesTheBestSoFar) {
  for (int k : {0, 1, 5}) {
    SCOPED_TRACE("stop after generation " + std::to_string(k));
    run_options short_run;
    short_run.seed = 99u;
    const run_report whole = run(out.file("short" + std::to_string(k)), k, short_run);
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(whole.generation, k);

    const std::string prefix = out.file("stopped" + std::to_string(k));
    run_report stopped;
    {
      // Only the stop ends this run.
      stop_deadline deadline;
      run_options stopping = short_run;
      stopping.progress = stop_after(k, SIGINT, deadline);
      stopped = run(prefix, 1000000, stopping);
    }
    tv_clear_stop();
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.stop_reason, SIGINT);
    EXPECT_EQ(stopped.generation, k);
    EXPECT_EQ(stopped.seed, 99u);
    EXPECT_NE(console.find("Run stopped after generation " + std::to_string(k) + " of 1000000.\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(final_files(prefix), final_files(out.file("short" + std::to_string(k))));
    EXPECT_EQ(stopped.alignment_path, prefix + "_final_alignment.txt");
    EXPECT_EQ(stopped.stats_path, prefix + "_final_stats.txt");
    EXPECT_EQ(stopped.sif_path, prefix + "_final_visualize.sif");
    EXPECT_DOUBLE_EQ(stopped.fitness, whole.fitness);
    EXPECT_GT(stopped.s3, 0);
    EXPECT_STRNE(tv_finalstr, "");
    EXPECT_EQ(std::string(tv_finalstr).find("TAVRO++ was stopped after generation"), 0u);
  }
}

// The line of a checkpoint that starts with `key`.
std::string checkpoint_line(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + " ");
  return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// A stop request that comes while a generation makes its children abandons
// that generation: whenever it comes, the final files are those of a run of
// the generations completed, and the generator is left as at that boundary,
// so the checkpoint written then holds the state a boundary stop would.
TEST(StopInsideAGeneration, KeepsTheLastWholeGeneration) {
  const std::string net1 = data_path("SPombe.el"), net2 = data_path("RNorvegicus.el");
  temp_dir out;
  auto simulate = [&](const std::string& prefix, int generations, int threads,
                      const run_options& options) {
    run_report report;
    testing::internal::CaptureStdout();
    const std::string error = error_of([&] {
      report = run_simulation(net1.c_str(), net2.c_str(), nullptr, prefix.c_str(), 2, 60, 20,
                              generations, 0, 0.5f, nullptr, threads, options);
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "");
    return report;
  };
  for (int threads : {1, 3}) {
    for (int delay_ms : {40, 130, 310}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, stop after " + std::to_string(delay_ms) +
                   " ms");
      const std::string tag = std::to_string(threads) + "_" + std::to_string(delay_ms);
      run_options options;
      options.seed = 8u;
      options.checkpoint_seconds = 1e-9;
      int reported = -1;
      options.progress = [&reported](int g, int, float) { reported = g; };
      const std::string prefix = out.file("stopped" + tag);
      tv_clear_stop();
      run_report stopped;
      {
        stop_deadline deadline;
        std::thread stopper([delay_ms, &deadline] {
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          tv_request_stop(SIGTERM);
          deadline.requested();
        });
        stopped = simulate(prefix, 1000000, threads, options);
        stopper.join();
      }
      tv_clear_stop();
      ASSERT_TRUE(stopped.stopped);
      EXPECT_EQ(stopped.generation, reported);
      const int k = stopped.generation;

      // The same run stopped cleanly after generation k.
      const std::string clean = out.file("clean" + tag);
      {
        stop_deadline deadline;
        run_options boundary = options;
        boundary.progress = stop_after(k, SIGTERM, deadline);
        simulate(clean, 1000000, threads, boundary);
      }
      tv_clear_stop();
      EXPECT_EQ(final_files(prefix), final_files(clean));
      const std::string cut = read_file(prefix + "_checkpoint");
      const std::string whole = read_file(clean + "_checkpoint");
      EXPECT_EQ(checkpoint_line(cut, "generation"), "generation " + std::to_string(k));
      EXPECT_EQ(checkpoint_line(cut, "rand_state"), checkpoint_line(whole, "rand_state"));
      EXPECT_NE(checkpoint_line(cut, "rand_state"), "");
    }
  }
}

// ------------------------------------------------------------ late failures

struct late_case {
  std::string out_dir;  // "" for the test's own folder
  std::string prefix;
  int frequency;
  std::string first_file;  // the file whose write would have failed
  const char* writer;
};

// An output folder that cannot take the results is refused before any
// network is read, with the message the first write would have given.
TEST_F(stop_test, UnwritableOutputIsRefusedBeforeTheNetworksAreRead) {
  const late_case cases[] = {
      {"", "missing/run", 0, "missing/run_final_stats.txt", "population_save_best_stats"},
      {"", "missing/run", 2, "missing/run_S3_12_4_0.txt", "alignment_write"},
      {"/proc", "run", 0, "run_final_stats.txt", "population_save_best_stats"},
  };
  for (const late_case& c : cases) {
    const std::string dir = c.out_dir.empty() ? out.path : c.out_dir;
    SCOPED_TRACE(dir + "/" + c.prefix);
    const std::string prefix = dir + "/" + c.prefix;
    testing::internal::CaptureStdout();
    const std::string error = error_of([&] {
      run_simulation(net.path1.c_str(), net.path2.c_str(), nullptr, prefix.c_str(), 2, 12, 4, 4,
                     c.frequency, 0.5f, nullptr, 2);
    });
    console = testing::internal::GetCapturedStdout();
    const std::string message =
        std::string(c.writer) + ": Couldn't open file: " + dir + "/" + c.first_file;
    EXPECT_EQ(error, message);
    EXPECT_EQ(console, message + "\n");  // no network was read
  }
  EXPECT_EQ(names_in(out.path), std::vector<std::string>{});

  std::string err;
  const std::string command = std::string(TAVRO_CLI_PATH) + " align --net1 " + net.path1 +
                              " --net2 " + net.path2 +
                              " --out-dir /proc --prefix run --generations 3 --quiet --seed 1";
  std::string cli_out;
  EXPECT_EQ(run_command(command, &cli_out, &err), 1);
  EXPECT_EQ(err, "population_save_best_stats: Couldn't open file: /proc/run_final_stats.txt\n");
  EXPECT_EQ(cli_out.find("Graph "), std::string::npos) << cli_out;
}

// The final files are written once, at the end: none exists during the
// polish, and a polish that fails leaves the generations' result in them and
// says so.
TEST_F(stop_test, FinalFilesComeAfterThePolishAndAFailedOneLeavesTheGenerations) {
  run_options plain;
  plain.seed = 21u;
  run(out.file("plain"), 6, plain);
  const auto generations_files = final_files(out.file("plain"));

  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing polish" : "polish");
    const std::string prefix = out.file(fails ? "failed" : "polished");
    run_options polished = plain;
    polished.polish_iterations = 20000;
    std::vector<std::string> during;
    polished.polish_starting = [&] {
      during = final_names_in(out.path, fails ? "failed" : "polished");
      if (fails) {
        tv_error("Error allocating polish moves. Not enough memory?");
        tv_quit(1);
      }
    };
    testing::internal::CaptureStdout();
    const std::string error = error_of([&] {
      run_simulation(net.path1.c_str(), net.path2.c_str(), nullptr, prefix.c_str(), 2, 12, 4, 6,
                     0, 0.5f, nullptr, 3, polished);
    });
    console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(during, std::vector<std::string>{});
    if (fails) {
      EXPECT_EQ(error, "Error allocating polish moves. Not enough memory?");
      EXPECT_NE(console.find("Polish failed: the final files hold the result of the "
                             "generations.\n"),
                std::string::npos);
      EXPECT_EQ(final_files(prefix), generations_files);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_NE(console.find("Polish: fitness"), std::string::npos);
      EXPECT_NE(final_files(prefix), generations_files);
      EXPECT_EQ(std::string(tv_finalstr).find("TAVRO++ has finished running.\nFinal"), 0u);
    }
  }
}

// A Polish-only run (the window's default) writes no final file before its
// end: a watcher polls the folder all through the run, and the polish's
// start looks too. A stop during the polish still writes them, with the
// best found.
TEST_F(stop_test, PolishOnlyRunWritesItsFinalFilesAtTheEndAlone) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "whole");
    const std::string start = stopped ? "stopped" : "whole";
    run_options o;
    o.seed = 8u;
    o.strategy = run_strategy::polish;
    o.polish_iterations = 400000;
    std::vector<std::string> at_start;
    o.polish_starting = [&] {
      at_start = final_names_in(out.path, start);
      if (stopped) tv_request_stop(0);  // as Cancel
    };
    // The polish's last progress call comes after its end, before the files.
    std::atomic<bool> polish_ended{false}, done{false};
    o.polish_progress = [&](double elapsed, double budget, double) {
      if (elapsed >= budget) polish_ended = true;
    };
    std::vector<std::string> seen_while_polishing;
    long long polls = 0;
    std::thread watcher([&] {
      while (!done.load()) {
        const bool polishing = !polish_ended.load();
        for (const std::string& name : final_names_in(out.path, start))
          if (polishing) seen_while_polishing.push_back(name);
        ++polls;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    const run_report report = run(out.file(start), 3, o);
    done = true;
    watcher.join();
    EXPECT_EQ(at_start, std::vector<std::string>{});
    EXPECT_GT(polls, 0);
    EXPECT_EQ(report.alignment_path, out.file(start) + "_final_alignment.txt");
    // A stopped polish makes no last progress call: its files count from its start.
    if (!stopped) {
      EXPECT_TRUE(polish_ended.load());
      EXPECT_EQ(seen_while_polishing, std::vector<std::string>{});
    }
    const auto files = final_files(out.file(start));
    for (const auto& f : files) EXPECT_FALSE(f.second.empty()) << f.first;
    EXPECT_NE(files.at("_final_stats.txt").find("generation final"), std::string::npos);
  }
}

// ------------------------------------------------------------ command line

// Starts tavro-cli with its standard output and error in files.
pid_t start_cli(const std::vector<std::string>& args, const std::string& out,
                const std::string& err) {
  std::vector<char*> argv;
  std::string cli = TAVRO_CLI_PATH;
  argv.push_back(&cli[0]);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// True once the process catches SIGINT and SIGTERM (its handlers are in).
bool catches_stop_signals(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  const unsigned long long caught = std::stoull(status.substr(at + 7), nullptr, 16);
  const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  return (caught & wanted) == wanted;
}

struct signal_case {
  bool polish;               // else align
  bool align_polishes;       // align's generations give way to a long polish
  std::vector<int> signals;  // sent once the handlers are in, in this order
  bool killed;               // the process ends by the second signal
  int status;                // else its exit status
  const char* message;       // in its standard error
};

// The first SIGINT or SIGTERM stops the run with its final files and
// 128 + the signal; a second signal ends the process at once, leaving no
// scratch file and no half-written file.
TEST(CommandLineSignals, FirstStopsWithFilesSecondEndsAtOnce) {
  const std::string net1 = data_path("SPombe.el"), net2 = data_path("RNorvegicus.el");
  const signal_case cases[] = {
      {false, false, {SIGINT}, false, 130, "Interrupted by SIGINT after generation "},
      {false, false, {SIGTERM}, false, 143, "Interrupted by SIGTERM after generation "},
      {false, false, {SIGINT, SIGTERM}, true, 0, ""},
      {true, false, {SIGINT}, false, 130, "Interrupted by SIGINT after "},
      {true, false, {SIGTERM}, false, 143, "Interrupted by SIGTERM after "},
      // A stop during align's polish is a stop too, not a finished run.
      {false, true, {SIGINT}, false, 130, "Interrupted by SIGINT during the polish; "},
  };
  for (const signal_case& c : cases) {
    SCOPED_TRACE(std::string(c.polish ? "polish" : c.align_polishes ? "align, polish" : "align") +
                 ", signals " +
                 std::to_string(c.signals.size()) + ", first " + std::to_string(c.signals[0]));
    temp_dir out, logs;
    const std::string stdout_path = logs.file("out"), stderr_path = logs.file("err");
    std::vector<std::string> args =
        c.polish ? std::vector<std::string>{"polish", "--net1", net1, "--net2", net2,
                                            "--random-start", "--seconds", "600", "--out",
                                            out.file("s_polished.txt"), "--threads", "2",
                                            "--seed", "5"}
                 : std::vector<std::string>{"align", "--net1", net1, "--net2", net2,
                                            "--out-dir", out.path, "--prefix", "s",
                                            "--pop-size", "400", "--generations", "100000",
                                            "--threads", "2", "--seed", "5", "--quiet"};
    if (c.align_polishes)
      args.insert(args.end(), {"--strategy", "polish", "--polish", "600"});
    const std::vector<std::string> expected =
        c.polish ? std::vector<std::string>{"s_polished.txt", "s_polished.txt_nodes.tsv",
                                            "s_polished.txt_run.json", "s_polished.txt_stats.txt"}
                 : std::vector<std::string>{"s_final_alignment.txt", "s_final_stats.txt",
                                            "s_final_visualize.sif", "s_nodes.tsv", "s_run.json"};
    pid_t pid = start_cli(args, stdout_path, stderr_path);
    ASSERT_GT(pid, 0);
    // Kill the child whatever happens below; a stray run would go on for long.
    struct reaper {
      pid_t pid;
      ~reaper() {
        if (kill(pid, 0) == 0) kill(pid, SIGKILL);
        waitpid(pid, nullptr, WNOHANG);
      }
    } guard{pid};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!catches_stop_signals(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(catches_stop_signals(pid));
    for (int s : c.signals) kill(pid, s);
    int status = 0;
    ASSERT_TRUE(wait_for_stopped_child(pid, &status));
    const std::vector<std::string> left = names_in(out.path);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      // Two signals pending at once arrive in the kernel's order: either
      // one may be the second.
      EXPECT_TRUE(WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM) << status;
      // Whatever was linked into place is whole; nothing else is there.
      for (const std::string& name : left) EXPECT_EQ(name.find("tavro-tmp"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const std::string err = read_file(stderr_path);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << err;
    EXPECT_EQ(left, expected);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    const std::string stats = read_file(out.file(expected[c.polish ? 3 : 1]));
    EXPECT_EQ(stats.find("generation final\nscore "), 0u) << stats;
  }
}

}  // namespace
