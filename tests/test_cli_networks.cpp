// Two organisms' downloads in one run: each network read with its own
// organism and identifier through every command of tavro-cli, the default
// that keeps a download's own organism, and the run records that say so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// The trailing slash is needed because the two file paths below are made by plain appending.
const std::string kDownloads = std::string(TAVRO_SOURCE_DIR) + "/tests/fixtures/downloads/";
// 49 rat interactors and one human partner; 60 worm ones, a human and a rat.
const std::string kRat = kDownloads + "rat-made-up.tab3.txt";
// The expected texts below rest on these two files: 50 and 62 vertices when every row is kept, 49
// and 60 when each file keeps its own organism. A changed fixture changes those counts.
const std::string kWorm = kDownloads + "worm-made-up.tab3.txt";

// Quotes only the program's path. The arguments reach the shell as they stand, so callers quote
// each path themselves.
int cli(const std::string& arguments, std::string* out, std::string* err) {
  return run_command(std::string("'") + TAVRO_CLI_PATH + "' " + arguments, out, err);
}

// The rat file always comes first, and the order matters: pairwise commands refuse a Network 1
// with more nodes than Network 2. It holds for each accepted mix of filters here, from 49 against
// 60 to 50 against 62.
std::string pair_of(const std::string& flag1, const std::string& flag2) {
  return flag1 + " '" + kRat + "' " + flag2 + " '" + kWorm + "'";
}

// One command line with the status and the texts it must give. The texts are fragments looked for
// separately, so their order in the output is not checked.
struct network_case {
  const char* label;
  std::string arguments;  // after the command and its networks
  int status;
  std::vector<std::string> said;  // on standard output, or on standard error when refused
};

}  // namespace

// The table runs polish, align and multi-align in one shared folder. The checks after it read
// files that two of the accepted rows leave there, prefixes a and m, so the table has to run
// first.
TEST(CliNetworks, EachNetworkReadWithItsOwnOrganism) {
  temp_dir dir;
  // The path stands in the same text as the count, so a filter applied to the wrong network cannot
  // match by chance.
  const std::string rat49 = "Graph " + kRat + " read. 49 vertices";
  const std::string worm60 = "Graph " + kWorm + " read. 60 vertices";
  // A random start needs no alignment file, and 300 iterations keep each run short. The rows
  // append only their reading options to this command.
  const std::string polish = "polish " + pair_of("--net1", "--net2") +
                             " --random-start --iterations 300 --threads 1 --seed 1 --out '" +
                             dir.file("p.aln") + "'";
  // Status 2 is for options refused as usage, such as a taxon that is no number or three taxa for
  // two networks. Status 1 is for well-formed options that leave a network file without a row. The
  // refused multi-align rows have prefixes of their own, m1 and m2, apart from the m files read
  // later.
  const std::vector<network_case> cases = {
      {"one taxon for both refuses the worm file", polish + " --taxon 10116", 1,
       {"No row of network file " + kWorm + " was kept", "of other organisms than 10116"}},
      {"a taxon each", polish + " --taxon1 10116 --taxon2 6239", 0, {rat49, worm60}},
      {"the default keeps each file's own organism",
       polish,
       0,
       {rat49, worm60, "kept organism 10116, 49 of 50 interactors; left out 1 interactor of 1 "
                       "other taxon (9606: 1): --taxon all keeps them",
        "kept organism 6239, 60 of 62 interactors"}},
      {"all keeps every row", polish + " --taxon all", 0,
       {"Graph " + kRat + " read. 50 vertices", "Graph " + kWorm + " read. 62 vertices"}},
      {"a taxon for one network, the default for the other", polish + " --taxon2 all", 0,
       {rat49, "Graph " + kWorm + " read. 62 vertices"}},
      {"an identifier each", polish + " --identifier2 symbol --taxon1 10116", 0,
       {rat49, "official symbol ids"}},
      {"a taxon that is no number", polish + " --taxon1 rat", 2, {"--taxon1"}},
      {"align",
       "align " + pair_of("--net1", "--net2") + " --taxon1 10116 --taxon2 6239 --strategy polish "
           "--polish-iterations 200 --pop-size 8 --generations 1 --threads 1 --seed 1 --out-dir '" +
           dir.path + "' --prefix a --quiet",
       0, {rat49, worm60}},
      {"multi-align, a taxon per network",
       "multi-align --net '" + kRat + "' --net '" + kWorm + "' --taxon 10116 --taxon 6239 "
           "--iterations 200 --threads 1 --seed 1 --out-dir '" + dir.path + "' --prefix m --quiet",
       0, {rat49, worm60}},
      {"multi-align, one taxon for every network",
       "multi-align --net '" + kRat + "' --net '" + kWorm + "' --taxon 6239 --iterations 200 "
           "--threads 1 --out-dir '" + dir.path + "' --prefix m1 --quiet",
       1, {"No row of network file " + kRat + " was kept"}},
      {"multi-align, --taxon neither once nor once per network",
       "multi-align --net '" + kRat + "' --net '" + kWorm + "' --taxon 1 --taxon 2 --taxon 3 "
           "--iterations 200 --out-dir '" + dir.path + "' --prefix m2",
       2, {"--taxon: given 3 times for 2 networks"}},
  };
  for (const network_case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out, err;
    // A wrong status does not stop the loop, so one run reports every failing row.
    EXPECT_EQ(cli(c.arguments, &out, &err), c.status) << out << err;
    // An accepted run must say its texts on standard output, the notes on left-out organisms
    // included. A refused one must say them on standard error.
    for (const std::string& text : c.said)
      EXPECT_NE((c.status == 0 ? out : err).find(text), std::string::npos) << out << err;
  }
  // The records say how each network was read: one value per network.
  const std::string record = read_file(dir.file("a_run.json"));
  // The array is in network order, rat then worm, so swapped values would fail here.
  EXPECT_NE(record.find("\"taxon\": [10116, 6239]"), std::string::npos) << record;
  // multi-align was given --taxon twice instead of --taxon1 and --taxon2, yet its record has the
  // same form.
  const std::string multi = read_file(dir.file("m_run.json"));
  EXPECT_NE(multi.find("\"taxon\": [10116, 6239]"), std::string::npos) << multi;

  // score and score-multi read the networks the runs were made of.
  std::string out, err;
  // A fresh alignment is made because this one names its worm nodes by official symbol. Whoever
  // reads it must read Network 2 with the same identifier.
  ASSERT_EQ(cli("polish " + pair_of("--net1", "--net2") +
                    " --taxon1 10116 --taxon2 6239 --identifier2 symbol --random-start "
                    "--iterations 300 --threads 1 --seed 2 --out '" + dir.file("s.aln") + "'",
                &out, &err),
            0)
      << err;
  // The reading options are left out here, so the two runs below differ in --identifier2 alone.
  const std::string score = "score " + pair_of("--net1", "--net2") + " --alignment '" +
                            dir.file("s.aln") + "' --out '" + dir.file("score") + "'";
  ASSERT_EQ(cli(score + " --taxon1 10116 --taxon2 6239 --identifier2 symbol", &out, &err), 0)
      << err;
  // No unaligned node means that every Network 1 node was found in the alignment with its partner,
  // which needs both filters and the identifier to match those of the polish run.
  EXPECT_NE(out.find("unaligned_nodes 0"), std::string::npos) << out;
  // Read with Entrez ids, the worm names of the alignment are unknown.
  EXPECT_NE(cli(score + " --taxon1 10116 --taxon2 6239", &out, &err), 0) << out;
  // The clusters come from the row with a taxon per network, prefix m, and the networks are given
  // in that run's order.
  const std::string score_multi = "score-multi --clusters '" + dir.file("m_clusters.tsv") +
                                  "' --net '" + kRat + "' --net '" + kWorm + "'";
  ASSERT_EQ(cli(score_multi + " --taxon 10116 --taxon 6239", &out, &err), 0) << err;
  // The same two counts as in the run itself show that score-multi applies each --taxon to its own
  // network.
  EXPECT_NE(out.find(rat49), std::string::npos) << out;
  EXPECT_NE(out.find(worm60), std::string::npos) << out;
}

// multi-align says where it saved every file it wrote; its default prefix,
// as align's, is the downloads' names without their inner extension.
TEST(CliNetworks, MultiAlignNamesEveryFileItSaves) {
  temp_dir dir;
  std::string out, err;
  // The lines naming the saved files are expected although the run is --quiet.
  ASSERT_EQ(cli("multi-align --net '" + kRat + "' --net '" + kWorm + "' --iterations 200 " +
                    "--threads 1 --seed 1 --pairwise --quiet --out-dir '" + dir.path + "'",
                &out, &err),
            0)
      << err;
  // Both ".txt" and ".tab3" go from each name, and a hyphen joins the two: rat-made-up.tab3.txt
  // and worm-made-up.tab3.txt give this base.
  const std::string base = dir.file("rat-made-up-worm-made-up");
  for (const std::string& line :
       {"Clusters saved to " + base + "_clusters.tsv", "Statistics saved to " + base + "_stats.txt",
        "Shared edges between the clusters (SIF) saved to " + base + ".sif",
        "Node table saved to " + base + "_nodes.tsv",
        "Pairwise alignment of networks 1 and 2 saved to " + base + "_pair1-2.aln",
        "Run record saved to " + base + "_run.json"})
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
  // Its SIF separates by spaces, as the pairwise one does.
  const std::string sif = read_file(base + ".sif");
  // An empty file would pass the check for tabs without showing anything, so the test stops here
  // in that case.
  ASSERT_FALSE(sif.empty());
  EXPECT_EQ(sif.find('\t'), std::string::npos) << sif;
  // compare gives 0 on equality: the first line has to start with a cluster's name, with no
  // heading before it.
  EXPECT_EQ(sif.compare(0, 1, "C"), 0);
  EXPECT_NE(sif.find(" shared2 C"), std::string::npos) << sif;

  // align must build the same default prefix from the same two files. Only the ending of the name
  // differs, so both commands can share the folder.
  ASSERT_EQ(cli("align --net1 '" + kRat + "' --net2 '" + kWorm + "' --strategy polish " +
                    "--polish-iterations 100 --threads 1 --seed 1 --quiet --out-dir '" +
                    dir.path + "'",
                &out, &err),
            0)
      << err;
  EXPECT_NE(out.find(dir.file("rat-made-up-worm-made-up_final_alignment.txt")), std::string::npos)
      << out;
}
