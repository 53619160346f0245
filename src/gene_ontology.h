// Gene Ontology: the ontology (OBO), annotations (GAF 2.x, NCBI gene2go),
// the functional agreement of an alignment's pairs against a shuffled
// baseline, and a sparse similarity of annotated proteins for the searches.
#ifndef TAVRO_GENE_ONTOLOGY_H
#define TAVRO_GENE_ONTOLOGY_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct graph;
struct sparse_similarity;

// The terms of an OBO file and their is_a / part_of ancestors; other
// relations are not followed.
struct go_ontology {
  std::vector<std::string> ids;  // term number -> primary id
  std::vector<char> aspect;      // 'P', 'F', 'C', or '-' for another namespace
  // Ancestors of each term, the term itself included, ascending numbers.
  std::vector<uint32_t> ancestor_start;  // terms + 1
  std::vector<int> ancestors;
  // Primary ids, alt_ids and obsolete terms with a replacement -> number.
  std::unordered_map<std::string, int> number;
  std::unordered_map<std::string, char> dropped;  // obsolete without replacement
  long long obsolete_replaced = 0, obsolete_dropped = 0, alt_ids = 0, links = 0,
            other_relations = 0, unknown_links = 0;
  std::string format_version;

  int terms() const { return static_cast<int>(ids.size()); }
  // The term an annotation names: -1 unknown, -2 obsolete and dropped.
  int find(std::string_view id) const;
  // "45,012 terms (P 28,000, F 12,000, C 4,000), 9,000 alt_ids; 2,000 obsolete
  // terms: 300 followed through replaced_by, 1,700 dropped".
  std::string summary() const;
};

// Reads an OBO 1.2/1.4 file (gzip too). A damaged line, a cycle of is_a /
// part_of, or a file without a [Term] ends the run naming file and line.
// O(file + terms x ancestors).
go_ontology go_ontology_read(const char* path);

// Which column of a GAF names the proteins.
enum class go_column { automatic, object_id, symbol, synonym };
// "object id", "symbol", "synonym"; "auto".
const char* go_column_name(go_column column);

struct go_annotation_options {
  go_column column = go_column::automatic;
  std::vector<std::string> taxa;              // NCBI taxon ids kept; empty: every taxon
  std::vector<std::string> exclude_evidence;  // evidence codes left out (IEA, ND ...)
  std::string aspects = "PFC";                // aspects kept
};

// The rows kept of one annotation file, by product.
struct go_annotation_file {
  std::string path;
  std::string format;  // "GAF 2.2", "GAF 2.1", "GAF 2.0", "gene2go"
  struct product {
    std::string id, symbol;
    std::vector<std::string> synonyms;
    std::vector<int> terms;  // direct terms, ascending, distinct
  };
  std::vector<product> products;
  long long rows = 0, kept = 0, negated = 0, evidence_left_out = 0, aspect_left_out = 0,
            other_taxon = 0, unknown_term = 0, obsolete_term = 0, repeated = 0;
  long long per_aspect[3] = {0, 0, 0};  // kept rows of P, F, C
  // "GAF 2.2: 1,200 rows, 950 kept (P 500, F 300, C 150) on 300 products; left
  // out: 20 NOT, 200 by evidence, ...".
  std::string summary() const;
};
go_annotation_file go_annotations_read(const char* path, const go_ontology& ontology,
                                       const go_annotation_options& options);

// The annotated proteins of both networks, propagated to their ancestors,
// with the information content of every term over the two together.
struct go_annotated {
  int n1 = 0, n2 = 0;
  // Per node of Network 1 then of Network 2 (index n1 + v): direct terms
  // and the propagated set, both ascending. Empty for an unannotated node.
  std::vector<uint32_t> direct_start, propagated_start;
  std::vector<int> direct, propagated;
  int annotated1 = 0, annotated2 = 0;
  std::vector<int> frequency;  // annotated proteins (both networks) holding each term
  std::vector<double> ic;      // -ln(frequency / annotated proteins)
  std::vector<char> general;   // held by more than the share: no agreement
  // Each term's ancestors ordered by decreasing information content, so the
  // first one found in the other set is the most informative one shared.
  std::vector<uint32_t> ic_order_start;
  std::vector<int> ic_order;
  double share = 0.05;
  go_column column1 = go_column::object_id, column2 = go_column::object_id;
  // What was read and matched, one line each, for the summary.
  std::vector<std::string> lines;

  bool annotated(int k) const { return direct_start[k + 1] > direct_start[k]; }
};

// Matches the files to the networks (one file for both, or one a network)
// and propagates. A file that matches no node of the networks ends the run
// naming the columns tried. `share`: terms held by more than this fraction
// of the annotated proteins never count as shared.
go_annotated go_annotate(const std::vector<const go_annotation_file*>& files,
                         const go_ontology& ontology, const graph* network1,
                         const graph* network2, const go_annotation_options& options,
                         double share);

// The measures of one alignment.
struct go_values {
  long long pairs_annotated = 0;
  double shared_fraction = 0, jaccard_mean = 0, resnik_mean = 0;
};
struct go_evaluation {
  go_values observed;
  int shuffles = 0;
  uint64_t seed = 1;
  // Mean, standard deviation and z-score over the shuffles of each measure,
  // in the order pairs_annotated, shared_fraction, jaccard_mean, resnik_mean.
  double mean[4] = {0, 0, 0, 0}, sd[4] = {0, 0, 0, 0}, z[4] = {0, 0, 0, 0};
  // Per Network 1 node: shared terms below the share and the Jaccard index of
  // the propagated sets; -1 when the node or its image is not annotated.
  std::vector<int> shared_terms;
  std::vector<double> jaccard;
};
// The measures of `image` (-1: unaligned) and of `shuffles` alignments that
// give the same images to the aligned nodes in a seeded random order.
// O((shuffles + 1) x aligned pairs x (terms of a pair + their ancestors)).
go_evaluation go_evaluate(const go_annotated& a, const std::vector<int>& image, int shuffles,
                          uint64_t seed);
// Per pair: Jaccard index, shared terms below the share, Resnik best-match
// average. `mark` and `stamp` are scratch of a.frequency.size() entries.
struct go_pair_values {
  double jaccard = 0, resnik = 0;
  int shared = 0;
};
// `resnik` false: the Jaccard index and shared terms only (resnik left 0).
go_pair_values go_pair(const go_annotated& a, int u, int v, std::vector<uint32_t>* mark,
                       uint32_t* stamp, bool resnik = true);

// The names of the measures as the statistics, run records and the Python
// result give them, in the order of go_evaluation's arrays.
extern const char* const kGoMeasureNames[4];
// "name value" lines: the four measures, then _random_mean, _random_sd and
// _z of each, and go_shuffles.
std::string go_stats_lines(const go_evaluation& e);
// (name, value) pairs of the same, for the run record and Python (non-finite
// values are the caller's to write as null).
std::vector<std::pair<std::string, double>> go_results(const go_evaluation& e);

// One line for people: "GO: 3 pairs annotated; sharing a term 66.7% (random
// 35.7% +- 28.9%, z 1.07); Jaccard 0.806 (random 0.396, z 2.62); Resnik 0.954
// (random 0.443, z 2.01)".
std::string go_report_line(const go_evaluation& e);

// The window's report of a finished run: the networks and the final
// alignment read again from their files (each network as its own options
// say), the measures with the default
// share, shuffles and seed; go_report_line and a line end.
struct network_read_options;
std::string go_report_of_files(const std::string& network1, const std::string& network2,
                               const std::string& alignment, const std::vector<std::string>& files,
                               const std::string& ontology, const network_read_options& reading1,
                               const network_read_options& reading2);

// The node table's columns go_shared_terms and go_jaccard (empty where the
// node or its image is not annotated).
struct node_table_column;
std::vector<node_table_column> go_node_columns(const go_evaluation& e);

// A similarity of annotated proteins: Jaccard of the propagated sets, or the
// Resnik best-match average; pairs at or above `least`, at most `most` for a
// Network 1 protein (the largest). Only candidates are compared: proteins
// that share a rare term (a prefix of the sets in rarity order for Jaccard,
// which no pair above `least` misses; a term of at least `least`
// information content for Resnik, which bounds the average), taken rarest
// term first and at most kGoCandidates(most) a protein, so that the time is
// bounded when common terms would make every protein a candidate.
// *capped (when given) receives the proteins whose candidates were cut.
// O(N1 x candidates x set sizes).
enum class go_similarity_kind { jaccard, resnik };
inline int kGoCandidates(int most) { return most > 100 ? 10 * most : 1000; }
sparse_similarity* go_similarity_build(const go_annotated& a, go_similarity_kind kind,
                                       double least, int most, long long* capped = nullptr);

// Everything from the files: the ontology, the annotation files (one for
// both networks or one a network) and their match to the networks; prints
// a line of each ("GO ontology ... read. 45,012 terms ...") through
// tv_console.
struct go_inputs {
  go_ontology ontology;
  std::vector<go_annotation_file> files;
  go_annotated annotated;
};
go_inputs go_load(const std::vector<std::string>& files, const std::string& ontology_path,
                  const graph* network1, const graph* network2,
                  const go_annotation_options& options, double share);

// What a search needs to make its similarity from annotations.
struct go_similarity_request {
  std::vector<std::string> files;
  std::string ontology;
  go_annotation_options options;
  double share = 0.05;
  go_similarity_kind kind = go_similarity_kind::jaccard;
  double least = 0.3;
  int most = 50;
};
// The default least similarity of a kind: 0.3 for Jaccard, 3 (the
// information content of a term on 5% of the proteins) for Resnik.
double go_similarity_default_least(go_similarity_kind kind);
sparse_similarity* go_similarity_load(const go_similarity_request& request,
                                      const graph* network1, const graph* network2);
// What a checkpoint must find unchanged to go on with such a similarity: the
// request as a parameter and the files' checksums among the inputs. Nothing
// without a request, so other runs' checkpoints stay as they were.
struct checkpoint_state;
void go_checkpoint_identity(const go_similarity_request* request, checkpoint_state* state);

#endif
