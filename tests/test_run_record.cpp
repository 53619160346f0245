// The run records beside the statistics: PREFIX_run.json and PREFIX_nodes.tsv.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "run_record.h"
#include "support.h"

namespace {

// Single quotes make the shell take the path as one word, spaces included; the path itself must
// hold no single quote.
std::string q(const std::string& path) { return "'" + path + "'"; }

// Takes the digest from the system tool, so the record's hashes are checked against something
// other than sha256_file. The tool prints 64 hex digits and then the file name, hence the cut at
// 64.
std::string sha256sum(const std::string& path) {
  std::string out;
  EXPECT_EQ(run_command("sha256sum " + q(path), &out), 0);
  return out.substr(0, 64);
}

// The number after "key": in the JSON text.
double json_value(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  EXPECT_NE(at, std::string::npos) << key;
  // The skipped text is the key plus two quotes, a colon and a space: for "seed" that is 4 + 4 = 8
  // characters. std::stod stops at the comma after the number. A missing key has already failed
  // the test, and -1 lets the other checks go on.
  return at == std::string::npos ? -1 : std::stod(json.substr(at + key.size() + 4));
}

struct node_rows {
  int rows = 0;
  long long conserved_degrees = 0;
};
node_rows read_nodes(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "key\tnode\timage\tsimilarity\tdegree1\tdegree2\tconserved_degree");
  node_rows r;
  while (std::getline(in, line)) {
    ++r.rows;
    // conserved_degree is the last column, so the text after the last tab is the number to add.
    r.conserved_degrees += std::stoll(line.substr(line.rfind('\t') + 1));
  }
  return r;
}

}  // namespace

TEST(RunRecord, Sha256OfKnownTexts) {
  temp_dir dir;
  EXPECT_EQ(sha256_file(dir.write("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_file(dir.write("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A file that cannot be read gives an empty string, unlike an empty file, which has a digest of
  // its own.
  EXPECT_EQ(sha256_file(dir.file("none")), "");
  EXPECT_EQ(json_string("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
  EXPECT_EQ(json_number(0.25), "0.25");
  // JSON has no way to write infinity, so null stands in for it.
  EXPECT_EQ(json_number(1.0 / 0.0), "null");
}

TEST(RunRecord, AlignAndPolishWriteRecordsThatAgreeWithTheirStatistics) {
  small_pair net{12, 15};
  // The third pair names zz, which the record must report below as the one skipped pair.
  const std::string pairs = net.dir.write("s.pairs", "a0 b0 2\na1 b1 4\nzz b2 1\n");
  const std::string cli = std::string("'") + TAVRO_CLI_PATH + "' ";
  const std::string nets = " --net1 " + q(net.path1) + " --net2 " + q(net.path2);
  // Polish has no separate prefix: its record names are built on the --out path, giving
  // p.align_run.json.
  struct row {
    const char* name;
    std::string command, prefix, stats;
  } rows[] = {
      {"align",
       cli + "align --quiet --seed 21 --pop-size 12 --generations 5 --threads 2 --out-dir " +
           q(net.dir.path) + " --prefix run" + nets + " --node-sim-pairs " + q(pairs) +
           " --alpha 0.6",
       net.dir.file("run"), net.dir.file("run_final_stats.txt")},
      {"polish",
       cli + "polish --iterations 500 --random-start --seed 8 --threads 1 --out " +
           q(net.dir.file("p.align")) + nets + " --node-sim-pairs " + q(pairs) + " --alpha 0.6",
       net.dir.file("p.align"), net.dir.file("p.align_stats.txt")},
  };
  for (const row& r : rows) {
    std::string out, err;
    ASSERT_EQ(run_command(r.command, &out, &err), 0) << r.name << "\n" << err;
    // The align command passes --quiet, and this line must be printed all the same.
    EXPECT_NE(out.find("Run record saved to " + r.prefix + "_run.json\n"), std::string::npos)
        << r.name << out;
    const std::string json = read_file(r.prefix + "_run.json");
    const std::string stats = read_file(r.stats);
    EXPECT_NE(json.find("\"command\": \"" + std::string(r.name) + "\""), std::string::npos);
    EXPECT_EQ(json_value(json, "seed"), r.name == std::string("align") ? 21 : 8) << r.name;
    EXPECT_NE(json.find("\"sha256\": \"" + sha256sum(net.path1) + "\""), std::string::npos);
    EXPECT_NE(json.find("\"sha256\": \"" + sha256sum(pairs) + "\""), std::string::npos);
    EXPECT_NE(json.find("\"network1\": {\"nodes\": 12, \"edges\": 19}"), std::string::npos)
        << json;
    EXPECT_NE(json.find("skipped 1 pair naming nodes not in the networks (first: zz)"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"node_sim_pairs\": \"" + pairs + "\""), std::string::npos);
    // The nearest float to 0.6 is 0.60000002384, which is 0.600000024 at nine significant digits.
    EXPECT_NE(json.find("\"alpha\": 0.600000024"), std::string::npos) << json;
    // The same fitness and EC as the statistics, and the node table's
    // conserved degrees add up to twice the conserved edges.
    const double score = std::stod(stats.substr(stats.find("\nscore ") + 7));
    // The line feed in the search text ties the key to the start of a line, so "score" cannot
    // match inside "node_score"; 7 and 10 are the lengths of the two search texts.
    const double ec = std::stod(stats.substr(stats.find("\nEC_score ") + 10));
    EXPECT_NEAR(json_value(json, "fitness"), score, 1e-6) << r.name;
    for (const std::string m : {"EC", "ICS", "S3"}) {
      const std::string line = "\n" + m + "_score ";
      EXPECT_NEAR(json_value(json, m), std::stod(stats.substr(stats.find(line) + line.size())),
                  1e-6)
          << r.name << " " << m;
    }
    const double conserved = json_value(json, "conserved_edges");
    // EC is the share of Network 1's 19 edges that are conserved, so 5 conserved edges would give
    // 5 / 19, about 0.263.
    EXPECT_NEAR(conserved / 19, ec, 1e-6) << r.name;
    const node_rows nodes = read_nodes(read_file(r.prefix + "_nodes.tsv"));
    EXPECT_EQ(nodes.rows, 12);
    EXPECT_EQ(nodes.conserved_degrees, 2 * static_cast<long long>(conserved));
    // The checks above only search for pieces of text; a real parser also proves the whole record
    // is valid JSON. Without python3 this step is passed over, not failed.
    if (run_command("command -v python3 >/dev/null") == 0) {
      EXPECT_EQ(run_command("python3 -m json.tool " + q(r.prefix + "_run.json") + " >/dev/null"),
                0);
    }
  }
}
