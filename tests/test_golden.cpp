// Fixed-seed runs must keep giving the very bytes recorded in tests/golden:
// speed work on scoring, crossover and ranking may not change a result.
// After a change that is meant to change results (a new draw order, say),
// record them again with
//   TAVRO_RECORD_GOLDEN=1 build/tests/test_golden
// and say why in the commit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

const std::string kExamples = std::string(TAVRO_SOURCE_DIR) + "/examples/";
const std::string kGolden = std::string(TAVRO_SOURCE_DIR) + "/tests/golden/";

struct golden_case {
  std::string name;
  std::string net1, net2;  // "examples/..." or a file of data/ppi
  std::string args;
};

void PrintTo(const golden_case& c, std::ostream* os) { *os << c.name; }

std::string resolve(const std::string& name) {
  const std::string prefix = "examples/";
  if (name.rfind(prefix, 0) == 0) return kExamples + name.substr(prefix.size());
  return data_path(name);
}

std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The run records hold paths and times; their own tests check them.
    auto ends = [&](const std::string& end) {
      return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (ends("_run.json") || ends("_nodes.tsv")) continue;
    files[name] = read_file(e.path().string());
  }
  return files;
}

// Line number and both lines of the first difference, for the failure report.
std::string first_difference(const std::string& want, const std::string& got) {
  size_t line = 1, at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) {
    if (want[at] == '\n') ++line;
    ++at;
  }
  auto line_at = [](const std::string& text, size_t pos) {
    const size_t begin = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    const size_t from = begin == std::string::npos || pos == 0 ? 0 : begin + 1;
    return text.substr(from, text.find('\n', from) - from);
  };
  return "line " + std::to_string(line) + ": recorded \"" + line_at(want, at) + "\", now \"" +
         line_at(got, at) + "\"";
}

class golden_test : public ::testing::TestWithParam<golden_case> {};

TEST_P(golden_test, SameBytesAsRecorded) {
  const golden_case& c = GetParam();
  temp_dir out;
  std::string err;
  const std::string command = std::string(TAVRO_CLI_PATH) + " align --net1 " + resolve(c.net1) +
                              " --net2 " + resolve(c.net2) + " --out-dir " + out.path +
                              " --prefix run --quiet " + c.args;
  ASSERT_EQ(run_command(command, nullptr, &err), 0) << command << "\n" << err;
  const std::map<std::string, std::string> got = files_in(out.path);
  const std::string recorded = kGolden + c.name;

  if (std::getenv("TAVRO_RECORD_GOLDEN")) {
    fs::remove_all(recorded);
    fs::create_directories(recorded);
    for (const auto& f : got) fs::copy_file(out.file(f.first), recorded + "/" + f.first);
    GTEST_SKIP() << "recorded " << recorded;
  }

  const std::map<std::string, std::string> want = files_in(recorded);
  ASSERT_FALSE(want.empty()) << "nothing recorded in " << recorded;
  std::vector<std::string> names_want, names_got;
  for (const auto& f : want) names_want.push_back(f.first);
  for (const auto& f : got) names_got.push_back(f.first);
  ASSERT_EQ(names_got, names_want) << command;
  for (const auto& f : want)
    EXPECT_TRUE(got.at(f.first) == f.second)
        << f.first << " differs, " << first_difference(f.second, got.at(f.first)) << "\n"
        << command;
}

// Small runs, each well under a second or two: every measure, both
// similarity formats, an initial population, one and several threads
// (uneven slices included), real networks with hubs, and a dense Network 2
// (its image pairs counted from the rows of the image nodes).
const golden_case kCases[] = {
    {"s3_1thread", "examples/network1.el", "examples/network2.el",
     "--measure S3 --pop-size 300 --generations 300 --threads 1 --seed 7 --freq 3"},
    {"ec_4threads", "examples/network1.el", "examples/network2.el",
     "--measure EC --pop-size 300 --generations 120 --threads 4 --seed 8 --freq 2"},
    {"ics_3threads", "examples/network1.gw", "examples/network2.sif",
     "--measure ICS --pop-size 301 --elite 0.3 --generations 100 --threads 3 --seed 9"},
    {"s3_matrix_2threads", "examples/network1.el", "examples/network2.el",
     "--measure S3 --node-sim " + kExamples + "example.sim" +
         " --alpha 0.5 --pop-size 200 --generations 80 --threads 2 --seed 10 --freq 4"},
    {"ec_csv_1thread", "examples/network1.el", "examples/network2.el",
     "--measure EC --node-sim " + kExamples + "example.sim.csv" +
         " --alpha 0.3 --pop-size 200 --generations 60 --threads 1 --seed 11"},
    {"init_pop_5threads", "examples/network1.el", "examples/network2.el",
     "--init-pop " + kExamples + "init_pop.txt" +
         " --pop-size 150 --generations 60 --threads 5 --seed 12 --freq 1"},
    {"spombe_rnorvegicus_4threads", "SPombe.el", "RNorvegicus.el",
     "--measure S3 --pop-size 400 --generations 80 --threads 4 --seed 13 --freq 2"},
    {"spombe_rnorvegicus_1thread", "SPombe.el", "RNorvegicus.el",
     "--measure ICS --pop-size 60 --generations 20 --threads 1 --seed 14"},
    {"small_into_dense_3threads", "examples/network1.el", "SPombe.el",
     "--measure S3 --pop-size 200 --generations 40 --threads 3 --seed 15 --freq 1"},
};

INSTANTIATE_TEST_SUITE_P(fixed_seed_runs, golden_test, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<golden_case>& info) {
                           return info.param.name;
                         });

}  // namespace
