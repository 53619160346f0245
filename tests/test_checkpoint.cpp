// Checkpoints: a run killed or stopped and resumed from its checkpoint ends
// with the very files of the run that was never interrupted, and a
// checkpoint that does not belong to the run is refused saying why.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>
#include <string>

#include "genetic.h"
#include "carrier.h"
#include "graph.h"
#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// Every file of a run by name, the checkpoint and the run record (which
// holds the command line and the times) left out.
std::map<std::string, std::string> run_files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.find("_checkpoint") == std::string::npos && name.find("_run.json") == std::string::npos)
      files[name] = read_file(e.path());
  }
  return files;
}

struct checkpoint_test : ::testing::Test {
  small_pair net{30, 40};
  void TearDown() override { tv_clear_stop(); }
  std::string run(const std::string& dir, int threads, int frequency, const run_options& options,
                  int generations = 40) {
    const std::string prefix = dir + "/r";
    testing::internal::CaptureStdout();
    const std::string error = error_of([&] {
      run_simulation(net.path1.c_str(), net.path2.c_str(), nullptr, prefix.c_str(), 2, 16, 5,
                     generations, frequency, 0.5f, nullptr, threads, options);
    });
    testing::internal::GetCapturedStdout();
    return error;
  }
};

struct resume_case {
  int threads;
  int frequency;
  int end_at;     // the generation during which the run ends
  bool killed;    // SIGKILL (else a stop request)
};

TEST_F(checkpoint_test, ResumedRunEndsWithTheSameBytes) {
  const resume_case cases[] = {{1, 0, 7, true},  {3, 4, 23, true}, {3, 10, 31, true},
                               {2, 4, 12, false}, {1, 0, 1, true}};
  for (const resume_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, frequency " + std::to_string(c.frequency) +
                 (c.killed ? ", killed in generation " : ", stopped after generation ") +
                 std::to_string(c.end_at));
    run_options plain;
    plain.seed = 41u;
    temp_dir whole, parts;
    ASSERT_EQ(run(whole.path, c.threads, c.frequency, plain), "");

    run_options first = plain;
    first.checkpoint_seconds = 1e-9;  // every generation
    // Killed inside generation end_at, after its outputs and before its
    // checkpoint: the last checkpoint is of the generation before.
    first.progress = [&c](int g, int, float) {
      if (g != c.end_at) return;
      if (c.killed) raise(SIGKILL);
      tv_request_stop(SIGINT);
    };
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      // A stopped run must end soon after the request; one that ignores it
      // ends the child with a failure.
      stop_deadline deadline;
      run_options watched = first;
      watched.progress = [&](int g, int n, float best) {
        first.progress(g, n, best);
        if (tv_stop_requested()) deadline.requested();
      };
      const std::string error = run(parts.path, c.threads, c.frequency, watched);
      _exit(error.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(status));
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string checkpoint = parts.path + "/r_checkpoint";
    ASSERT_TRUE(std::filesystem::exists(checkpoint));
    if (c.killed && c.end_at > 1) {
      EXPECT_NE(read_file(checkpoint).find("\ngeneration " + std::to_string(c.end_at - 1) + "\n"),
                std::string::npos);
    }

    run_options resumed = plain;
    resumed.seed.reset();  // taken from the checkpoint
    resumed.checkpoint_seconds = 1e-9;
    resumed.resume_path = checkpoint;
    ASSERT_EQ(run(parts.path, c.threads, c.frequency, resumed), "");
    EXPECT_EQ(run_files(parts.path), run_files(whole.path));
    EXPECT_FALSE(std::filesystem::exists(checkpoint)) << "a complete run removes it";
  }
}

struct refusal_case {
  const char* label;
  std::function<void(std::string& text)> damage;  // of the checkpoint's bytes
  int population_size;
  bool other_network;
  unsigned int seed;
  std::string message;  // after "Checkpoint PATH "
  long long taxon = 0;  // of the resumed run's network reading
  long long taxon2 = 0;  // of its second network alone
};

TEST_F(checkpoint_test, ForeignTruncatedOrDamagedCheckpointIsRefusedSayingWhich) {
  temp_dir dir;
  {
    stop_deadline deadline;
    run_options first;
    first.seed = 5u;
    first.checkpoint_seconds = 1e-9;
    first.progress = stop_after(3, SIGINT, deadline);
    ASSERT_EQ(run(dir.path, 2, 0, first), "");
  }
  tv_clear_stop();
  const std::string original = read_file(dir.path + "/r_checkpoint");
  ASSERT_FALSE(original.empty());
  auto none = [](std::string&) {};
  const refusal_case cases[] = {
      {"truncated", [](std::string& t) { t.resize(t.size() * 2 / 3); }, 16, false, 5,
       "is truncated"},
      {"truncated in the header", [](std::string& t) { t.resize(25); }, 16, false, 5,
       "is truncated (no version)"},
      {"damaged data", [](std::string& t) { t[t.size() - 40] ^= 1; }, 16, false, 5,
       "is damaged (checksum mismatch)"},
      {"another version",
       [](std::string& t) { t.replace(t.find("version ") + 8, 1, "7"); }, 16, false, 5,
       "comes from another version"},
      {"not a checkpoint", [](std::string& t) { t = "a b\nc d\n"; }, 16, false, 5,
       "is not a checkpoint file"},
      {"other population size", none, 18, false, 5,
       "does not match this run: parameter population_size is 16 in the checkpoint and 18 "
       "here"},
      {"other network", none, 16, true, 5,
       "does not match this run: the network2 file is not the one the checkpoint was made "
       "with"},
      {"other seed", none, 16, false, 6,
       "does not match this run: the seed is 5 in the checkpoint and 6 here"},
      // The same files read otherwise would be other networks.
      {"networks read otherwise", none, 16, false, 5,
       "does not match this run: parameter networks is not in the checkpoint", 9606},
      {"second network read otherwise", none, 16, false, 5,
       "does not match this run: parameter networks is not in the checkpoint", 0, 6239},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = original;
    c.damage(text);
    const std::string path = dir.write("copy_checkpoint", text);
    small_pair other(30, 41);
    run_options resumed;
    resumed.seed = c.seed;
    resumed.resume_path = path;
    resumed.networks1.taxon = c.taxon;
    resumed.networks2.taxon = c.taxon2;
    testing::internal::CaptureStdout();
    const std::string error = error_of([&] {
      run_simulation(net.path1.c_str(), (c.other_network ? other.path2 : net.path2).c_str(),
                     nullptr, (dir.path + "/again").c_str(), 2, c.population_size, 5, 40, 0,
                     0.5f, nullptr, 2, resumed);
    });
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error.find("Checkpoint " + path + " " + c.message), 0u) << error;
    EXPECT_EQ(console.find("Graph "), std::string::npos) << "refused before reading networks";
  }
}

// The command line: a run with --checkpoint killed with SIGKILL at some
// moment between checkpoints, then run again with --resume, ends with the
// files of the run never interrupted.
TEST(CommandLineCheckpoint, KilledRunResumedGivesTheSameFiles) {
  const std::string net1 = data_path("SPombe.el"), net2 = data_path("RNorvegicus.el");
  temp_dir whole, parts;
  auto args = [&](const std::string& dir) {
    return std::string(TAVRO_CLI_PATH) + " align --net1 " + net1 + " --net2 " + net2 +
           " --out-dir " + dir + " --prefix r --pop-size 40 --generations 300 --freq 6" +
           " --threads 2 --quiet";
  };
  ASSERT_EQ(run_command(args(whole.path) + " --seed 12"), 0);
  for (int delay_ms : {50, 400}) {
    SCOPED_TRACE(delay_ms);
    std::filesystem::remove_all(parts.path);
    std::filesystem::create_directory(parts.path);
    const std::string command = args(parts.path) + " --seed 12 --checkpoint 0.05";
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + command + " >/dev/null").c_str(), nullptr);
      _exit(127);
    }
    // Killed some time after its first checkpoint, wherever it then is.
    const std::string checkpoint = parts.path + "/r_checkpoint";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(checkpoint) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!std::filesystem::exists(checkpoint)) {
      // Past its final files before the kill (a fast machine, or killed
      // while it wrote its records or exited): nothing to resume, and the
      // result files are whole.
      auto results = [](const std::string& dir) {
        std::map<std::string, std::string> files = run_files(dir);
        files.erase("r_nodes.tsv");
        return files;
      };
      EXPECT_EQ(results(parts.path), results(whole.path));
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string err;
    ASSERT_EQ(run_command(args(parts.path) + " --resume " + checkpoint, nullptr, &err), 0) << err;
    EXPECT_EQ(run_files(parts.path), run_files(whole.path));
    // The resumed run kept checkpointing at the first run's interval, so
    // finishing removed the checkpoint.
    EXPECT_FALSE(std::filesystem::exists(checkpoint));
  }
}

}  // namespace
