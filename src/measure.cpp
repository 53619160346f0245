// Measures, their names and the statistics record.
#include "measure.h"

#include <strings.h>

#include <cstdio>

#include "graph.h"

// Maps measure numbers to names and back, and formats a scored alignment as a statistics record.
// Parsing compares against the names measure_name gives, so both directions share one spelling.
// The scores are copied as stored while the ratios are computed from the edge counts, so both must
// be current beforehand.
const char* measure_name(int measure) {
  switch (static_cast<measure_kind>(measure)) {
    case measure_kind::ec:
      return "EC";
    case measure_kind::ics:
      return "ICS";
    default:
      return "S3";
  }
}

bool measure_parse(const std::string& text, int* measure) {
  for (measure_kind m : {measure_kind::ec, measure_kind::ics, measure_kind::s3}) {
    if (strcasecmp(text.c_str(), measure_name(measure_int(m))) == 0) {
      *measure = measure_int(m);
      return true;
    }
  }
  return false;
}

stats_values alignment_stats(const alignment* a) {
  stats_values v;
  v.score = a->score;
  v.node_score = a->node_score;
  // With 30 conserved edges, 40 in the domain, 50 induced and 60 composite, EC is 0.75, ICS 0.6
  // and S3 0.5.
  v.ec = measure_ratio(a->n_conserved_edges, a->domain->n_edges);
  v.ics = measure_ratio(a->n_conserved_edges, a->n_induced_edges);
  v.s3 = measure_ratio(a->n_conserved_edges, a->n_composite_edges);
  v.node_correctness = alignment_node_correctness(a);
  return v;
}

std::string stats_lines(const stats_values& v) {
  const char* pattern =
      "score %f\nnode_score %f\nEC_score %f\nICS_score %f\nS3_score %f\nnode_correctness %f\n";
  // This pass only measures; the length leaves out the terminating null, which the second pass
  // also writes, hence the extra byte that resize drops.
  const int length = snprintf(nullptr, 0, pattern, v.score, v.node_score, v.ec, v.ics, v.s3,
                              v.node_correctness);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  snprintf(&text[0], text.size(), pattern, v.score, v.node_score, v.ec, v.ics, v.s3,
           v.node_correctness);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string stats_record(const char* label, const stats_values& v) {
  return std::string("generation ") + label + "\n" + stats_lines(v) + "\n";
}
