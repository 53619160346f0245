// BLAST tabular output as node similarities.
#include "blast.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "graph.h"
#include "graph_read.h"
#include "tavrouimain.h"
#include "utils.h"

using network_io::line_reader;
using network_io::line_text;
using network_io::split;
using network_io::starts_with;

namespace {

// Turns BLAST or DIAMOND tables into sparse similarities between the nodes of two networks.
// blast_file_is judges the start of a file by its content, so that a caller can choose this reader
// over the matrix and pair readers. blast_similarity_read then goes through the lines once, looks
// ids up in both networks and keeps two hit lists, one for either reading direction. The direction
// is settled only after the last line; its hits are then scaled and handed to
// sparse_similarity_build. Damaged input ends the run through tv_quit, and the code after such a
// check relies on that call not returning.
constexpr const char* kWhat = "BLAST file";

// Takes the field only if strtod consumes all of it, so "12abc", an embedded NUL, a NaN and an
// infinity are refused. `*value` may be overwritten even when the result is false.
bool number_is(std::string_view field, double* value) {
  if (field.empty() || field.size() > 64) return false;
  const std::string text(field);
  char* end = nullptr;
  *value = strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(*value);
}

bool comment_says_blast(std::string_view line) {
  return starts_with(line, "# BLAST") || starts_with(line, "# DIAMOND") ||
         starts_with(line, "# Fields:");
}

// The default columns of -outfmt 6.
struct columns {
  size_t query = 0, subject = 1, evalue = 10, bitscore = 11;
  // The highest column in use plus one: 11 + 1 = 12 by default, but 4 when a Fields line puts the
  // four columns at 0 to 3.
  size_t needed() const { return std::max({query, subject, evalue, bitscore}) + 1; }
};

// Stricter than the reader itself, because an ordinary TAB-separated table must not pass for BLAST
// output. Columns beyond the twelfth are allowed and not looked at.
bool data_line_is_blast(std::string_view line) {
  std::vector<std::string_view> f;
  split(line, '\t', &f);
  if (f.size() < 12) return false;
  double v[12];
  for (size_t k = 2; k < 12; ++k)
    if (!number_is(f[k], &v[k])) return false;
  // The six counts and positions must be whole and not negative: 35 passes, 35.5 does not.
  for (size_t k = 4; k < 10; ++k)
    if (v[k] < 0 || v[k] != std::floor(v[k])) return false;
  return v[2] >= 0 && v[2] <= 100 && v[3] >= 1 && v[10] >= 0 && v[11] >= 0;
}

// The column of each field an "# Fields:" line names.
bool fields_line(std::string_view line, columns* c) {
  // The caller has already checked for this prefix. A name's place in the comma-separated list is
  // its column in the TAB-separated data lines.
  line.remove_prefix(strlen("# Fields:"));
  std::vector<std::string_view> names;
  split(line, ',', &names);
  bool q = false, s = false, e = false, b = false;
  for (size_t k = 0; k < names.size(); ++k) {
    std::string_view n = names[k];
    while (!n.empty() && n.front() == ' ') n.remove_prefix(1);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\r')) n.remove_suffix(1);
    const bool query = starts_with(n, "query acc") || n == "query id" || n == "query seqid" ||
                       n == "query gi" || n == "qseqid";
    const bool subject = starts_with(n, "subject acc") || n == "subject id" ||
                         n == "subject seqid" || n == "subject gi" || n == "sseqid";
    // The first column of each kind wins, so a later "query gi" does not displace an earlier
    // "query acc.ver".
    if (query && !q) c->query = k, q = true;
    if (subject && !s) c->subject = k, s = true;
    if (n == "evalue" && !e) c->evalue = k, e = true;
    if ((n == "bit score" || n == "bitscore") && !b) c->bitscore = k, b = true;
  }
  // On false, `c` may be partly updated and must not be used; the caller ends the run.
  return q && s && e && b;
}

std::string number_text(double value) {
  char text[32];
  snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// The first line that is neither empty nor an unrelated comment decides. A file that cannot be
// opened gives false, which leaves the error message to whichever reader is tried next.
bool blast_file_is(const char* path) {
  file_ptr in(tv_open_read(path));
  if (!in) return false;
  // A plain matrix may be one line of any length: only its start is looked at.
  char buffer[16384];
  const size_t got = fread(buffer, 1, sizeof buffer, in.get());
  std::string_view text(buffer, got);
  int lines = 0;
  while (!text.empty() && lines < 40) {
    const size_t end = text.find('\n');
    // With the buffer full, a line without its end may continue in the file, so its columns cannot
    // be judged. In a shorter file the same line is simply the last one and is still examined.
    if (end == std::string_view::npos && got == sizeof buffer) return false;  // a line cut short
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lines;
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (comment_says_blast(line)) return true;
      continue;
    }
    return data_line_is_blast(line);
  }
  return false;
}

int blast_find_node(const graph* g, const std::string& id) {
  auto find = [g](std::string_view name) {
    int v = graph_find_named_vertex(g, std::string(name), false);
    if (v >= 0) return v;
    // Only an all-digit ending after the last dot counts as a version: "P04637.3" is tried again
    // as "P04637", while "ABC.x" and "ABC." are not shortened. The full name goes first, so a node
    // whose real name ends in ".3" is found as itself.
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<long>(dot) + 1, name.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
      v = graph_find_named_vertex(g, std::string(name.substr(0, dot)), false);
    return v;
  };
  int v = find(id);
  if (v >= 0 || id.find('|') == std::string::npos) return v;
  std::vector<std::string_view> pieces;
  split(id, '|', &pieces);
  for (size_t k = 1; k < pieces.size(); ++k)  // the first piece names the database
    if (!pieces[k].empty() && (v = find(pieces[k])) >= 0) return v;
  return -1;
}

sparse_similarity* blast_similarity_read(const char* path, const graph* network1,
                                         const graph* network2, similarity_scale scale,
                                         std::vector<std::string>* notes, std::string* summary) {
  file_ptr in(tv_open_read(path));
  if (!in) {
    tv_error("Couldn't open %s: %s", kWhat, path);
    tv_quit(1);
  }
  line_reader reader(in.get(), path, false, {}, "Error reading BLAST file: %s");
  // These defaults hold until a Fields line replaces them, and a later Fields line can change the
  // layout again for the lines below it.
  columns c;
  // Every id once: a protein has many hits.
  struct nodes {
    int in1, in2;
  };
  std::unordered_map<std::string, nodes> known;
  auto nodes_of = [&](std::string_view id) {
    auto it = known.find(std::string(id));
    if (it != known.end()) return it->second;
    const std::string name(id);
    // Both networks are asked at once because the direction is not known yet. A failed lookup is
    // cached as -1 too, so unknown ids are not searched again.
    const nodes n{blast_find_node(network1, name), blast_find_node(network2, name)};
    known.emplace(name, n);
    return n;
  };
  struct hit {
    int u, v;
    double evalue, bits;
  };
  std::vector<hit> given, swapped;
  long long hits = 0, unmatched_given = 0, unmatched_swapped = 0;
  std::vector<std::string> unknown_given, unknown_swapped;
  auto remember = [](std::vector<std::string>* names, std::string_view name) {
    if (names->size() < 3 && std::find(names->begin(), names->end(), name) == names->end())
      names->emplace_back(name);
  };
  double largest = 0;
  std::vector<std::string_view> f;
  while (reader.next()) {
    const std::string_view line = line_text(reader.data(), reader.length());
    const long long number = reader.number();
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (starts_with(line, "# Fields:") && !fields_line(line, &c)) {
        tv_error("Error in %s (line = %lld): the Fields line names no query, subject, evalue "
                 "or bit score column: %s",
                 kWhat, number, path);
        tv_quit(1);
      }
      continue;
    }
    split(line, '\t', &f);
    if (f.size() < c.needed()) {
      tv_error("Error in %s (line = %lld): %zu TAB-separated columns, needs %zu (qseqid sseqid "
               "pident length mismatch gapopen qstart qend sstart send evalue bitscore): %s",
               kWhat, number, f.size(), c.needed(), path);
      tv_quit(1);
    }
    double evalue = 0, bits = 0;
    // The order matters: number_is must have filled both values before they are compared with 0.
    if (!number_is(f[c.evalue], &evalue) || !number_is(f[c.bitscore], &bits) || evalue < 0 ||
        bits < 0) {
      tv_error("Error in %s (line = %lld): the E-value and bitscore must be numbers of at least "
               "0: %s",
               kWhat, number, path);
      tv_quit(1);
    }
    ++hits;
    // Taken over every hit, also those naming proteins outside the networks, so the divisor
    // depends on the file alone.
    largest = std::max(largest, bits);
    const nodes q = nodes_of(f[c.query]), s = nodes_of(f[c.subject]);
    // The two tests are independent: when the networks share names, one hit can enter both lists.
    if (q.in1 >= 0 && s.in2 >= 0) {
      given.push_back({q.in1, s.in2, evalue, bits});
    } else {
      ++unmatched_given;
      remember(&unknown_given, q.in1 < 0 ? f[c.query] : f[c.subject]);
    }
    if (q.in2 >= 0 && s.in1 >= 0) {
      // The subject goes first here, so `u` is a Network 1 node and `v` a Network 2 node in both
      // lists.
      swapped.push_back({s.in1, q.in2, evalue, bits});
    } else {
      ++unmatched_swapped;
      remember(&unknown_swapped, q.in2 < 0 ? f[c.query] : f[c.subject]);
    }
  }
  // A read error must not let a partly read file pass for a complete one.
  if (!tv_rest_reads(in.get(), path)) {
    tv_error("Error reading BLAST file: %s", path);
    tv_quit(1);
  }
  // A tie keeps the order as given.
  const bool reversed = swapped.size() > given.size();
  const std::vector<hit>& chosen = reversed ? swapped : given;
  if (chosen.empty()) {
    tv_error("No hit of the BLAST file names a protein of Network 1 and one of Network 2 (%s "
             "hits read): %s",
             count_text(hits).c_str(), path);
    tv_quit(1);
  }
  std::vector<named_pairs::pair> pairs;
  pairs.reserve(chosen.size());
  for (const hit& h : chosen) {
    // With a largest bitscore of 1000, a hit of 250 becomes 0.25. On the E-value scale 1e-90 gives
    // 90 / 180 = 0.5, an E-value of 1 or more gives 0, and 0 is set to 1 directly because its
    // logarithm is infinite.
    double value = h.bits;
    if (scale == similarity_scale::evalue)
      value = h.evalue <= 0 ? 1.0
                            : std::clamp(-std::log10(h.evalue) / kBlastLogEvalueCap, 0.0, 1.0);
    else if (scale != similarity_scale::none)
      value = largest > 0 ? h.bits / largest : 0.0;
    pairs.push_back({h.u, h.v, static_cast<float>(value)});
  }
  long long repeated = 0;
  sparse_similarity* s =
      sparse_similarity_build(network1->n_vertices, network2->n_vertices, pairs, &repeated);
  // Counted for the chosen direction only; hits that fail just in the other one are of no
  // interest.
  const long long unmatched = reversed ? unmatched_swapped : unmatched_given;
  *summary = "BLAST tabular: " + count_text(hits) + " hits, " +
             count_text(static_cast<long long>(s->pairs)) + " pairs of the networks (" +
             count_text(repeated) + " repeated hits: the best kept), similarity " +
             (scale == similarity_scale::evalue ? "-log10(E-value) / " + number_text(kBlastLogEvalueCap)
              : scale == similarity_scale::none ? std::string("bitscore")
                                                : "bitscore / " + number_text(largest));
  if (reversed)
    notes->push_back("the BLAST file's queries are Network 2 proteins (" +
                     count_text(static_cast<long long>(swapped.size())) + " hits match that way, " +
                     count_text(static_cast<long long>(given.size())) +
                     " as given): read with query and subject swapped");
  if (unmatched > 0)
    notes->push_back("skipped " + count_text(unmatched) +
                     (unmatched == 1 ? " hit" : " hits") + " naming proteins not in the networks (first: " +
                     [&] {
                       std::string t;
                       for (const std::string& n : reversed ? unknown_swapped : unknown_given)
                         t += (t.empty() ? "" : ", ") + n;
                       return t;
                     }() +
                     ")");
  // The other scales already lie between 0 and 1. Raw bitscores are left as they are, and this
  // call only adds a note when they exceed 1.
  if (scale == similarity_scale::none) sparse_similarity_scale(s, false, notes);
  return s;
}
