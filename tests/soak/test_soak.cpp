// 200 runs in one process on the real networks, alternating a valid run, a
// refused one, an interrupted one and its resumption: every outcome is
// right, and nothing accumulates: no leak (LeakSanitizer in the sanitizer
// builds), no open descriptor, no scratch file, no growth of the heap.
#include <malloc.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "genetic.h"
#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVRO_ASAN 1
#endif
#ifdef TAVRO_ASAN
#include <sanitizer/lsan_interface.h>
// From the sanitizer runtime (its header does not ship with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

size_t heap_in_use() {
#ifdef TAVRO_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Lines of an alignment file that are not two names, or -1 when it is not
// there or does not end with a line feed.
int alignment_lines(const std::string& path) {
  const std::string text = read_file(path);
  if (text.empty() || text.back() != '\n') return -1;
  int lines = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    const size_t space = line.find(' ');
    if (space == std::string::npos || space == 0 || line.find(' ', space + 1) != std::string::npos)
      return -1;
    ++lines;
    at = end + 1;
  }
  return lines;
}

TEST(Soak, TwoHundredRunsLeaveNothingBehind) {
  const std::string net1 = data_path("DRerio-BioGRID4.4.222.el");
  const std::string net2 = data_path("RNorvegicus-BioGRID4.4.222.el");
  constexpr int kNet1Nodes = 379;
  temp_dir dir;
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);

  auto simulate = [&](const std::string& a, const std::string& b, const std::string& prefix,
                      int size, const run_options& options, run_report* report) {
    testing::internal::CaptureStdout();
    const std::string error = error_of([&] {
      *report = run_simulation(a.c_str(), b.c_str(), nullptr, prefix.c_str(), 2, size, 2, 4, 2,
                               0.5f, nullptr, 2, options);
    });
    testing::internal::GetCapturedStdout();
    return error;
  };
  run_options base;
  base.seed = 17u;
  base.checkpoint_seconds = 1e-9;

  // The uninterrupted run every resumed one must match.
  run_report report;
  ASSERT_EQ(simulate(net1, net2, out + "/reference", 6, base, &report), "");
  const std::string reference = read_file(out + "/reference_final_alignment.txt");
  ASSERT_EQ(alignment_lines(out + "/reference_final_alignment.txt"), kNet1Nodes);

  const int descriptors = open_descriptors();
  size_t heap_after_warm_up = 0;
  std::string checkpoint;  // of the last interrupted run
  for (int n = 0; n < 200; ++n) {
    SCOPED_TRACE("run " + std::to_string(n));
    const std::string prefix = out + "/r" + std::to_string(n);
    run_options options = base;
    std::optional<stop_deadline> deadline;  // for the interrupted runs
    std::string expected_error;
    std::string a = net1, b = net2;
    int size = 6;
    switch (n % 4) {
      case 0:  // valid
        break;
      case 1:  // refused, three ways in turn
        if (n % 3 == 0) {
          std::swap(a, b);
          expected_error =
              "The number of nodes in Network 1 need to be less or equal to to the nodes in "
              "Network 2";
        } else if (n % 3 == 1) {
          expected_error = "alignment_write: Couldn't open file: " + out + "/none/r_S3_6_4_0.txt";
        } else {
          options.resume_path = dir.file("last_checkpoint");
          size = 8;
          expected_error = "Checkpoint " + options.resume_path +
                           " does not match this run: parameter population_size is 6 in the "
                           "checkpoint and 8 here";
        }
        break;
      case 2:  // interrupted after generation 2
        deadline.emplace();
        options.progress = stop_after(2, SIGTERM, *deadline);
        break;
      case 3:  // resumed from the interrupted run's checkpoint
        options.resume_path = checkpoint;
        break;
    }
    const std::string run_prefix =
        n % 4 == 1 && n % 3 == 1 ? out + "/none/r" : n % 4 == 3 ? out + "/r" + std::to_string(n - 1)
                                                                : prefix;
    tv_clear_stop();
    const std::string error = simulate(a, b, run_prefix, size, options, &report);
    deadline.reset();
    tv_clear_stop();
    EXPECT_EQ(error, expected_error);
    EXPECT_EQ(tavroerrorp, 0);
    EXPECT_EQ(tavrodonep, 0);
    if (!expected_error.empty()) continue;
    EXPECT_EQ(report.stopped, n % 4 == 2);
    EXPECT_EQ(alignment_lines(report.alignment_path), kNet1Nodes);
    if (n % 4 == 2) {
      EXPECT_EQ(report.generation, 2);
      checkpoint = run_prefix + "_checkpoint";
      ASSERT_TRUE(std::filesystem::exists(checkpoint));
      std::filesystem::copy_file(checkpoint, dir.file("last_checkpoint"),
                                 std::filesystem::copy_options::overwrite_existing);
    } else {
      EXPECT_EQ(read_file(report.alignment_path), reference);
      EXPECT_FALSE(std::filesystem::exists(run_prefix + "_checkpoint"));
    }
    if (n == 19) heap_after_warm_up = heap_in_use();
  }
  EXPECT_EQ(open_descriptors(), descriptors) << "a run left a file open";
  for (auto& entry : std::filesystem::directory_iterator(out)) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(name.find(".tavro-tmp"), std::string::npos) << "scratch file left: " << name;
  }
  // Flat: the last 180 runs together kept less than 256 KiB more than the
  // first 20 did (a leak of one population per run would be megabytes).
  EXPECT_LT(heap_in_use(), heap_after_warm_up + (256u << 10));
#ifdef TAVRO_ASAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked (report above)";
#endif
}

}  // namespace
