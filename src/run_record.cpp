// Records of a run for other tools.
#include "run_record.h"

#include <nettle/sha2.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "atomic_file.h"
#include "carrier.h"
#include "evaluation.h"
#include "genetic.h"
#include "graph.h"
#include "measure.h"
#include "tavro_version.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// Gathers what a run was given, how long it took and what it produced, and writes that as one JSON
// file beside a tab-separated table of the first network's nodes. A recorded run wraps the
// caller's finish callback, so the measures and the node table come from the alignment while the
// run still holds it; the seed, results and output paths are filled in from the report afterwards.
// Field values are turned into JSON text when they are stored, and the list and object writers
// only join them. The command line is kept in one process-wide list, which has to be set before a
// record is written or it comes out as an empty array.
std::vector<std::string>& command_line() {
  static std::vector<std::string> words;
  return words;
}

// User and system time of the whole process, all its threads together, so with several threads it
// can exceed the wall time. 2 s and 500000 us count as 2.5. It is 0 when the system gives no
// figures.
double processor_seconds() {
  rusage use{};
  if (getrusage(RUSAGE_SELF, &use) != 0) return 0;
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// The items must already be JSON text: nothing is quoted or escaped here. `indent` is that of the
// line the list closes on, and the items stand two spaces deeper.
std::string json_list(const std::vector<std::string>& items, const char* indent) {
  if (items.empty()) return "[]";
  std::string text = "[\n";
  for (size_t k = 0; k < items.size(); ++k)
    text += std::string(indent) + "  " + items[k] + (k + 1 < items.size() ? ",\n" : "\n");
  return text + indent + "]";
}

// Keys are escaped here, values are pasted as they are and must be valid JSON. Fields keep the
// order given, and a key given twice is written twice.
std::string json_object(const std::vector<std::pair<std::string, std::string>>& fields,
                        const char* indent) {
  if (fields.empty()) return "{}";
  std::string text = "{\n";
  for (size_t k = 0; k < fields.size(); ++k)
    text += std::string(indent) + "  " + json_string(fields[k].first) + ": " + fields[k].second +
            (k + 1 < fields.size() ? ",\n" : "\n");
  return text + indent + "}";
}

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because with a signed char the bytes of a UTF-8 sequence would be negative, fall
  // under 0x20 and be escaped one by one. As it is, bytes from 0x80 up pass through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_number(double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  char text[32];
  // Nine significant digits: 12345678901 would become 1.23456789e+10, which is why counts go
  // through std::to_string instead.
  snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string json_string_or_null(const std::string& text) {
  return text.empty() ? "null" : json_string(text);
}

void run_record_set_command_line(int argc, const char* const* argv) {
  command_line().assign(argv, argv + argc);
}

// Lower-case hex digest of the file's bytes, read in pieces of 64 KiB so that its size does not
// matter for memory. An empty result means the file could not be opened or read; an empty file
// still has a digest of 64 digits.
std::string sha256_file(const std::string& path) {
  file_ptr in(fopen(path.c_str(), "rb"));
  if (!in) return "";
  sha256_ctx context;
  sha256_init(&context);
  std::vector<unsigned char> buffer(1 << 16);
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), in.get())) > 0)
    sha256_update(&context, got, buffer.data());
  // fread returns 0 at the end and on an error alike; without this check a file read in part would
  // get a plausible but wrong digest.
  if (ferror(in.get())) return "";
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  std::string hex;
  for (unsigned char b : digest) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

void run_record::add_edge_measures(double ec, double ics, double s3) {
  const double values[] = {ec, ics, s3};  // in measure number order
  // The measure's number picks its value as well as its name, so these three must be numbered 0 to
  // 2 in the order of the array.
  for (measure_kind k : {measure_kind::ec, measure_kind::ics, measure_kind::s3})
    result(measure_name(measure_int(k)), json_number(values[measure_int(k)]));
}

// The counts are written as integers, exact at any size. Without a context only its notes are left
// out.
void run_record::add_measures(const map_measures& m, const carrier* context) {
  result("conserved_edges", std::to_string(m.conserved));
  result("induced_edges", std::to_string(m.induced));
  result("lccs_nodes", std::to_string(m.lccs_nodes));
  result("lccs_edges", std::to_string(m.lccs_edges));
  result("unaligned_nodes", std::to_string(m.unaligned));
  if (context)
    for (const std::string& note : context->notes) notes.push_back(note);
}

void run_record::begin(const char* command_name, std::optional<unsigned int> run_seed,
                       int run_threads, const std::vector<std::string>& networks) {
  version = TAVRO_VERSION_FULL;
  command = command_name;
  seed = run_seed;
  threads = run_threads;
  std::vector<input> first;
  for (size_t k = 0; k < networks.size(); ++k)
    first.push_back({"network" + std::to_string(k + 1), networks[k]});
  // In front of the inputs already there, so the networks lead the list even when a caller has
  // added its own inputs first.
  inputs.insert(inputs.begin(), first.begin(), first.end());
}

void run_record::networks(const graph* network1, const graph* network2) {
  nodes1 = network1->n_vertices;
  edges1 = network1->n_edges;
  nodes2 = network2->n_vertices;
  edges2 = network2->n_edges;
}

void run_record::reading_notes(const graph* g) {
  const std::string read = network_reading_text(g->reading);
  if (!read.empty()) notes.push_back(read);
  for (const std::string& w : g->reading.warnings) notes.push_back(w);
}

// Measures the finished alignment afresh from its node map, and uses the same figures for the
// results and the table. Only text and numbers go into the record, which therefore does not need
// the alignment later. The table's path is listed once its write has returned.
void run_record::add_alignment(const alignment* a, const carrier* context,
                               const std::string& nodes_path) {
  const std::vector<int> image = alignment_image(a);
  const map_measures m = measure_map(a->domain, a->range, image);
  reading_notes(a->domain);
  reading_notes(a->range);
  networks(a->domain, a->range);
  add_measures(m, context);
  nodes_table_write(nodes_path, a->domain, a->range, image, m, context);
  outputs.push_back(nodes_path);
}

std::string run_record_json(const run_record& r) {
  // Up to this call, so the hashing of the inputs below is not counted. The steady clock keeps it
  // right when the system time is changed during the run.
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
  std::vector<std::string> words, inputs, notes, outputs;
  for (const std::string& w : command_line()) words.push_back(json_string(w));
  for (const run_record::input& in : r.inputs) {
    struct stat status {};
    // An input that is gone or unreadable does not stop the record: its size and digest become
    // null each on its own. Both describe the file as it is now, at the end of the run, not as it
    // was when it was read.
    const bool known = stat(in.path.c_str(), &status) == 0;
    const std::string digest = sha256_file(in.path);
    inputs.push_back("{\"role\": " + json_string(in.role) + ", \"path\": " +
                     json_string(in.path) + ", \"bytes\": " +
                     (known ? std::to_string(static_cast<long long>(status.st_size)) : "null") +
                     ", \"sha256\": " + json_string_or_null(digest) + "}");
  }
  for (const std::string& n : r.notes) notes.push_back(json_string(n));
  for (const std::string& o : r.outputs) outputs.push_back(json_string(o));
  // A vector of pairs rather than a map, so the file keeps this order.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"program", json_string("TAVRO++")},
      {"version", json_string(r.version)},
      {"command", json_string(r.command)},
      {"command_line", json_list(words, "  ")},
      {"seed", r.seed ? std::to_string(*r.seed) : "null"},
      {"threads", std::to_string(r.threads)},
      {"parameters", json_object(r.parameters, "  ")},
      {"inputs", json_list(inputs, "  ")},
      {"network1", "{\"nodes\": " + std::to_string(r.nodes1) + ", \"edges\": " +
                       std::to_string(r.edges1) + "}"},
      {"network2", "{\"nodes\": " + std::to_string(r.nodes2) + ", \"edges\": " +
                       std::to_string(r.edges2) + "}"},
      {"wall_seconds", json_number(wall)},
      {"processor_seconds", json_number(processor_seconds())},
      {"results", json_object(r.results, "  ")},
      {"notes", json_list(notes, "  ")},
      {"outputs", json_list(outputs, "  ")},
  };
  return json_object(fields, "") + "\n";
}

void run_record_write(const run_record& record, const std::string& path) {
  atomic_file_write(path, run_record_json(record), "", "");
}

// One row per node of network 1, aligned or not. `image`, the degree vectors of `m` and the values
// of each extra column are all indexed by that node and need an entry for each of them; a negative
// image means unaligned.
void nodes_table_write(const std::string& path, const graph* network1, const graph* network2,
                       const std::vector<int>& image, const map_measures& m,
                       const carrier* context, const std::vector<node_table_column>& extra) {
  std::string text = "key\tnode\timage\tsimilarity\tdegree1\tdegree2\tconserved_degree";
  for (const node_table_column& c : extra) text += "\t" + c.name;
  text += '\n';
  for (int u = 0; u < network1->n_vertices; ++u) {
    const int v = image[u];
    // 0 stands both for a node without an image and for a run without node scores.
    const double similarity =
        v >= 0 && context && context->has_node_scores ? context->similarity(u, v) : 0.0;
    // Room for the longest row: four tabs, at most 16 characters of %.9g and three integers of up
    // to 11 make 53 and the terminator.
    char numbers[96];
    snprintf(numbers, sizeof numbers, "\t%.9g\t%d\t%d\t%d", similarity, m.degree1[u],
             m.degree2[u], m.conserved_degree[u]);
    const char* name = graph_find_vertex_name(network1, u);
    const char* image_name = v >= 0 ? graph_find_vertex_name(network2, v) : "";
    // The SIF's name of the node (alignment_common_subgraph_write), so that
    // the table joins the network as it is; an unaligned node has none.
    if (v >= 0) text += std::string(name) + "=" + image_name;
    // The tab is written for unaligned nodes too: the key and image cells stay empty but the
    // columns keep their places. A aligned to X starts "A=X, A, X", an unaligned A starts with an
    // empty cell, then A, then another empty cell.
    text += '\t';
    text += name;
    text += '\t';
    text += image_name;
    text += numbers;
    for (const node_table_column& c : extra) text += "\t" + c.values[static_cast<size_t>(u)];
    text += '\n';
  }
  atomic_file_write(path, text, "", "");
}

run_report tavroparams_run_recorded(const tavroparams* params, const run_options& options,
                                    run_record* r) {
  const tavroparams& p = *params;
  const std::string prefix = p.output_path ? *p.output_path : std::string();
  // A copy, so the callback is replaced for this run only and the caller's options stay as they
  // were.
  run_options recorded = options;
  // The caller's own callback runs first, then the record takes the alignment. The captures are
  // references, which holds because the run ends before this function returns.
  recorded.finished = [&](const alignment* best, const carrier* context) {
    if (options.finished) options.finished(best, context);
    r->add_alignment(best, context, prefix + "_nodes.tsv");
  };
  run_report report = tavroparams_run(params, recorded);

  // Only after the run, as the seed comes from its report. The "seed" among the parameters below
  // is the one asked for, null if none was, while this one is what the run reports.
  r->begin("align", report.seed, p.n_threads, {p.graph1_file, p.graph2_file});
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? json_string(*text) : std::string("null");
  };
  const std::vector<std::pair<std::string, std::string>> form = {
      {"net1", json_string(p.graph1_file)},
      {"net2", json_string(p.graph2_file)},
      {"out_dir", json_string(p.output_dir)},
      {"prefix", json_string(p.output_prefix)},
      {"measure", json_string(measure_name(p.edge_measure))},
      {"node_sim", p.node_measure != 0 ? text_or_null(p.node_path) : "null"},
      {"alpha", json_number(p.alpha)},
      {"init_pop", text_or_null(p.init_pop_path)},
      {"pop_size", std::to_string(p.pop_size)},
      {"generations", p.num_gens == kGenerationsUnbounded ? "null" : std::to_string(p.num_gens)},
      {"elite", json_number(p.frac_elite)},
      {"elite_members", std::to_string(p.n_elite)},
      {"threads", std::to_string(p.n_threads)},
      {"freq", std::to_string(p.freq_output)},
      {"seed", options.seed ? std::to_string(*options.seed) : "null"},
      {"time_limit", json_number(options.time_limit_seconds)},
      {"checkpoint", json_number(options.checkpoint_seconds)},
      {"resume", json_string_or_null(options.resume_path)},
      {"polish", json_number(options.polish_seconds)},
      {"polish_iterations", std::to_string(options.polish_iterations)},
      {"inner_polish", json_number(options.inner_polish_seconds)},
      {"inner_polish_iterations", std::to_string(options.inner_polish_iterations)},
      {"polish_search", json_string(options.polish_search)},
  };
  // A parameter the caller has already recorded under the same name wins: if it set "alpha", the
  // value above is skipped and the rest are appended in order.
  for (const auto& value : form) {
    bool given = false;
    for (const auto& mine : r->parameters) given = given || mine.first == value.first;
    if (!given) r->parameters.push_back(value);
  }
  if (p.node_measure != 0 && p.node_path) r->inputs.push_back({"node_similarity", *p.node_path});
  if (p.init_pop_path) r->inputs.push_back({"initial_population", *p.init_pop_path});
  if (!options.resume_path.empty()) r->inputs.push_back({"checkpoint", options.resume_path});
  r->result("fitness", json_number(report.fitness));
  r->add_edge_measures(report.ec, report.ics, report.s3);
  r->result("node_score", json_number(report.node_score));
  r->result("generation", std::to_string(report.generation));
  r->result("stopped", report.stopped ? "true" : "false");
  r->result("search", report.search.empty() ? "null" : json_string(report.search));
  // Put before the node table that the callback has listed, so the run's main files come first.
  r->outputs.insert(r->outputs.begin(), {report.stats_path, report.alignment_path, report.sif_path});
  const std::string path = prefix + "_run.json";
  // Added before the writing, so the record names itself among its outputs.
  r->outputs.push_back(path);
  run_record_write(*r, path);
  printf("Run record saved to %s\n", path.c_str());
  // Shows the message at once even when stdout is a pipe or a file and so fully buffered.
  fflush(stdout);
  return report;
}
