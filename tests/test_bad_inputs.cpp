// Every bad input of tests/bad-inputs/cases.tsv through tavro-cli: the exact
// message on standard error, the exit status, and an output folder left as it
// was (or holding only the files written before the failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "support.h"

namespace {

// Rows of a tab-separated table become parameterized tests that run the command-line program
// through a shell and compare what it prints and leaves behind. A row is parsed once into a case,
// its command gets default options and shell quoting, and only then are placeholders such as @IN@
// and @OUT@ filled in, the output one with a fresh temporary folder per case. Two plain tests
// support this: one checks that the table and the inputs it names are present, the other calls the
// readers directly.
const std::string kInputs = std::string(TAVRO_SOURCE_DIR) + "/tests/bad-inputs";

struct bad_input {
  std::string id;
  // Stays -1 when the column is blank, which the test rejects because it accepts just 1 and 2.
  int status = -1;
  std::string command;
  std::string message;
  std::string setup;   // "mkdir NAME" inside the output folder, or empty
  std::string leaves;  // files the run may leave behind, space-separated
};

// GoogleTest finds this overload by argument-dependent lookup and shows the command when a case
// fails, instead of the bytes of the struct.
void PrintTo(const bad_input& c, std::ostream* os) { *os << c.command; }

// Adjacent separators give empty parts, but a trailing one does not: "a,,b," at ',' gives "a", "",
// "b". Empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// A table that does not open yields an empty list rather than an error; the corpus test below
// catches that by its minimum count.
std::vector<bad_input> load_cases() {
  std::vector<bad_input> cases;
  std::ifstream in(kInputs + "/cases.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = split(line, '\t');
    // Rows may stop early, since split drops a trailing empty field: a row ending after its
    // message has four fields and gets an empty setup and leaves.
    fields.resize(6);
    bad_input c;
    c.id = fields[0];
    c.status = fields[1].empty() ? -1 : std::stoi(fields[1]);
    c.command = fields[2];
    c.message = fields[3];
    c.setup = fields[4];
    c.leaves = fields[5];
    cases.push_back(c);
  }
  return cases;
}

// The search resumes after the inserted text, so a replacement may contain the text it replaces,
// as in shell_quote. An empty search text would never finish.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds \'
// and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& word) {
  return "'" + replace_all(word, "'", "'\\''") + "'";
}

// The command line of a case: an align command gets the small fixed run for
// every option it does not give itself.
std::string command_line(const std::string& command) {
  std::vector<std::string> words = split(command, ' ');
  words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
  if (!words.empty() && words[0] == "align") {
    std::vector<std::pair<std::string, std::string>> defaults = {
        {"--net1", "@IN@/net1.txt"}, {"--net2", "@IN@/net2.txt"}, {"--out-dir", "@OUT@"},
        {"--prefix", "res"},         {"--pop-size", "4"},         {"--generations", "2"},
        {"--seed", "1"}};
    std::set<std::string> given;
    // Cutting at '=' lets "--seed=7" and "--seed 7" both count as giving --seed.
    for (const std::string& w : words) given.insert(w.substr(0, w.find('=')));
    for (auto& [option, value] : defaults)
      if (!given.count(option)) words.push_back(option + "=" + value);
    // Kept out of the defaults because it takes no value and would otherwise be appended as
    // "--quiet=".
    if (!given.count("--quiet")) words.push_back("--quiet");
  }
  std::string line = shell_quote(TAVRO_CLI_PATH);
  for (const std::string& w : words) line += " " + shell_quote(w);
  return line;
}

std::set<std::string> entries_of(const std::string& folder) {
  std::set<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class BadInput : public ::testing::TestWithParam<bad_input> {};

TEST_P(BadInput, EndsWithItsMessageAndWritesNothing) {
  const bad_input& c = GetParam();
  ASSERT_TRUE(!c.command.empty() && (c.status == 1 || c.status == 2)) << "malformed row " << c.id;
  temp_dir out;
  std::set<std::string> before;
  if (!c.setup.empty()) {
    ASSERT_EQ(c.setup.rfind("mkdir ", 0), 0u) << "unknown setup " << c.setup;
    std::string name = c.setup.substr(6);
    std::filesystem::create_directory(out.file(name));
    before.insert(name);
  }
  // Runs after quoting, so a folder name with spaces still reaches the program as one argument.
  auto fill = [&](const std::string& text) {
    std::string filled = replace_all(text, "@IN@", kInputs);
    filled = replace_all(filled, "@OUT@", out.path);
    return replace_all(filled, "@LONG@", std::string(300, 'p'));
  };
  std::string command = fill(command_line(c.command));
  std::string expected = fill(c.message);
  // @LEN@ stands for the length of what follows the last ": ", so the other placeholders must be
  // filled first. If the message ends in ": abcd", the size minus the separator's position minus 2
  // gives 4.
  size_t path_at = expected.rfind(": ");
  if (path_at != std::string::npos)
    expected = replace_all(expected, "@LEN@", std::to_string(expected.size() - path_at - 2));
  std::set<std::string> after = before;
  for (const std::string& name : split(c.leaves, ' '))
    if (!name.empty()) after.insert(name);

  std::string output, error;
  int status = run_command(command, &output, &error);
  EXPECT_EQ(status, c.status) << command << "\n" << error;
  EXPECT_EQ(error, expected + "\n") << command;
  EXPECT_EQ(entries_of(out.path), after) << command;
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadInput, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<bad_input>& info) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and needs them unique, so two ids must not differ only in '-' against
                           // '_'.
                           return replace_all(info.param.id, "-", "_");
                         });

TEST(BadInputCorpus, IsThereAndEveryFileItNamesExists) {
  std::vector<bad_input> cases = load_cases();
  ASSERT_GE(cases.size(), 40u);
  for (const bad_input& c : cases) {
    for (const std::string& word : split(c.command, ' ')) {
      size_t at = word.find("@IN@/");
      // Words containing "missing" name files that are absent on purpose.
      if (at == std::string::npos || word.find("missing") != std::string::npos) continue;
      // Starting at the placeholder drops an option prefix, so "--net1=@IN@/a.txt" is checked as
      // the path alone.
      std::string path = replace_all(word.substr(at), "@IN@", kInputs);
      EXPECT_TRUE(std::filesystem::exists(path)) << c.id << ": " << path;
    }
  }
}

// The form checks that the initial-population list opens before any run, so
// the reader's own refusal of a list that does not open is met only here;
// the matrix readers' refusal is checked here too, as carrier_create meets it.
TEST(BadInputReaders, FilesThatDoNotOpen) {
  graph* n1 = graph_read((kInputs + "/net1.txt").c_str());
  graph* n2 = graph_read((kInputs + "/net2.txt").c_str());
  const std::string missing = kInputs + "/missing.txt";
  const std::string missing_csv = kInputs + "/missing.csv";
  EXPECT_EQ(error_of([&] { carrier_create(n1, n2, 2, 0.5f, missing.c_str()); }),
            "Error opening matrix file: " + missing);
  EXPECT_EQ(error_of([&] { carrier_create(n1, n2, 2, 0.5f, missing_csv.c_str()); }),
            "Error opening matrix file: " + missing_csv);
  // Created without a matrix file, so the population list is the only file that can fail to open.
  carrier* context = carrier_create(n1, n2, 2, 0.5f, nullptr);
  EXPECT_EQ(error_of([&] { population_read(context, 4, 2, n1, n2, missing.c_str(), 1); }),
            "Error reading population file: " + missing);
  carrier_delete(context);
  graph_delete(n2);
  graph_delete(n1);
}

}  // namespace
