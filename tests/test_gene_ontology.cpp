// Gene Ontology: the ontology and annotation readers on hand-made files, the
// measures of a four-node alignment counted by hand, the shuffled baseline,
// the similarity of annotated proteins, and score --go end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carrier.h"
#include "checkpoint.h"
#include "gene_ontology.h"
#include "graph.h"
#include "support.h"
#include "utils.h"

namespace {

// The source directory comes from a build-time macro, so the fixtures do not depend on the working
// directory. The trailing slash lets a file name be appended directly. kObo and kGaf must stay
// below this constant, since constants of one translation unit are initialized in the order they
// are defined.
const std::string kFixtures = std::string(TAVRO_SOURCE_DIR) + "/tests/fixtures/go/";
const std::string kObo = kFixtures + "mini.obo";
const std::string kGaf = kFixtures + "two-species.gaf";

// A usable index is 0 or more; find gives -1 for an unknown id and -2 for a dropped obsolete term.
// The expectation prints the id, so a typo in a test shows up by name.
int term(const go_ontology& o, const char* id) {
  const int t = o.find(id);
  EXPECT_GE(t, 0) << id;
  return t;
}

// The ancestors of all terms lie in one flat array: those of term t fill the positions from
// ancestor_start[t] up to, but not including, ancestor_start[t + 1]. A term counts among its own
// ancestors, which the expected lists below rely on.
std::vector<std::string> ancestor_ids(const go_ontology& o, const char* id) {
  const int t = term(o, id);
  std::vector<std::string> ids;
  for (uint32_t k = o.ancestor_start[t]; k < o.ancestor_start[t + 1]; ++k)
    ids.push_back(o.ids[o.ancestors[k]]);
  // Sorting by id makes the comparison independent of the order in which the reader stores
  // ancestors.
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(GeneOntology, ReadsTermsLinksAltIdsAndObsoleteTerms) {
  const go_ontology o = go_ontology_read(kObo.c_str());
  EXPECT_EQ(o.terms(), 12);
  EXPECT_EQ(o.format_version, "1.2");
  // The counters separate three cases: an alternative id, an obsolete term that has a replacement
  // and an obsolete term without one. None of these adds to the 12 terms.
  EXPECT_EQ(o.alt_ids, 1);
  EXPECT_EQ(o.obsolete_replaced, 1);
  EXPECT_EQ(o.obsolete_dropped, 1);
  EXPECT_EQ(o.other_relations, 1);  // regulates: not followed
  EXPECT_EQ(o.links, 10);
  // alt_id to its primary term, an obsolete term through replaced_by, one
  // without replacement dropped, an id never seen unknown.
  EXPECT_EQ(o.find("GO:0006917"), o.find("GO:0006915"));
  EXPECT_EQ(o.find("GO:0000005"), o.find("GO:0003677"));
  // -2 tells an obsolete term without replacement from an id that was never seen, so the
  // annotation reader can count such rows instead of treating the id as unknown.
  EXPECT_EQ(o.find("GO:0000001"), -2);
  EXPECT_EQ(o.find("GO:9999999"), -1);
  EXPECT_EQ(o.aspect[term(o, "GO:0003677")], 'F');
  EXPECT_EQ(o.aspect[term(o, "GO:0006281")], 'P');
  // part_of is followed, and so is is_a above it; regulates is not.
  EXPECT_EQ(ancestor_ids(o, "GO:0097190"),
            (std::vector<std::string>{"GO:0006915", "GO:0008150", "GO:0008219", "GO:0009987",
                                      "GO:0012501", "GO:0097190"}));
  EXPECT_EQ(ancestor_ids(o, "GO:0006281"),
            (std::vector<std::string>{"GO:0006281", "GO:0008150", "GO:0009987"}));
  EXPECT_EQ(o.summary(),
            "12 terms (P 8, F 4, C 0), 10 is_a/part_of links, 1 alt_ids; 2 obsolete terms: 1 "
            "followed through replaced_by, 1 dropped; 1 other relations not followed");
}

TEST(GeneOntology, RefusesDamagedOntologies) {
  temp_dir dir;
  struct refusal {
    const char* name;
    std::string content, message;
  };
  const std::vector<refusal> cases = {
      {"no term", "format-version: 1.2\n\n[Typedef]\nid: part_of\n",
       "No term in the GO ontology file (no [Term] stanza with an id that is not obsolete): "},
      {"only obsolete terms", "[Term]\nid: GO:1\nis_obsolete: true\n",
       "No term in the GO ontology file (no [Term] stanza with an id that is not obsolete): "},
      {"a line without a tag", "[Term]\nid: GO:1\nthis is no tag\n",
       "Error in GO ontology file (line = 3): neither a stanza '[Term]' nor a 'tag: value' line: "},
      {"a GAF given as the ontology", "!gaf-version: 2.2\nUniProtKB\tP1\tX\tenables\tGO:1\n",
       "Error in GO ontology file (line = 2): neither a stanza '[Term]' nor a 'tag: value' line: "},
      {"a term without id", "[Term]\nname: nameless\n\n[Term]\nid: GO:2\n",
       "Error in GO ontology file (line = 1): a [Term] without an id: "},
      {"a cycle", "[Term]\nid: GO:1\nis_a: GO:2\n\n[Term]\nid: GO:2\nis_a: GO:1\n",
       "Error in GO ontology file (line = 1): the is_a and part_of links of GO:1 form a cycle: "},
      {"a term twice", "[Term]\nid: GO:1\n\n[Term]\nid: GO:1\n",
       "Error in GO ontology file (line = 4): term GO:1 defined twice: "},
      {"a stanza cut", "[Term\nid: GO:1\n", "Error in GO ontology file (line = 1): a stanza name without ']': "},
  };
  for (const refusal& c : cases) {
    // Each case overwrites the same file. The reader ends its message with the path, so the whole
    // text can be compared, not just a part of it.
    const std::string path = dir.write("bad.obo", c.content);
    EXPECT_EQ(error_of([&] { go_ontology_read(path.c_str()); }), c.message + path) << c.name;
  }
  EXPECT_EQ(error_of([&] { go_ontology_read(dir.file("none.obo").c_str()); }),
            "Couldn't open GO ontology file: " + dir.file("none.obo"));
}

TEST(GeneOntology, ReadsGafAndGene2goWithTheirFilters) {
  const go_ontology o = go_ontology_read(kObo.c_str());
  go_annotation_options options;
  options.exclude_evidence = {"IEA"};
  const go_annotation_file gaf = go_annotations_read(kGaf.c_str(), o, options);
  // The row counts add up: 15 rows less 2 negated, 1 by evidence and 1 obsolete leave 11 kept. The
  // repeated row is still among the kept ones, and the per-aspect counts also include it: 8 + 3 =
  // 11.
  EXPECT_EQ(gaf.format, "GAF 2.2");
  EXPECT_EQ(gaf.rows, 15);
  EXPECT_EQ(gaf.negated, 2);
  EXPECT_EQ(gaf.evidence_left_out, 1);
  EXPECT_EQ(gaf.obsolete_term, 1);
  EXPECT_EQ(gaf.kept, 11);
  EXPECT_EQ(gaf.repeated, 1);  // A1 apoptotic process by IDA and by IMP
  EXPECT_EQ(gaf.per_aspect[0], 8);
  EXPECT_EQ(gaf.per_aspect[1], 3);
  ASSERT_EQ(gaf.products.size(), 8u);  // B5's only term is obsolete and dropped
  EXPECT_EQ(gaf.products[0].id, "A1");
  EXPECT_EQ(gaf.products[0].symbol, "TP53");
  // Both synonyms belong to the one product A1. The column matching test further down uses them as
  // two separate node names.
  EXPECT_EQ(gaf.products[0].synonyms, (std::vector<std::string>{"P53", "YAA001C"}));
  EXPECT_EQ(gaf.products[0].terms.size(), 2u);

  // The taxon and the aspects.
  go_annotation_options human_processes;
  // A row is counted under one reason only. Here 2 negated, 7 of other taxa, 2 of other aspects
  // and 4 kept make up all 15 rows, so nothing remains for the obsolete count: that row already
  // falls under an earlier reason.
  human_processes.taxa = {"9606"};
  human_processes.aspects = "P";
  const go_annotation_file some = go_annotations_read(kGaf.c_str(), o, human_processes);
  EXPECT_EQ(some.other_taxon, 7);  // mouse and fly rows, NOT rows counted before
  EXPECT_EQ(some.aspect_left_out, 2);
  EXPECT_EQ(some.kept, 4);

  go_annotation_options by_taxon;
  by_taxon.taxa = {"9606", "10090"};
  // Two taxa and two evidence codes check that the filters take lists. Of the 7 rows, one each is
  // negated, of another taxon, left out by evidence and obsolete, which leaves 3 kept.
  by_taxon.exclude_evidence = {"IEA", "ND"};
  const std::string gene2go = kFixtures + "gene2go";
  const go_annotation_file ncbi = go_annotations_read(gene2go.c_str(), o, by_taxon);
  EXPECT_EQ(ncbi.format, "gene2go");
  EXPECT_EQ(ncbi.rows, 7);
  EXPECT_EQ(ncbi.negated, 1);
  EXPECT_EQ(ncbi.other_taxon, 1);
  EXPECT_EQ(ncbi.evidence_left_out, 1);
  EXPECT_EQ(ncbi.obsolete_term, 1);
  EXPECT_EQ(ncbi.kept, 3);
  EXPECT_EQ(ncbi.repeated, 1);
  ASSERT_EQ(ncbi.products.size(), 2u);
  EXPECT_EQ(ncbi.products[1].id, "22059");
  // Three kept rows with one repetition make two distinct protein-term pairs, one for each of the
  // two products.
  EXPECT_EQ(ncbi.products[1].terms, (std::vector<int>{term(o, "GO:0006915")}));
  EXPECT_EQ(ncbi.summary(),
            "gene2go: 7 rows, 3 kept (P 3, F 0, C 0) on 2 products; left out: 1 NOT, 1 of other "
            "taxa, 1 by evidence code, 1 naming obsolete terms without replacement, 1 repeating "
            "a protein-term pair");

  // gzip reads the same.
  temp_dir dir;
  // The same options as for the plain file are needed here, because the summary contains the
  // counts of rows left out.
  const std::string gz = dir.write_gz("g.gaf.gz", read_file(kGaf));
  EXPECT_EQ(go_annotations_read(gz.c_str(), o, options).summary(), gaf.summary());
}

TEST(GeneOntology, RefusesDamagedAnnotationFiles) {
  const go_ontology o = go_ontology_read(kObo.c_str());
  temp_dir dir;
  const std::string row =
      "UniProtKB\tA1\tTP53\tenables\tGO:0003677\tPMID:1\tIDA\t\tF\tp53\t\tprotein\ttaxon:9606\t20200101\tUniProt\t\t\n";
  struct refusal {
    const char* name;
    std::string content, message;
  };
  // Where two pieces of text are joined with +, one of them has to be a std::string, since two
  // literals cannot be added. The last case is an empty file, whose message carries no line
  // number.
  const std::vector<refusal> cases = {
      {"GAF 1.0", "!gaf-version: 1.0\n" + row,
       "Error in GO annotation file (line = 1): GAF version 1.0 is not read (GAF 2.0, 2.1 and 2.2 are): "},
      {"no header", row,
       "Error in GO annotation file (line = 1): neither a GAF ('!gaf-version: 2.x' first) nor an "
       "NCBI gene2go file ('#tax_id GeneID GO_ID ...' header): "},
      {"a short row", "!gaf-version: 2.1\n" + row + "UniProtKB\tA2\tX\tenables\n",
       "Error in GO annotation file (line = 3): a GAF row has 17 TAB-separated columns, this one 4: "},
      {"no GO id", "!gaf-version: 2.0\n" + std::string("UniProtKB\tA1\tTP53\t\t0003677\tPMID:1\tIDA\t\tF\tp\t\tprotein\ttaxon:9606\t2020\tU\t\t\n"),
       "Error in GO annotation file (line = 2): no GO id in the GO column: "},
      {"an aspect X", "!gaf-version: 2.2\n" + std::string("UniProtKB\tA1\tTP53\t\tGO:0003677\tPMID:1\tIDA\t\tX\tp\t\tprotein\ttaxon:9606\t2020\tU\t\t\n"),
       "Error in GO annotation file (line = 2): the aspect is not P, F or C: "},
      {"a gene2go category", "#tax_id\tGeneID\tGO_ID\tEvidence\tQualifier\tGO_term\tPubMed\tCategory\n9606\t7157\tGO:0003677\tIDA\tenables\tx\t-\tFunctions\n",
       "Error in GO annotation file (line = 2): the category is not Process, Function or Component: "},
      {"empty", "", "The GO annotation file is empty: "},
  };
  for (const refusal& c : cases) {
    const std::string path = dir.write("bad.gaf", c.content);
    // Default options filter nothing out, so a damaged row cannot be skipped by a filter before it
    // is checked.
    EXPECT_EQ(error_of([&] { go_annotations_read(path.c_str(), o, {}); }), c.message + path)
        << c.name;
  }
}

// The four-node alignment A1-B1, A2-B2, A3-B3, A4-B4 of the fixtures,
// without IEA. Propagated sets (terms by name):
//   A1 = B1 = {BP, cellular, death, PCD, apoptosis, MF, binding, DNA binding}
//   A2 = {BP, cellular, repair}          B2 = A2 + {recombinational repair}
//   A3 = {BP, cellular, death, PCD, apoptosis, signaling}   B3 = {BP, cellular, death, PCD}
//   A4 and B5 unannotated (a NOT row only, an obsolete term only); B4 = {MF, TF}.
// 7 proteins annotated: BP and cellular on 6, death and PCD on 4,
// apoptosis and MF on 3, repair, binding and DNA binding on 2, the rest on 1.
struct four_nodes {
  // Each network has a node that ends up without annotation, A4 and B5, and the second network is
  // one node larger. Tests can therefore cover unannotated images as well as nodes that no pair
  // uses.
  test_graph_ptr g1 = make_finished_graph({"A1", "A2", "A3", "A4"});
  test_graph_ptr g2 = make_finished_graph({"B1", "B2", "B3", "B4", "B5"});
  go_ontology o = go_ontology_read(kObo.c_str());
  go_annotation_options options;
  go_annotation_file file;
  four_nodes() {
    // The evidence filter works while the file is read, so it has to be set before the call below.
    // Setting it afterwards would leave the IEA row in the counts.
    options.exclude_evidence = {"IEA"};
    file = go_annotations_read(kGaf.c_str(), o, options);
  }
  // The share is applied here and not during reading, so one parsed file serves all cut-offs. The
  // file is passed by address and lives as long as the fixture.
  go_annotated annotate(double share) const {
    return go_annotate({&file}, o, g1.get(), g2.get(), options, share);
  }
  // Entry i is the index in Network 2 of the image of node i of Network 1. B5 has index 4 and
  // stays without a partner.
  std::vector<int> identity() const { return {0, 1, 2, 3}; }  // A_i -> B_i (names sort so)
};

TEST(GeneOntology, MeasuresOfAFourNodeAlignmentCountedByHand) {
  const four_nodes f;
  // Information content of a term found on the given number of the 7 annotated proteins, with the
  // natural logarithm. A term on all 7 gives 0, on 4 about 0.560, on 3 about 0.847 and on 2 about
  // 1.253.
  auto IC = [](double on) { return -std::log(on / 7.0); };
  // Share cut-off: 5% (every term is on more than 0.35 proteins), 50% (more
  // than 3.5: BP, cellular, death, PCD left out), 60% (more than 4.2: BP and
  // cellular).
  struct share_case {
    double share;
    double fraction;
    std::vector<int> shared;
  };
  // Shared terms at 50%: A1-B1 keeps apoptosis, MF, binding and DNA binding, so 4; A2-B2 keeps
  // repair, so 1; A3-B3 has lost all its common terms, so 0. That makes 2 of 3 pairs. At 60%,
  // death and PCD count again, which adds 2 to the first and third pair.
  for (const share_case& c : std::vector<share_case>{{0.05, 0.0, {0, 0, 0, -1}},
                                                      {0.5, 2.0 / 3, {4, 1, 0, -1}},
                                                      {0.6, 1.0, {6, 1, 2, -1}}}) {
    const go_annotated a = f.annotate(c.share);
    EXPECT_EQ(a.annotated1, 3);
    EXPECT_EQ(a.annotated2, 4);
    // Zero shuffles: only the observed values are checked here, and the baseline has its own test.
    const go_evaluation e = go_evaluate(a, f.identity(), 0, 1);
    EXPECT_EQ(e.observed.pairs_annotated, 3) << c.share;
    EXPECT_NEAR(e.observed.shared_fraction, c.fraction, 1e-12) << c.share;
    // 0 and -1 differ: 0 is an annotated pair without a common counted term, -1 a pair that cannot
    // be judged because a side has no annotation. Only the former enters the averages.
    EXPECT_EQ(e.shared_terms, c.shared) << c.share;
    // Jaccard: 8/8, 3/4, 4/6.
    EXPECT_NEAR(e.observed.jaccard_mean, (1.0 + 0.75 + 4.0 / 6) / 3, 1e-12);
    EXPECT_EQ(e.jaccard[3], -1.0);
    EXPECT_NEAR(e.jaccard[1], 0.75, 1e-12);
    // Resnik, best-match average: A1-B1 (apoptosis, DNA binding each found
    // itself), A2-B2 (repair both ways), A3-B3 (PCD both ways).
    const double a1 = (IC(3) + IC(2)) / 2, a2 = IC(2), a3 = IC(4);
    EXPECT_NEAR(e.observed.resnik_mean, (a1 + a2 + a3) / 3, 1e-12);
  }
  // An unaligned node and a pair with an unannotated image count nothing.
  const go_evaluation partial = go_evaluate(f.annotate(0.5), {0, -1, 2, 4}, 0, 1);
  EXPECT_EQ(partial.observed.pairs_annotated, 2);
  EXPECT_NEAR(partial.observed.jaccard_mean, (1.0 + 4.0 / 6) / 2, 1e-12);
  EXPECT_EQ(partial.shared_terms, (std::vector<int>{4, -1, 0, -1}));
}

TEST(GeneOntology, TheBaselineRepeatsForASeedAndSeparatesAgreementFromChance) {
  // 200 proteins a network, each with a term of its own (and the root): the
  // identity alignment pairs identical sets, a shuffled one almost never.
  temp_dir dir;
  std::string obo = "[Term]\nid: GO:0\nnamespace: biological_process\n";
  std::string gaf = "!gaf-version: 2.2\n";
  std::vector<std::string> names1, names2;
  const int n = 200;
  for (int k = 0; k < n; ++k) {
    obo += "\n[Term]\nid: GO:" + std::to_string(k + 1) + "\nis_a: GO:0\n";
    for (const char* side : {"h", "m"}) {
      // Numbers from 1000 to 1199 all have four digits, so the names sort in numeric order and
      // node k of each network carries term k + 1. With plain numbers, 10 would sort before 2 and
      // the identity would no longer pair equal sets.
      const std::string name = side + std::to_string(1000 + k);
      gaf += "DB\t" + name + "\t" + name + "\tenables\tGO:" + std::to_string(k + 1) +
             "\tPMID:1\tIDA\t\tF\tx\t\tprotein\ttaxon:1\t2020\tDB\t\t\n";
    }
    names1.push_back("h" + std::to_string(1000 + k));
    names2.push_back("m" + std::to_string(1000 + k));
  }
  const std::string obo_path = dir.write("many.obo", obo), gaf_path = dir.write("many.gaf", gaf);
  const go_ontology o = go_ontology_read(obo_path.c_str());
  const go_annotation_file file = go_annotations_read(gaf_path.c_str(), o, {});
  test_graph_ptr g1 = make_finished_graph(names1), g2 = make_finished_graph(names2);
  // At 5% the root, which is on all 400 proteins, is left out, while each protein's own term, on 2
  // of 400, is kept. A pair thus shares a counted term only if both sides carry the same one.
  const go_annotated a = go_annotate({&file}, o, g1.get(), g2.get(), {}, 0.05);
  std::vector<int> identity(n), shuffled(n);
  for (int k = 0; k < n; ++k) {
    identity[k] = k;
    // 37 and 200 have no common factor, so this is a permutation: 0 goes to 11, 1 to 48, 6 to 33.
    // No node stays in place, because that would need 36k + 11 to be a multiple of 200, and that
    // sum is odd.
    shuffled[k] = (k * 37 + 11) % n;  // a fixed derangement-like shuffle
  }
  const go_evaluation same = go_evaluate(a, identity, 100, 7);
  EXPECT_DOUBLE_EQ(same.observed.shared_fraction, 1.0);
  // The margin is wide: a random permutation leaves about one node in place, with a standard
  // deviation of about one, while the identity has all 200 in place.
  EXPECT_GT(same.z[1], 20);
  EXPECT_GT(same.z[2], 20);
  EXPECT_GT(same.z[3], 20);
  EXPECT_LT(same.mean[1], 0.05);
  // Without any spread among the shuffles there is nothing to divide by, so z is NaN rather than 0
  // or infinite.
  EXPECT_TRUE(std::isnan(same.z[0]));  // every shuffle annotates all 200 pairs
  const go_evaluation again = go_evaluate(a, identity, 100, 7);
  for (int k = 0; k < 4; ++k) {
    // Exact equality is intended: the same seed has to give the same shuffles, not merely similar
    // statistics.
    EXPECT_EQ(again.mean[k], same.mean[k]);
    EXPECT_EQ(again.sd[k], same.sd[k]);
  }
  const go_evaluation other_seed = go_evaluate(a, identity, 100, 8);
  // Either the mean or the deviation may coincide for two seeds, so a difference in one of them is
  // enough.
  EXPECT_TRUE(other_seed.mean[1] != same.mean[1] || other_seed.sd[1] != same.sd[1]);
  const go_evaluation chance = go_evaluate(a, shuffled, 100, 7);
  // The fixed shuffle has no matching pair where chance expects about one, which puts z for the
  // shared fraction near -1. The bound of 4 leaves room for the randomness of 100 shuffles.
  EXPECT_LT(std::fabs(chance.z[1]), 4);
  EXPECT_LT(std::fabs(chance.z[2]), 4);
}

TEST(GeneOntology, MatchesTheColumnThatNamesTheNodesOrSaysWhichWereTried) {
  const go_ontology o = go_ontology_read(kObo.c_str());
  const go_annotation_file file = go_annotations_read(kGaf.c_str(), o, {});
  // Symbols in Network 1, yeast systematic names (synonyms) in Network 2.
  test_graph_ptr g1 = make_finished_graph({"BRCA1", "CASP8", "TP53"});
  // B1 is an object id, while P53 and YAA001C are synonyms of A1. One column is chosen for each
  // network, the one that names more of its nodes, so the two networks may end up with different
  // columns.
  test_graph_ptr g2 = make_finished_graph({"B1", "P53", "YAA001C"});
  const go_annotated a = go_annotate({&file}, o, g1.get(), g2.get(), {}, 0.05);
  EXPECT_EQ(a.column1, go_column::symbol);
  EXPECT_EQ(a.column2, go_column::synonym);  // 2 nodes, where the ids name 1
  EXPECT_EQ(a.annotated1, 3);
  EXPECT_EQ(a.lines[1],
            "GO Network 1: 3 of 3 nodes annotated, by the symbol column (tried: object id (0 "
            "nodes), symbol (3 nodes), synonym (0 nodes))");

  // No column matches a node here, so the message has to list every column tried for both
  // networks, each with its count of 0.
  test_graph_ptr x = make_finished_graph({"x1", "x2"});
  EXPECT_EQ(error_of([&] { go_annotate({&file}, o, x.get(), x.get(), {}, 0.05); }),
            "No protein of the GO annotation file names a node of either network (columns "
            "tried: Network 1 object id (0 nodes), symbol (0 nodes), synonym (0 nodes); Network "
            "2 object id (0 nodes), symbol (0 nodes), synonym (0 nodes)): " + kGaf);
  // One file a network: each must name its own network's nodes.
  go_annotation_options by_id;
  // Fixing the column turns off the search for the best one, so the message names a single column.
  // Network 1 consists of symbols and fails, although B1 in Network 2 would match by id: with two
  // files, a match in one network does not make up for the other.
  by_id.column = go_column::object_id;
  EXPECT_EQ(error_of([&] { go_annotate({&file, &file}, o, g1.get(), g2.get(), by_id, 0.05); }),
            "No protein of the GO annotation file names a node of Network 1 (columns tried: "
            "object id (0 nodes)): " + kGaf);
}

TEST(GeneOntology, SimilarityKeepsThePairsAboveTheThresholdAndAtMostSoManyAProtein) {
  const four_nodes f;
  const go_annotated a = f.annotate(0.5);
  struct similarity_case {
    go_similarity_kind kind;
    double least;
    int most;
    std::vector<float> expected;  // A_i x B_j, row-major
  };
  // The cast to float is needed because the results go into a braced list of floats, where a
  // double that is not a constant would be a narrowing error.
  auto IC = [](double on) { return static_cast<float>(-std::log(on / 7.0)); };
  // Jaccard of every pair sharing a term, by hand: A1: B1 1, B2 2/9, B3 4/8,
  // B4 1/9; A2: B1 2/9, B2 3/4, B3 2/5; A3: B1 5/9, B2 2/8, B3 4/6.
  const std::vector<similarity_case> cases = {
      {go_similarity_kind::jaccard, 0.3, 50, {1, 0, 0.5f, 0, 0, 0, 0.75f, 0.4f, 0, 0, 5.0f / 9, 0, 4.0f / 6, 0, 0, 0, 0, 0, 0, 0}},
      {go_similarity_kind::jaccard, 0.3, 1, {1, 0, 0, 0, 0, 0, 0.75f, 0, 0, 0, 0, 0, 4.0f / 6, 0, 0, 0, 0, 0, 0, 0}},
      {go_similarity_kind::jaccard, 0.6, 50, {1, 0, 0, 0, 0, 0, 0.75f, 0, 0, 0, 0, 0, 4.0f / 6, 0, 0, 0, 0, 0, 0, 0}},
      // Resnik of at least 1: A1-B1 (1.05), A2-B2 (repair on 2 of 7: 1.25).
      {go_similarity_kind::resnik, 1.0, 50,
       {(IC(3) + IC(2)) / 2, 0, 0, 0, 0, 0, IC(2), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const similarity_case& c : cases) {
    // The builder returns a raw pointer that the caller owns, so it goes straight into a
    // unique_ptr and is freed even when an expectation fails.
    std::unique_ptr<sparse_similarity> s(go_similarity_build(a, c.kind, c.least, c.most));
    for (int u = 0; u < 4; ++u)
      for (int v = 0; v < 5; ++v)
        EXPECT_NEAR(s->lookup(u, v), c.expected[u * 5 + v], 1e-6)
            << "least " << c.least << " most " << c.most << " pair " << u << "," << v;
  }
}

// The program path is quoted for the shell in case it contains spaces; callers have to quote the
// paths in their arguments themselves. The return value is compared with 0 for success.
int score(const std::string& arguments, std::string* out, std::string* err) {
  return run_command(std::string("'") + TAVRO_CLI_PATH + "' score " + arguments, out, err);
}

TEST(GeneOntology, ScoreWritesTheMeasuresToEveryRecord) {
  temp_dir dir;
  const std::string common = "--net1 '" + kFixtures + "net1.txt' --net2 '" + kFixtures +
                             "net2.txt' --alignment '" + kFixtures + "alignment.txt' --go '" +
                             kGaf + "' --go-ontology '" + kObo +
                             "' --go-exclude-evidence IEA --go-share 0.5";
  std::string out, err;
  ASSERT_EQ(score(common + " --go-shuffles 20 --out '" + dir.file("s") + "'", &out, &err), 0) << err;
  // These are the values counted by hand for the 50% share: 2/3, then (1 + 0.75 + 4/6) / 3 =
  // 0.805556, then the Resnik mean. The command line must therefore apply the same filter and
  // cut-off as the fixture.
  EXPECT_NE(out.find("go_pairs_annotated 3\ngo_shared_fraction 0.666667\ngo_jaccard_mean "
                     "0.805556\ngo_resnik_mean 0.954136\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("go_shared_fraction_z "), std::string::npos);
  EXPECT_NE(out.find("go_shuffles 20\n"), std::string::npos);
  const std::string stats = read_file(dir.file("s_stats.txt"));
  EXPECT_NE(stats.find("go_jaccard_mean_random_sd "), std::string::npos);
  const std::string json = read_file(dir.file("s_run.json"));
  for (const char* name : {"\"go_pairs_annotated\": 3", "\"go_shared_fraction_z\":",
                           "\"go_resnik_mean_random_mean\":", "\"go_shuffles\": 20",
                           "\"role\": \"go_ontology\""})
    EXPECT_NE(json.find(name), std::string::npos) << name;
  const std::string nodes = read_file(dir.file("s_nodes.tsv"));
  EXPECT_NE(nodes.find("conserved_degree\tgo_shared_terms\tgo_jaccard\n"), std::string::npos);
  // The last two columns are the shared terms and the Jaccard value of the pair, here 1 and 0.75.
  EXPECT_NE(nodes.find("A2=B2\tA2\tB2\t0\t2\t2\t2\t1\t0.75\n"), std::string::npos) << nodes;
  // A pair without annotation on both sides gets empty cells; the internal -1 must not reach the
  // table, where it could be taken for a measurement.
  EXPECT_NE(nodes.find("A4=B4\tA4\tB4\t0\t1\t2\t1\t\t\n"), std::string::npos) << nodes;

  // The same seed, the same baseline; the ontology is required.
  auto measures = [](const std::string& text) {
    // Only the stretch from the first GO measure up to the shuffle count is compared, since the
    // second run writes no output files and the rest of the report may differ.
    const size_t from = text.find("go_pairs_annotated ");
    return text.substr(from, text.find("go_shuffles") - from);
  };
  std::string again;
  // Neither run sets a seed, so equal measures also show that the default seed is fixed.
  ASSERT_EQ(score(common + " --go-shuffles 20", &again, &err), 0);
  EXPECT_EQ(measures(again), measures(out));
  EXPECT_NE(score("--net1 '" + kFixtures + "net1.txt' --net2 '" + kFixtures + "net2.txt' --alignment '" +
                      kFixtures + "alignment.txt' --go '" + kGaf + "'",
                  &out, &err),
            0);
  EXPECT_NE(err.find("--go requires --go-ontology"), std::string::npos) << err;
}

}  // namespace

namespace {

TEST(GeneOntology, ACheckpointKnowsTheAnnotationsItsSimilarityCameFrom) {
  temp_dir dir;
  // A private copy of the annotations, because the test changes the file later on and must leave
  // the fixture as it is.
  const std::string gaf = dir.write("a.gaf", read_file(kGaf));
  go_similarity_request r;
  r.files = {gaf};
  r.ontology = kObo;
  auto identity = [](const go_similarity_request* request) {
    // Each call fills a fresh state, so nothing from an earlier request can leak into the
    // comparison. Parameters and inputs are returned apart, as the checks below expect a change in
    // one or the other.
    checkpoint_state s;
    go_checkpoint_identity(request, &s);
    return std::make_pair(s.parameters, s.inputs);
  };
  EXPECT_EQ(identity(nullptr), identity(nullptr));
  // Without a GO request nothing is recorded, so a run that does not use GO gets no extra entries
  // in its checkpoint.
  EXPECT_TRUE(identity(nullptr).first.empty() && identity(nullptr).second.empty());
  const auto first = identity(&r);
  ASSERT_EQ(first.second.size(), 2u);  // the annotations and the ontology
  go_similarity_request other = r;
  other.least = 0.5;
  EXPECT_NE(identity(&other).first, first.first);
  // Going back to the first request undoes the changed threshold, so the next difference can come
  // only from the evidence filter.
  other = r;
  other.options.exclude_evidence = {"IEA"};
  EXPECT_NE(identity(&other).first, first.first);
  // The added line is a comment and changes no annotation, but the file has changed, and that
  // alone must alter the inputs. The path and options are the same, so the parameters must not
  // move.
  dir.write("a.gaf", read_file(kGaf) + "!a comment more\n");
  EXPECT_EQ(identity(&r).first, first.first);
  EXPECT_NE(identity(&r).second, first.second);
}

}  // namespace

namespace {

// The candidates that share a rare term are all the pairs above the
// threshold: the similarity equals the one of every pair compared, on random
// annotations of the fixture's ontology.
TEST(GeneOntology, SimilarityFindsWhatComparingEveryPairFinds) {
  const go_ontology o = go_ontology_read(kObo.c_str());
  // The fixed seed and the remainder operator give the same annotations on every platform; the
  // standard distributions would not guarantee that.
  std::mt19937_64 random(5);
  std::string gaf = "!gaf-version: 2.2\n";
  std::vector<std::string> names1, names2;
  const int n = 40;
  for (int k = 0; k < 2 * n; ++k) {
    const std::string name = (k < n ? "h" : "m") + std::to_string(k);
    (k < n ? names1 : names2).push_back(name);
    // One to three rows a protein, with the count drawn once at the start of the loop. The same
    // term may come up twice, which the reader accepts as a repeated row.
    for (int r = 0, terms = 1 + static_cast<int>(random() % 3); r < terms; ++r)
      gaf += "DB\t" + name + "\t" + name + "\tenables\t" + o.ids[random() % o.terms()] +
             "\tPMID:1\tIDA\t\tP\tx\t\tprotein\ttaxon:1\t2020\tDB\t\t\n";
  }
  temp_dir dir;
  const std::string path = dir.write("random.gaf", gaf);
  const go_annotation_file file = go_annotations_read(path.c_str(), o, {});
  test_graph_ptr g1 = make_finished_graph(names1), g2 = make_finished_graph(names2);
  const go_annotated a = go_annotate({&file}, o, g1.get(), g2.get(), {}, 0.3);
  // Working space for go_pair, one mark for each entry of the frequency table. Marks and stamp
  // belong together and are carried through all calls without being reset between pairs.
  std::vector<uint32_t> mark(a.frequency.size(), 0);
  uint32_t stamp = 0;
  for (go_similarity_kind kind : {go_similarity_kind::jaccard, go_similarity_kind::resnik})
    for (double least : {0.25, 0.5, 0.8, 1.5})
      for (int most : {2, 50}) {
        std::unique_ptr<sparse_similarity> s(go_similarity_build(a, kind, least, most));
        for (int u = 0; u < n; ++u) {
          std::vector<std::pair<float, int>> all;
          for (int v = 0; v < n; ++v) {
            const go_pair_values p = go_pair(a, u, v, &mark, &stamp);
            const double value = kind == go_similarity_kind::jaccard ? p.jaccard : p.resnik;
            // The threshold is tested on the double, before rounding to float, so a value right at
            // the limit cannot change sides through the rounding.
            if (value >= least && value > 0) all.emplace_back(static_cast<float>(value), v);
          }
          // Highest value first, and for equal values the lower node index. Ties are common with
          // so few terms, and with a limit of 2 this rule decides which pairs survive, so the
          // builder has to follow it too.
          std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) {
            return x.first != y.first ? x.first > y.first : x.second < y.second;
          });
          if (all.size() > static_cast<size_t>(most)) all.resize(static_cast<size_t>(most));
          std::vector<float> expected(n, 0.0f);
          for (const auto& [value, v] : all) expected[v] = value;
          // All 40 nodes are looked at, not just those kept, so a surplus pair is noticed as well
          // as a missing one. Values must be exactly equal, and the first mismatch ends the test,
          // which otherwise makes 16 x 1600 comparisons.
          for (int v = 0; v < n; ++v)
            ASSERT_EQ(s->lookup(u, v), expected[v])
                << (kind == go_similarity_kind::jaccard ? "jaccard" : "resnik") << " least "
                << least << " most " << most << " pair " << u << "," << v;
        }
      }
}

}  // namespace
