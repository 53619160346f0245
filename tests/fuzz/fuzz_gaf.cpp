// go_annotations_read on any bytes (GAF or gene2go) against a fixed small
// ontology, then matched to two fixed networks and measured: a refusal names
// the file (and the line of a damaged one); a reading's counts add up (every
// row kept or left out for one reason, every kept row a term of a product
// or a repeat), and every measure lies in its range.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common.h"
#include "gene_ontology.h"
#include "graph.h"

namespace {
// Built once by LLVMFuzzerInitialize and shared by every input; check() takes its range of term
// numbers from it, so a run must leave it unchanged.
go_ontology* ontology;
graph* network1;
graph* network2;

bool starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Recounts the reading from its products and compares the sums. A product with two distinct terms
// on three kept rows gives terms = 2 and repeated = 1, which must match kept = 3.
void check(const go_annotation_file& f) {
  long long terms = 0;
  for (const go_annotation_file::product& p : f.products) {
    if (p.terms.empty()) fuzz::finding("a product without terms");
    // is_sorted accepts equal neighbours, so adjacent_find is needed to catch a term stored twice.
    if (!std::is_sorted(p.terms.begin(), p.terms.end()) ||
        std::adjacent_find(p.terms.begin(), p.terms.end()) != p.terms.end())
      fuzz::finding("a product's terms not sorted and distinct");
    for (int t : p.terms)
      if (t < 0 || t >= ontology->terms()) fuzz::finding("a term out of range");
    terms += static_cast<long long>(p.terms.size());
  }
  if (terms + f.repeated != f.kept) fuzz::finding("kept rows are not the terms and the repeats");
  if (f.per_aspect[0] + f.per_aspect[1] + f.per_aspect[2] != f.kept)
    fuzz::finding("the aspects do not add up to the kept rows");
  // Each row must land in exactly one of these seven counters: a row counted both as negated and
  // as obsolete would push the sum above f.rows.
  if (f.kept + f.negated + f.evidence_left_out + f.aspect_left_out + f.other_taxon +
          f.unknown_term + f.obsolete_term != f.rows)
    fuzz::finding("rows kept and left out do not add up");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  const std::string obo = fuzz::scratch() + "/mini.obo";
  // A small ontology with the special cases: an is_a link, an alternative id, a part_of link
  // across two function terms, an obsolete term with a replacement and one without.
  fuzz::write_file(obo,
                   "[Term]\nid: GO:0000001\nnamespace: biological_process\n\n[Term]\nid: "
                   "GO:0000002\nnamespace: biological_process\nis_a: GO:0000001\nalt_id: "
                   "GO:0000009\n\n[Term]\nid: GO:0000003\nnamespace: molecular_function\n\n"
                   "[Term]\nid: GO:0000004\nnamespace: molecular_function\nrelationship: part_of "
                   "GO:0000003\n\n[Term]\nid: GO:0000005\nis_obsolete: true\nreplaced_by: "
                   "GO:0000004\n\n[Term]\nid: GO:0000006\nis_obsolete: true\n");
  ontology = new go_ontology(go_ontology_read(obo.c_str()));
  network1 = fuzz::read_fixed_graph("n1.txt", "P1 P2\nP2 7157\n");
  network2 = fuzz::read_fixed_graph("n2.txt", "Q1 Q2\nQ2 TP53\nTP53 22059\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::input_file in =
      fuzz::write_input(fuzz::scratch() + "/a.gaf", data, size, fuzz::kCompressedInput);
  go_annotation_options options;
  options.exclude_evidence = {"IEA"};
  std::string message;
  go_annotation_file f;
  if (fuzz::abandoned([&] { f = go_annotations_read(in.path.c_str(), *ontology, options); },
                      &message)) {
    // The first message goes on with a line number and a reason, so only its start is compared;
    // the other two end in the path and must match in full.
    if (!starts(message, "Error in GO annotation file (line = ") &&
        message != "The GO annotation file is empty: " + in.path &&
        message != "Error reading GO annotation file: " + in.path)
      fuzz::finding("refused with \"" + message + "\"");
    return 0;
  }
  // Tested only after the refusal branch, since a refusal is the right end for a damaged file.
  if (in.damaged) fuzz::finding("a damaged compressed file was read as annotations");
  check(f);
  go_annotated a;
  // A valid file may still name none of the six fixed nodes, so this refusal ends the run without
  // a finding.
  if (fuzz::abandoned([&] { a = go_annotate({&f}, *ontology, network1, network2, options, 0.3); },
                      &message)) {
    if (!starts(message, "No protein of the GO annotation file names a node of either network"))
      fuzz::finding("matching refused with \"" + message + "\"");
    return 0;
  }
  // One entry for each of the three nodes of network1, hence the upper bound of 3 on the annotated
  // pairs below.
  const go_evaluation e = go_evaluate(a, {0, 1, 2}, 5, 1);
  const go_values& v = e.observed;
  if (v.pairs_annotated < 0 || v.pairs_annotated > 3) fuzz::finding("annotated pairs out of range");
  // The comparisons are written negated so that NaN, which fails every comparison, is a finding
  // too. The Resnik mean has no fixed upper bound here, so isfinite has to catch infinity.
  if (!(v.shared_fraction >= 0 && v.shared_fraction <= 1) || !(v.jaccard_mean >= 0 && v.jaccard_mean <= 1) ||
      !(v.resnik_mean >= 0) || !std::isfinite(v.resnik_mean))
    fuzz::finding("a measure out of its range");
  return 0;
}
