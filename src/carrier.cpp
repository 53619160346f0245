// The run context and the node-similarity readers.
#include "carrier.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "blast.h"
#include "gene_ontology.h"
#include "graph.h"
#include "tavrouimain.h"
#include "utils.h"

// The report of the last finished run; its storage lives with the run context.
char tv_finalstr[2048];

// The carrier owns both similarity stores. carrier_create fills at most one of them, and deleting
// the null one does nothing. `node_scores` must come from new[], as the matrix readers here
// allocate it, and `sparse` from plain new.
carrier::~carrier() {
  delete[] node_scores;
  delete sparse;
}

namespace {

// A negative count, or one whose size in bytes would not fit size_t, skips the allocation and ends
// in the same error as a failed one. The entries start at zero, and a count of 0 still gives a
// non-null pointer.
std::unique_ptr<float[]> new_matrix(long long entries) {
  std::unique_ptr<float[]> m;
  if (entries >= 0 && static_cast<unsigned long long>(entries) <= SIZE_MAX / sizeof(float))
    m.reset(new (std::nothrow) float[static_cast<size_t>(entries)]());
  if (!m) {
    tv_error("Error allocating matrix. Not enough memory?");
    tv_quit(1);
  }
  return m;
}

// Carriage return and line feed are left out on purpose: the callers treat the line feed as a line
// end, and the value loop of matrix_read_csv tests for both itself.
bool csv_separator(char c) { return c == ' ' || c == '\t' || c == '"' || c == ','; }

}  // namespace

void graph_deleter::operator()(graph* g) const { graph_delete(g); }

// Each input is either lent by the caller or loaded here. Loaded ones are held by the `owned`
// members, while `network1`, `network2` and `context` point at whichever applies. Lent objects are
// not taken over, so they must outlive the result. Returning `in` keeps the raw pointers valid
// because the objects they point at do not move.
run_inputs run_inputs_load(const char* network1_path, const char* network2_path, int measure,
                           float alpha, const char* similarity_path,
                           const similarity_options& options,
                           const network_read_options& reading1,
                           const network_read_options& reading2, graph* lent1, graph* lent2,
                           const carrier* lent_context) {
  run_inputs in;
  if (!lent1) in.owned1.reset(graph_read(network1_path, reading1));
  if (!lent2) in.owned2.reset(graph_read(network2_path, reading2));
  in.network1 = lent1 ? lent1 : in.owned1.get();
  in.network2 = lent2 ? lent2 : in.owned2.get();
  // Without files, there are no names to swap.
  const bool files = !lent1 && !lent2;
  // Runs before the context is created, so networks that are refused do not first cost the reading
  // of a similarity file.
  graph_refuse_larger_network1(in.network1, in.network2, files ? network1_path : nullptr,
                               files ? network2_path : nullptr);
  // A lent context is used as it is: `measure`, `alpha`, `similarity_path` and `options` then have
  // no effect.
  if (!lent_context)
    in.owned_context.reset(carrier_create(in.network1, in.network2, measure, alpha,
                                          similarity_path, options));
  in.context = lent_context ? lent_context : in.owned_context.get();
  return in;
}

bool similarity_path_is_pairs(const char* path) { return tv_format_is(path, ".pairs"); }

// The sources are tried in a fixed order: ontology options first, then no path at all, then BLAST
// content, a pair list and finally a full matrix. At most one of `sparse` and `node_scores` ends
// up set, and both stay null without a similarity source.
carrier* carrier_create(const graph* network1, const graph* network2, int measure, float alpha,
                        const char* path, const similarity_options& options) {
  std::unique_ptr<carrier> c(new (std::nothrow) carrier);
  if (!c) {
    tv_error("Error allocating auxiliary space. Not enough memory?");
    tv_quit(1);
  }
  c->node_scores = nullptr;
  c->alpha = alpha;
  c->edge_measure = measure;
  // The conditional covers the whole "or": the flag is 1 when there is a path or ontology options.
  c->has_node_scores = path || options.go ? 1 : 0;
  c->n2 = network2->n_vertices;
  if (options.go) {
    c->sparse = go_similarity_load(*options.go, network1, network2);
    // Any scale but none divides by the largest value here, and a `path` given as well is not
    // read.
    sparse_similarity_scale(c->sparse, options.scale != similarity_scale::none, &c->notes);
    for (const std::string& note : c->notes) fprintf(stderr, "Warning: %s\n", note.c_str());
    return c.release();
  }
  if (!path) return c.release();
  // Either the option or the file name is enough to ask for a pair list.
  const bool pairs =
      options.format == similarity_format::pairs || similarity_path_is_pairs(path);
  // BLAST output is told by its content, whatever the name or the option.
  const bool blast = (pairs || !tv_format_is(path, ".csv")) && blast_file_is(path);
  // This has to follow the content test, since only BLAST input carries E-values. It also means
  // that the branches below for pairs and matrices never see this scale.
  if (options.scale == similarity_scale::evalue && !blast) {
    tv_error("The similarity file is not BLAST tabular output, so it has no E-values to scale "
             "(%s): %s",
             tv_option_named("node-sim-scale", "evalue").c_str(), path);
    tv_quit(1);
  }
  if (blast) {
    std::string summary;
    c->sparse = blast_similarity_read(path, network1, network2, options.scale, &c->notes, &summary);
    tv_console("Similarity %s read. %s.\n", path, summary.c_str());
  } else if (pairs) {
    c->sparse = sparse_similarity_read(path, network1, network2,
                                       options.scale != similarity_scale::none, &c->notes);
  } else {
    if (tv_format_is(path, ".csv"))
      c->node_scores = matrix_read_csv(path, network1, network2);
    else
      c->node_scores = matrix_read(path, network1->n_vertices, network2->n_vertices);
    const size_t total = static_cast<size_t>(network1->n_vertices) * c->n2;
    // max_element returns the end of an empty range, which must not be read, hence the test of
    // `total`.
    const float largest =
        total ? *std::max_element(c->node_scores, c->node_scores + total) : 0.0f;
    // A full matrix is divided only when max is asked for outright, whereas pair lists are divided
    // for every scale but none. With a largest value of 4, an entry of 1 becomes 0.25; an all-zero
    // matrix is left alone, as dividing would give NaN.
    if (options.scale == similarity_scale::max && largest > 0) {
      for (size_t k = 0; k < total; ++k) c->node_scores[k] /= largest;
    } else if (largest > 1) {
      c->notes.push_back("node similarities reach " + std::to_string(largest) +
                         ", above 1: they dominate the edge measure in the blend" +
                         tv_option_hint(" (divide them by the largest with %s)",
                                        "node-sim-scale", "max"));
    }
  }
  // The notes are printed once all readers have added theirs, and they stay in the carrier for
  // later use.
  for (const std::string& note : c->notes) fprintf(stderr, "Warning: %s\n", note.c_str());
  return c.release();
}

void carrier_delete(carrier* c) { delete c; }

// Expects the two dimensions and then exactly R*C values, stored in file order. The caller
// receives the array and must free it with delete[].
float* matrix_read(const char* path, int R, int C) {
  // Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a 32-bit int holds.
  const long long total = static_cast<long long>(R) * C;
  std::unique_ptr<float[]> matrix = new_matrix(total);
  file_ptr in(tv_open_read(path));
  if (!in) {
    tv_error("Error opening matrix file: %s", path);
    tv_quit(1);
  }
  int rows = 0, columns = 0;
  if (fscanf(in.get(), " %d %d ", &rows, &columns) != 2) {
    tv_error("Error reading matrix file: %s", path);
    tv_quit(1);
  }
  if (rows != R || columns != C) {
    tv_error("Need %lld = %dx%d, not %dx%d, elements in matrix file: %s", total, R, C, rows,
             columns, path);
    tv_quit(1);
  }
  long long i = 0;
  // The loop asks for one value more than needed, because only reaching the end of the file with
  // `i` equal to `total` proves that the count is exact.
  for (;;) {
    float value;
    const int got = fscanf(in.get(), " %f ", &value);
    // fscanf also returns EOF on a read error, so ferror has to separate the two.
    if (got == EOF && !ferror(in.get())) {
      if (i == total) return matrix.release();
      tv_error("Need %lld = %d*%d elements in matrix file: %s", total, R, C, path);
      tv_quit(1);
    }
    // A NaN or an infinity is no similarity: it would poison every ranking.
    if (got != 1 || !std::isfinite(value)) {
      if (ferror(in.get()))
        tv_error("Error reading matrix file: %s", path);
      else
        tv_error("Error (i = %lld) reading matrix file: %s", i, path);
      tv_quit(1);
    }
    if (value < 0) {
      tv_error("Disallowed negative number in matrix file: %s", path);
      tv_quit(1);
    }
    // Must stay ahead of the store below: a surplus value would otherwise be written past the end
    // of the matrix.
    if (i == total) {
      tv_error("Need %lld = %d*%d elements in matrix file: %s", total, R, C, path);
      tv_quit(1);
    }
    matrix[i++] = value;
  }
}

namespace {

// Length in bytes. The readers use it as the limit for a kept field, since a longer field cannot
// equal any name.
size_t longest_name(const graph* g) {
  size_t longest = 0;
  for (const vertex* v : g->vertex_by_number) longest = std::max(longest, v->name.size());
  return longest;
}

// Reads one name field starting at `c`: skips separators, then takes
// everything up to the next separator. A line feed belongs to the field and
// ends the line (a name that carries the line end matches nothing). Keeps at
// most `keep` bytes; *cut tells that the field was longer, and reading stops
// there. Returns the character after the field.
int read_name_field(FILE* in, int c, std::string* field, size_t keep, bool* cut, bool* line_end) {
  field->clear();
  *cut = false;
  *line_end = false;
  while (c != EOF && c != '\n' && csv_separator(static_cast<char>(c))) c = getc_unlocked(in);
  while (c != EOF && !csv_separator(static_cast<char>(c))) {
    // Reached only with one more character of the field at hand, so a field of exactly `keep`
    // bytes is not cut. With `keep` 3, "ABC," gives ABC, while "ABCD," gives ABC with `*cut` set
    // and returns 'D'.
    if (field->size() == keep) {
      *cut = true;
      return c;
    }
    field->push_back(static_cast<char>(c));
    c = getc_unlocked(in);
    // The line feed has been stored and `c` is already the first character of the next line, so
    // the caller must not read another field for this line.
    if (field->back() == '\n') {
      *line_end = true;
      break;
    }
  }
  return c;
}

}  // namespace

// Read as a stream of fields, so a line of any length is one line and costs
// no more memory than its first three fields (a value field beyond 4096
// bytes is cut; whatever follows the value is skipped unread).
float* matrix_read_csv(const char* path, const graph* network1, const graph* network2) {
  // Each line gives a name of Network 1, a name of Network 2 and a value, and every pair of nodes
  // must be given. A pair listed twice keeps the value of its later line.
  const int n1 = network1->n_vertices, n2 = network2->n_vertices;
  const long long total = static_cast<long long>(n1) * n2;
  std::unique_ptr<float[]> matrix = new_matrix(total);
  // Negative input is refused below, so a negative entry can only mean a pair that no line has
  // set.
  for (long long k = 0; k < total; ++k) matrix[k] = -1.0f;  // not given yet
  file_ptr in(tv_open_read(path));
  if (!in) {
    tv_error("Error opening matrix file: %s", path);
    tv_quit(1);
  }
  FILE* f = in.get();
  const size_t keep1 = longest_name(network1), keep2 = longest_name(network2);
  constexpr size_t keep_value = 4096;
  std::string name1, name2, value_field;
  // The fields never outgrow these reservations, so running out of memory for them shows here and
  // not in the middle of the reading.
  try {
    name1.reserve(keep1);
    name2.reserve(keep2);
    value_field.reserve(keep_value);
  } catch (const std::bad_alloc&) {
    tv_error("Error allocating matrix. Not enough memory?");
    tv_quit(1);
  }
  int number = 0;
  // From here on `c` is the next character not yet used; at the top of each pass it is the first
  // one of a line.
  int c = getc_unlocked(f);
  while (c != EOF) {
    ++number;
    bool cut = false, line_end = false;
    c = read_name_field(f, c, &name1, keep1, &cut, &line_end);
    int u = graph_find_named_vertex(network1, name1, cut);
    int v = -1;
    // Once the first name is unknown or has swallowed the line end, reading on could take a name
    // from the next line. `v` then stays -1 and the line is refused below; a blank line ends the
    // same way.
    if (u >= 0 && !line_end) {
      c = read_name_field(f, c, &name2, keep2, &cut, &line_end);
      v = graph_find_named_vertex(network2, name2, cut);
    }
    // Tested before the unknown-name error, because a failed read can leave part of a valid name.
    if ((u < 0 || v < 0) && ferror(f)) {
      tv_error("Error reading matrix file: %s", path);  // a field cut short by the error
      tv_quit(1);
    }
    if (u < 0 || v < 0) {
      tv_error("Unknown vertex name in matrix file (line = %d): %s", number, path);
      tv_quit(1);
    }
    while (c != EOF && c != '\n' && csv_separator(static_cast<char>(c))) c = getc_unlocked(f);
    value_field.clear();
    // Bytes beyond the limit are still consumed, so the position in the line stays right.
    while (c != EOF && c != '\r' && c != '\n' && !csv_separator(static_cast<char>(c))) {
      if (value_field.size() < keep_value) value_field.push_back(static_cast<char>(c));
      c = getc_unlocked(f);
    }
    float value = 0.0f;
    // Taken only now, as adding to the string could make an earlier pointer invalid.
    const char* start = value_field.c_str();
    char* after = const_cast<char*>(start);
    // strtof would skip leading white space such as a vertical tab; with this test `after` stays
    // at `start` and the field is refused.
    if (!value_field.empty() && !is_space_char(static_cast<unsigned char>(value_field[0])))
      value = strtof(start, &after);
    // `after` still at `start` means no number was found. A number too large for a float becomes
    // infinite and is refused as well.
    if (after == start || !std::isfinite(value)) {
      if (ferror(f))
        tv_error("Error reading matrix file: %s", path);
      else
        tv_error("Error in matrix file (line = %d): %s", number, path);
      tv_quit(1);
    }
    if (value < 0) {
      tv_error("Disallowed negative number in matrix file (line = %d): %s", number, path);
      tv_quit(1);
    }
    // One row per node of Network 1: with n2 = 1000, u = 2 and v = 5 use entry 2005. The index is
    // widened first, as the product can exceed an int.
    matrix[static_cast<long long>(u) * n2 + v] = value;
    while (c != EOF && c != '\n') c = getc_unlocked(f);  // the rest of the line is ignored
    if (c == '\n') c = getc_unlocked(f);
  }
  if (ferror(in.get())) {
    tv_error("Error reading matrix file: %s", path);
    tv_quit(1);
  }
  // Lines are not counted, since repeated pairs would hide missing ones; the -1 marks show the
  // gaps directly.
  for (long long k = 0; k < total; ++k) {
    if (matrix[k] < 0) {
      tv_error("Need %lld = %d*%d elements in matrix file: %s", total, n1, n2, path);
      tv_quit(1);
    }
  }
  return matrix.release();
}

// ------------------------------------------------------------ named pairs

std::string count_text(long long n) {
  // The sign is set aside so that it does not count as a digit when the groups are formed.
  std::string digits = std::to_string(n < 0 ? -n : n), text;
  for (size_t k = 0; k < digits.size(); ++k) {
    // A comma goes in wherever the digits still to come form whole groups of three: for 1234567
    // that is before the 2 (six left) and before the 5 (three left), giving 1,234,567.
    if (k > 0 && (digits.size() - k) % 3 == 0) text.push_back(',');
    text.push_back(digits[k]);
  }
  return n < 0 ? "-" + text : text;
}

namespace {

// Field separators of a pair list; a line feed ends the line.
bool pair_separator(int c) {
  // Takes an int so that EOF stays distinct from every byte. Neither EOF nor the line feed is a
  // separator, so loops that skip separators stop at both.
  return c == ' ' || c == '\t' || c == '"' || c == ',' || c == '\r' || c == '\v' || c == '\f';
}

// Longer fields are refused: no name is that long, and an endless input
// (a device, a file without line ends) stops at once in bounded memory.
constexpr size_t kLongestField = 65536;

constexpr size_t kNamesShown = 3;

// Keeps the first few different names in file order, so the messages stay short and memory stays
// bounded however many names are unknown.
void remember(std::vector<std::string>* names, const std::string& name) {
  if (names->size() < kNamesShown && std::find(names->begin(), names->end(), name) == names->end())
    names->push_back(name);
}

std::string name_list(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// A stream of lines of fields, read a character at a time.
class field_reader {
 public:
  // `stop_at_cut`: a field longer than `keep` ends the reading at once (a
  // name that long matches no node).
  field_reader(FILE* in, const char* path, const char* what, bool stop_at_cut)
      : in_(in), path_(path), what_(what), stop_at_cut_(stop_at_cut), c_(getc_unlocked(in)) {}
  bool at_end() const { return c_ == EOF; }
  long long line() const { return line_; }
  // Fields of the last line beyond the `most` read.
  size_t extra() const { return extra_; }
  // Up to `most` fields of the next line that has any (comment lines
  // skipped). Fields keep at most `keep` bytes; cut[k] tells the longer ones.
  bool next(std::vector<std::string>* fields, std::vector<bool>* cut, size_t most, size_t keep) {
    // Each pass handles one line and returns if it had a field. `fields` and `cut` always have the
    // same length on return.
    for (;;) {
      if (c_ == EOF) return false;
      // Blank and comment lines count too, so the number matches the line in the file.
      ++line_;
      fields->clear();
      cut->clear();
      extra_ = 0;
      while (c_ != EOF && c_ != '\n') {
        while (pair_separator(c_)) c_ = getc_unlocked(in_);
        if (c_ == EOF || c_ == '\n') break;
        // Only a '#' that starts the first field marks a comment; later fields may begin with one.
        if (fields->empty() && c_ == '#') break;  // a comment line
        if (fields->size() == most) {  // the rest of the line is only counted
          ++extra_;
          while (c_ != EOF && c_ != '\n' && !pair_separator(c_)) c_ = getc_unlocked(in_);
          continue;
        }
        fields->emplace_back();
        size_t length = 0;
        while (c_ != EOF && c_ != '\n' && !pair_separator(c_)) {
          if (length < keep) fields->back().push_back(static_cast<char>(c_));
          // One character beyond `keep` is at hand, so the field is known to be too long. The
          // return leaves the reader in the middle of that field, and the caller has to end the
          // run instead of calling next() again.
          if (length == keep && stop_at_cut_) {
            cut->push_back(true);
            return true;
          }
          // Counts every byte, also those not kept, so the limit holds whatever `keep` is.
          if (++length > kLongestField) {
            tv_error("Error in %s (line = %lld): a field longer than %zu bytes: %s", what_, line_,
                     kLongestField, path_);
            tv_quit(1);
          }
          c_ = getc_unlocked(in_);
        }
        // With `keep` 64, a field of 64 bytes is whole and one of 65 is marked as cut.
        cut->push_back(length > keep);
      }
      while (c_ != EOF && c_ != '\n') c_ = getc_unlocked(in_);
      if (c_ == '\n') c_ = getc_unlocked(in_);
      if (!fields->empty()) return true;
    }
  }

 private:
  FILE* in_;
  const char* path_;
  const char* what_;
  bool stop_at_cut_;
  // The next character not yet used, or EOF. The constructor reads the first one, and next()
  // leaves it at the start of the following line unless it stopped at a cut field.
  int c_;
  long long line_ = 0;
  size_t extra_ = 0;
};

}  // namespace

// The list may name either network first, and that is known only at the end. Each line is
// therefore looked up both ways, the matches are counted per direction, and the pairs are built
// afterwards for the direction with more. With `unknown_fatal`, a name that fits nowhere ends the
// run; otherwise such lines are counted in `unknown`.
named_pairs named_pairs_read(const char* path, const graph* network1, const graph* network2,
                             bool need_value, const char* what, bool unknown_fatal) {
  file_ptr in(tv_open_read(path));
  if (!in) {
    tv_error("Couldn't open %s: %s", what, path);
    tv_quit(1);
  }
  // `given1` and `given2` are the first and second field looked up in Networks 1 and 2; `swapped1`
  // is the second field in Network 1 and `swapped2` the first in Network 2. A negative number
  // means not found.
  struct line_ids {
    int given1, given2, swapped1, swapped2;
    float value;
  };
  std::vector<line_ids> ids;
  std::vector<std::string> unknown_given, unknown_swapped;
  named_pairs result;
  long long first_line = 0;
  field_reader reader(in.get(), path, what, unknown_fatal);
  // The limit applies to the value field too. With names of two bytes at most, a value such as
  // 0.125 would be cut without the floor of 64.
  const size_t keep = std::max({longest_name(network1), longest_name(network2), size_t{64}});
  std::vector<std::string> f;
  std::vector<bool> cut;
  while (reader.next(&f, &cut, 3, keep)) {
    const long long number = reader.line();
    // In this mode the reader stops inside a field that is too long, so the run must end before
    // next() is called again.
    if (unknown_fatal && cut.back()) graph_refuse_unknown_name(what, path, f.back(), true);
    if (f.size() < 2) {
      tv_error("Error in %s (line = %lld): needs two names%s: %s", what, number,
               need_value && !result.without_values ? " and a value" : "", path);
      tv_quit(1);
    }
    float value = 1.0f;
    // The first line tells whether the list has values: a list of pairs
    // alone (orthologues) means 1 for each.
    if (need_value && result.lines == 0 && f.size() == 2) result.without_values = true;
    if (need_value && result.without_values && f.size() > 2) {
      tv_error("Error in %s (line = %lld): three fields, but line %lld has two: a pair list "
               "gives a value on every line or on none: %s",
               what, number, first_line, path);
      tv_quit(1);
    }
    // `lines` is raised only at the end of the pass, so it is still 0 while the first line is
    // handled.
    if (result.lines == 0) first_line = number;
    const size_t fields = f.size() + reader.extra();
    // Three fields are expected when values are read and two otherwise. A line of five fields has
    // three in `f` and two in extra(); it is accepted, and the first such line is kept for the
    // note.
    if (fields > (need_value && !result.without_values ? size_t{3} : size_t{2})) {
      if (result.wider_lines++ == 0) {
        result.first_wider_line = number;
        result.first_wider_fields = fields;
      }
    }
    if (need_value && !result.without_values) {
      char* after = nullptr;
      // A NUL byte would end the number early and hide what follows it.
      const bool whole = f.size() >= 3 && !cut[2] && f[2].find('\0') == std::string::npos;
      if (whole) value = strtof(f[2].c_str(), &after);
      // `!whole` comes first because `after` is still null then. The whole field must be a number,
      // so "0.5x" is refused.
      if (!whole || *after != '\0' || after == f[2].c_str() || !std::isfinite(value)) {
        tv_error("Error in %s (line = %lld): needs two names and a value: %s", what, number,
                 path);
        tv_quit(1);
      }
      if (value < 0) {
        tv_error("Disallowed negative number in %s (line = %lld): %s", what, number, path);
        tv_quit(1);
      }
      value += 0.0f;  // a negative zero is a zero
    }
    line_ids l{graph_find_named_vertex(network1, f[0], cut[0]), graph_find_named_vertex(network2, f[1], cut[1]),
               graph_find_named_vertex(network1, f[1], cut[1]), graph_find_named_vertex(network2, f[0], cut[0]), value};
    if (unknown_fatal) {
      // Fatal only if the name fails in both directions, since the direction is still open.
      if (l.given1 < 0 && l.swapped2 < 0) graph_refuse_unknown_name(what, path, f[0], cut[0]);
      if (l.given2 < 0 && l.swapped1 < 0) graph_refuse_unknown_name(what, path, f[1], cut[1]);
    }
    if (l.given1 < 0) remember(&unknown_given, f[0]);
    if (l.given2 < 0) remember(&unknown_given, f[1]);
    if (l.swapped1 < 0) remember(&unknown_swapped, f[1]);
    if (l.swapped2 < 0) remember(&unknown_swapped, f[0]);
    // Both can be true when the networks share names; such a line counts for each direction.
    const bool as_given = l.given1 >= 0 && l.given2 >= 0;
    const bool swapped = l.swapped1 >= 0 && l.swapped2 >= 0;
    result.matched_as_given += as_given;
    result.matched_swapped += swapped;
    ++result.lines;
    // Lines that match neither way are only counted: long lists of other
    // species' pairs cost no memory.
    if (as_given || swapped) ids.push_back(l);
  }
  if (ferror(in.get())) {
    tv_error("Error reading %s: %s", what, path);
    tv_quit(1);
  }
  // A tie keeps the order as given.
  result.swapped = result.matched_swapped > result.matched_as_given;
  result.unknown_names = result.swapped ? unknown_swapped : unknown_given;
  result.pairs.reserve(static_cast<size_t>(result.swapped ? result.matched_swapped
                                                          : result.matched_as_given));
  for (const line_ids& l : ids) {
    const int u = result.swapped ? l.swapped1 : l.given1;
    const int v = result.swapped ? l.swapped2 : l.given2;
    // Drops the lines that matched only in the other direction, so `u` is always a node of Network
    // 1 and `v` one of Network 2.
    if (u >= 0 && v >= 0) result.pairs.push_back({u, v, l.value});
  }
  // Lines without a pair in the chosen direction, including those that matched only the other way
  // round.
  result.unknown = result.lines - static_cast<long long>(result.pairs.size());
  // Each name may be known by itself while the line still fails in the chosen direction.
  // `unknown_names` cannot be empty here, since any such line has recorded a missing name.
  if (unknown_fatal && result.unknown > 0) graph_refuse_unknown_name(what, path, result.unknown_names[0], false);
  return result;
}

// Gives an empty string when there is nothing to report, which the caller must test for before
// adding a note.
std::string wider_lines_note(const char* what, const named_pairs& list, const char* read) {
  if (list.wider_lines == 0) return "";
  return std::string("the ") + what + " has " + count_text(list.wider_lines) +
         (list.wider_lines == 1 ? " line" : " lines") + " of more fields than " + read +
         " (line " + std::to_string(list.first_wider_line) + ": " +
         std::to_string(list.first_wider_fields) + " fields): only the first are read";
}

std::string skipped_pairs_note(long long skipped, const std::vector<std::string>& first_names) {
  return "skipped " + count_text(skipped) + (skipped == 1 ? " pair" : " pairs") +
         " naming nodes not in the networks (first: " + name_list(first_names) + ")";
}

// Builds one small hash table per node of Network 1, all laid end to end in `slots`; row i
// occupies row_start[i] up to row_start[i + 1]. Every `u` must lie in 0 to n1 - 1 and every `v`
// must be at least 0. The caller owns the result.
sparse_similarity* sparse_similarity_build(int n1, int n2,
                                           const std::vector<named_pairs::pair>& pairs,
                                           long long* repeated) {
  std::unique_ptr<sparse_similarity> s(new sparse_similarity);
  s->n1 = n1;
  s->n2 = n2;
  std::vector<uint32_t> count(static_cast<size_t>(n1), 0);
  // Repeated pairs are counted as well, so a row can only come out larger than it needs to be.
  for (const named_pairs::pair& p : pairs) ++count[static_cast<size_t>(p.u)];
  s->row_start.assign(static_cast<size_t>(n1) + 1, 0);
  unsigned long long total = 0;
  for (int i = 0; i < n1; ++i) {
    s->row_start[static_cast<size_t>(i)] = static_cast<uint32_t>(total);
    uint32_t capacity = 0;
    if (count[static_cast<size_t>(i)] > 0) {
      // Doubling keeps the size a power of two, which the mask below requires. Three pairs need at
      // least 6 slots and get 8; a row without pairs gets none.
      capacity = 2;  // at most half full, so every probe ends at an empty slot
      while (capacity < 2ull * count[static_cast<size_t>(i)]) capacity *= 2;
    }
    total += capacity;
    // Offsets are stored in 32 bits, so a larger total could not be addressed.
    if (total >= UINT32_MAX) {
      tv_error("Error allocating matrix. Not enough memory?");
      tv_quit(1);
    }
  }
  s->row_start[static_cast<size_t>(n1)] = static_cast<uint32_t>(total);
  s->slots.resize(static_cast<size_t>(total));
  *repeated = 0;
  for (const named_pairs::pair& p : pairs) {
    const uint32_t start = s->row_start[static_cast<size_t>(p.u)];
    // The row's size less one: a row of 8 slots gives 7. This row cannot be empty, as `p` itself
    // was counted in it.
    const uint32_t mask = s->row_start[static_cast<size_t>(p.u) + 1] - start - 1;
    // Starts at the hashed slot and moves on one at a time, wrapping at the end of the row. A
    // lookup has to follow the same path to find the entry.
    for (uint32_t h = sparse_similarity::hash(p.v) & mask;; h = (h + 1) & mask) {
      sparse_similarity::slot& slot = s->slots[start + h];
      if (slot.column == p.v) {
        slot.value = std::max(slot.value, p.value);
        ++*repeated;
        break;
      }
      // A negative column marks an empty slot, so reaching one proves that the pair is not stored
      // yet.
      if (slot.column < 0) {
        slot.column = p.v;
        slot.value = p.value;
        ++s->pairs;
        break;
      }
    }
    s->largest = std::max(s->largest, p.value);
  }
  return s.release();
}

// BLAST content is handed on here too, for callers that have not tested for it. Unknown names are
// skipped with a note, but a list without one usable pair ends the run.
sparse_similarity* sparse_similarity_read(const char* path, const graph* network1,
                                          const graph* network2, bool scale_by_largest,
                                          std::vector<std::string>* notes) {
  if (blast_file_is(path)) {
    std::string summary;
    // The BLAST reader does its own scaling and adds its own notes, so its result is returned
    // without passing through the steps below.
    sparse_similarity* s = blast_similarity_read(
        path, network1, network2, scale_by_largest ? similarity_scale::max : similarity_scale::none,
        notes, &summary);
    tv_console("Similarity %s read. %s.\n", path, summary.c_str());
    return s;
  }
  const char* what = "similarity pairs file";
  named_pairs list = named_pairs_read(path, network1, network2, true, what);
  if (list.pairs.empty()) {
    tv_error("No pair of the similarity pairs file names a node of Network 1 and a node of "
             "Network 2 (%s lines read): %s",
             count_text(list.lines).c_str(), path);
    tv_quit(1);
  }
  if (list.without_values)
    notes->push_back("the similarity pairs file has two names a line and no values (" +
                     count_text(list.lines) + " pairs, an ortholog list): each listed pair has "
                     "similarity 1");
  if (list.swapped)
    notes->push_back("the similarity pairs file lists Network 2 names first (" +
                     count_text(list.matched_swapped) + " pairs match that way, " +
                     count_text(list.matched_as_given) +
                     " as given): read with its two name columns swapped");
  if (list.unknown > 0) notes->push_back(skipped_pairs_note(list.unknown, list.unknown_names));
  const std::string wider = wider_lines_note(
      what, list, list.without_values ? "two names" : "two names and a value");
  if (!wider.empty()) notes->push_back(wider);
  long long repeated = 0;
  std::unique_ptr<sparse_similarity> s(sparse_similarity_build(
      network1->n_vertices, network2->n_vertices, list.pairs, &repeated));
  if (repeated > 0)
    notes->push_back(count_text(repeated) +
                     (repeated == 1 ? " pair listed more than once" : " pairs listed more than once") +
                     " in the similarity pairs file: each keeps its largest value");
  // Comes after the merging of repeated pairs, and adds the note about values above 1 when no
  // division is wanted.
  sparse_similarity_scale(s.get(), scale_by_largest, notes);
  return s.release();
}

// With a largest value of 4, an entry of 3 becomes 0.75 and `largest` becomes 1, so a second call
// changes nothing. If all values are 0 there is neither a division nor a note.
void sparse_similarity_scale(sparse_similarity* s, bool by_largest, std::vector<std::string>* notes) {
  if (by_largest && s->largest > 0) {
    const float largest = s->largest;
    // Empty slots are divided as well, which does no harm because their column still marks them as
    // empty.
    for (sparse_similarity::slot& slot : s->slots) slot.value /= largest;
    s->largest = 1.0f;
  } else if (s->largest > 1) {
    notes->push_back("node similarities reach " + std::to_string(s->largest) +
                     ", above 1: they dominate the edge measure in the blend" +
                     tv_option_hint(" (divide them by the largest with %s)", "node-sim-scale",
                                    "max"));
  }
}
