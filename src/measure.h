// The edge-conservation measures a run optimises (their numbers in the run
// context, names, parsing and formula), the blend with the node score, and
// the statistics record every writer prints.
#ifndef TAVRO_MEASURE_H
#define TAVRO_MEASURE_H

#include <string>

struct alignment;

// The numbers are those of the run context and the form (carrier::edge_measure,
// tavroparams::edge_measure); any other number reads as S3, the default.
enum class measure_kind : int { ec = 0, ics = 1, s3 = 2 };

constexpr int measure_int(measure_kind m) { return static_cast<int>(m); }
// "EC", "ICS" or "S3".
const char* measure_name(int measure);
// The measure named by `text` in any letter case; false (and *measure
// untouched) for any other text.
bool measure_parse(const std::string& text, int* measure);

// part / whole, and 0 whenever whole is not positive: a network without
// edges, no image edges, or a count that came out negative. The one rule of
// every score and statistics record, so a record never shows what the
// fitness did not use.
// Inline: the polish scores every move it tries with these.
inline double measure_ratio(long long part, long long whole) {
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// The measure's value for `conserved` edges out of `edges1` in Network 1 and
// `induced` edges between the images in Network 2 (the composite holds
// edges1 + induced - conserved).
inline double measure_value(int measure, long long conserved, long long edges1, long long induced) {
  switch (static_cast<measure_kind>(measure)) {
    case measure_kind::ec:
      return measure_ratio(conserved, edges1);
    case measure_kind::ics:
      return measure_ratio(conserved, induced);
    default:
      return measure_ratio(conserved, edges1 + induced - conserved);
  }
}

// The fitness with node similarities: alpha weighs the edge measure
// against the mean similarity of the mapped pairs.
inline double measure_blend(double alpha, double edge, double node_mean) {
  return alpha * edge + (1.0 - alpha) * node_mean;
}

// The values of one statistics record.
struct stats_values {
  double score = 0, node_score = 0, ec = 0, ics = 0, s3 = 0, node_correctness = 0;
};
// The values of a scored alignment.
stats_values alignment_stats(const alignment* a);
// "score %f\nnode_score %f\nEC_score %f\nICS_score %f\nS3_score %f\n
// node_correctness %f\n": the lines of a record after its "generation" line.
std::string stats_lines(const stats_values& v);
// A whole record as the statistics files hold it: "generation LABEL\n", the
// lines, and an empty line.
std::string stats_record(const char* label, const stats_values& v);

#endif
