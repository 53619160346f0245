// sparse_similarity_read on a similarity pair list ("name1 name2 value" a
// line), for two fixed networks of 3 and 5 nodes that share a name, so that
// both column orders can match. The file is read twice, divided by its
// largest value and as read; each reading must give what a plain re-reading
// of the bytes gives: the same message, or the same values, pair count and
// notes. (carrier_create would print the notes on standard error each run.)
// Lines of more fields than are read are counted and noted.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blast.h"
#include "carrier.h"
#include "common.h"
#include "graph.h"

namespace {
graph* network1;
graph* network2;

// What the plain re-reading expects. Once error is set the other members are not compared, as
// check_reading runs only for an accepted list.
struct pairs_outcome {
  std::string error;  // empty when the list is read
  std::map<std::pair<int, int>, float> values;  // as read, repeats at their largest
  long long repeated = 0;
  float largest = 0.0f;
  // The order counts: check_reading compares the whole list with the reader's notes, so oracle
  // must add them in the same sequence.
  std::vector<std::string> notes;  // all but the note on values above 1
};

// Quotes and commas separate like blanks, so "a","w",0.5 splits into a, w and 0.5. Runs of
// separators yield no empty field, and a NUL byte stays inside its field.
bool separator(char c) {
  return c == ' ' || c == '\t' || c == '"' || c == ',' || c == '\r' || c == '\v' || c == '\f';
}

std::map<std::string, int> numbers(const graph* g) {
  std::map<std::string, int> m;
  for (int i = 0; i < g->n_vertices; ++i) m.emplace(g->vertex_by_number[i]->name, i);
  return m;
}

// Keeps the first three distinct names in order of appearance, for the note on skipped pairs.
void remember(std::vector<std::string>* names, const std::string& name) {
  if (names->size() < 3 && std::find(names->begin(), names->end(), name) == names->end())
    names->push_back(name);
}

std::string at_line(long long number) { return " (line = " + std::to_string(number) + "): "; }

// Works in two passes, because the column order is known only after the last line. The first pass
// parses and checks each line and looks its names up both ways; the second collects the values in
// the order that matched more lines. The first bad line ends the reading, so the order of the
// checks decides which message is expected.
pairs_outcome oracle(const std::string& text, const std::string& path) {
  const std::string what = "similarity pairs file";
  const std::map<std::string, int> names1 = numbers(network1), names2 = numbers(network2);
  // A name longer than the reader keeps (64 bytes here: the networks' names
  // are short) or holding a NUL byte matches no node.
  auto find = [](const std::map<std::string, int>& names, const std::string& field) {
    if (field.size() > 64 || field.find('\0') != std::string::npos) return -1;
    auto found = names.find(field);
    return found == names.end() ? -1 : found->second;
  };
  pairs_outcome out;
  // Node numbers of one line under both column orders, -1 where a name matches no node.
  struct line_pair {
    int given1, given2, swapped1, swapped2;
    float value;
  };
  // Holds lines with unknown names too, since its size is the count of lines read in the messages.
  // While it is empty, the next line with fields is the first one.
  std::vector<line_pair> lines;
  std::vector<std::string> unknown_given, unknown_swapped;
  long long as_given = 0, swapped = 0;
  bool without_values = false;
  long long first_line = 0;
  long long wider = 0, first_wider = 0;
  size_t first_wider_fields = 0;
  size_t start = 0;
  for (long long number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // At most three fields; the rest of the line is only counted.
    std::vector<std::string> f;
    size_t fields = 0;
    for (size_t k = 0; k < line.size();) {
      // Fields after the third are counted without being stored, so the length limit below does
      // not apply to them.
      if (f.size() == 3) {
        while (k < line.size() && separator(line[k])) ++k;
        if (k == line.size()) break;
        ++fields;
        while (k < line.size() && !separator(line[k])) ++k;
        continue;
      }
      if (separator(line[k])) {
        ++k;
        continue;
      }
      // Only a line's first field can start a comment; in "a #x 1" the second field is the name
      // #x.
      if (f.empty() && line[k] == '#') break;  // a comment line
      size_t stop = k;
      while (stop < line.size() && !separator(line[stop])) ++stop;
      if (stop - k > 65536) {
        out.error = "Error in " + what + at_line(number) + "a field longer than 65536 bytes: " + path;
        return out;
      }
      f.push_back(line.substr(k, stop - k));
      ++fields;
      k = stop;
    }
    // Skipping empty and comment lines here keeps them from deciding whether the list has values.
    if (f.empty()) continue;
    // A first line of two names makes a list without values: each pair 1.
    if (lines.empty() && f.size() == 2) {
      without_values = true;
      first_line = number;
    }
    if (lines.empty() && !without_values) first_line = number;
    if (without_values) {
      if (f.size() < 2) {
        out.error = "Error in " + what + at_line(number) + "needs two names: " + path;
        return out;
      }
      if (f.size() > 2) {
        out.error = "Error in " + what + at_line(number) + "three fields, but line " +
                    std::to_string(first_line) +
                    " has two: a pair list gives a value on every line or on none: " + path;
        return out;
      }
    }
    const std::string bad_line = "Error in " + what + at_line(number) + "needs two names and a value: " + path;
    // The NUL test has to come before strtof, which would stop at the NUL byte and take the part
    // before it for the whole number.
    if (!without_values && (f.size() < 3 || f[2].size() > 64 || f[2].find('\0') != std::string::npos)) {
      out.error = bad_line;
      return out;
    }
    char* after = nullptr;
    const float value = without_values ? 1.0f : strtof(f[2].c_str(), &after);
    // The whole field must be a number: "0.5x" leaves after at the x and is refused, as is "1e99",
    // which overflows a float to infinity.
    if (!without_values && (*after != '\0' || after == f[2].c_str() || !std::isfinite(value))) {
      out.error = bad_line;
      return out;
    }
    if (value < 0) {
      out.error = "Disallowed negative number in " + what + " (line = " + std::to_string(number) +
                  "): " + path;
      return out;
    }
    // For "x a 0.5" the given order fails, as x is not in network1, while the swapped order finds
    // a there and x in network2. Adding 0.0f turns a negative zero, which passes the test above,
    // into plain zero.
    const line_pair l{find(names1, f[0]), find(names2, f[1]), find(names1, f[1]),
                      find(names2, f[0]), value + 0.0f};
    // Names too long to match are shown as far as the reader keeps them.
    const std::string shown0 = f[0].substr(0, 64), shown1 = f[1].substr(0, 64);
    if (l.given1 < 0) remember(&unknown_given, shown0);
    if (l.given2 < 0) remember(&unknown_given, shown1);
    if (l.swapped1 < 0) remember(&unknown_swapped, shown1);
    if (l.swapped2 < 0) remember(&unknown_swapped, shown0);
    // wider goes up only for a line with too many fields, and the comparison with its old value
    // records just the first such line.
    if (fields > (without_values ? 2u : 3u) && wider++ == 0) {
      first_wider = number;
      first_wider_fields = fields;
    }
    as_given += l.given1 >= 0 && l.given2 >= 0;
    swapped += l.swapped1 >= 0 && l.swapped2 >= 0;
    lines.push_back(l);
  }
  // A tie keeps the given order. A line "a a 1" counts for both, since both networks have a node
  // a.
  const bool swap = swapped > as_given;
  long long kept = 0;
  for (const line_pair& l : lines) {
    const int u = swap ? l.swapped1 : l.given1, v = swap ? l.swapped2 : l.given2;
    if (u < 0 || v < 0) continue;
    // Repeats count as kept, so read - kept is the number of lines with an unknown name.
    ++kept;
    // emplace leaves an existing entry alone, so a repeat is merged by hand: 0.2 and then 0.7 for
    // one pair leave a single entry of 0.7 and repeated = 1.
    auto [at, fresh] = out.values.emplace(std::make_pair(u, v), l.value);
    if (!fresh) {
      at->second = std::max(at->second, l.value);
      ++out.repeated;
    }
    out.largest = std::max(out.largest, l.value);
  }
  const long long read = static_cast<long long>(lines.size());
  // A list without any pair, such as an empty file, ends here too, with 0 lines read.
  if (kept == 0) {
    out.error = "No pair of the similarity pairs file names a node of Network 1 and a node of "
                "Network 2 (" + count_text(read) + " lines read): " + path;
    return out;
  }
  if (without_values)
    out.notes.push_back("the similarity pairs file has two names a line and no values (" +
                        count_text(read) + " pairs, an ortholog list): each listed pair has "
                        "similarity 1");
  if (swap)
    out.notes.push_back("the similarity pairs file lists Network 2 names first (" +
                        count_text(swapped) + " pairs match that way, " + count_text(as_given) +
                        " as given): read with its two name columns swapped");
  // The names shown must come from the column order that was chosen, as each order has its own
  // unknown names.
  if (read > kept) {
    std::string shown;
    for (const std::string& n : swap ? unknown_swapped : unknown_given)
      shown += (shown.empty() ? "" : ", ") + n;
    out.notes.push_back("skipped " + count_text(read - kept) +
                        (read - kept == 1 ? " pair" : " pairs") +
                        " naming nodes not in the networks (first: " + shown + ")");
  }
  if (wider > 0)
    out.notes.push_back("the similarity pairs file has " + count_text(wider) +
                        (wider == 1 ? " line" : " lines") + " of more fields than " +
                        (without_values ? "two names" : "two names and a value") + " (line " +
                        std::to_string(first_wider) + ": " + std::to_string(first_wider_fields) +
                        " fields): only the first are read");
  if (out.repeated > 0)
    out.notes.push_back(count_text(out.repeated) +
                        (out.repeated == 1 ? " pair listed more than once"
                                           : " pairs listed more than once") +
                        " in the similarity pairs file: each keeps its largest value");
  return out;
}

// Compares one accepted reading with the expected one; scaled tells whether the reader was asked
// to divide by the largest value.
void check_reading(const sparse_similarity* read, const std::vector<std::string>& read_notes,
                   const pairs_outcome& expected, bool scaled) {
  if (!read) fuzz::finding("sparse_similarity_read returned null");
  const sparse_similarity& s = *read;
  if (s.n1 != network1->n_vertices || s.n2 != network2->n_vertices)
    fuzz::finding("pair list of the wrong shape");
  if (s.pairs != expected.values.size()) fuzz::finding("distinct pair count differs");
  // When all values are 0 nothing is divided, which avoids 0 / 0.
  const bool divide = scaled && expected.largest > 0;
  // Visits all 15 cells, not just the listed pairs, so that a value stored for an unlisted pair
  // shows up as well.
  for (int i = 0; i < network1->n_vertices; ++i)
    for (int v = 0; v < network2->n_vertices; ++v) {
      auto found = expected.values.find({i, v});
      float want = found == expected.values.end() ? 0.0f : found->second;
      if (divide) want /= expected.largest;
      // Exact equality is intended: both sides should come from the same float division. The
      // negated form also reports NaN.
      if (!(s.lookup(i, v) == want)) fuzz::finding("similarity differs from the file");
    }
  std::vector<std::string> notes = expected.notes;
  // This note depends on the scaling, so it is added here and not in oracle; it comes after all
  // the others.
  if (!divide && expected.largest > 1)
    notes.push_back("node similarities reach " + std::to_string(expected.largest) +
                    ", above 1: they dominate the edge measure in the blend (divide them by "
                    "the largest with node-sim-scale max)");
  if (read_notes != notes) fuzz::finding("notes differ from the file's counts");
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  network1 = fuzz::read_fixed_graph("n1.txt", "a b\nb c\n");
  network2 = fuzz::read_fixed_graph("n2.txt", "w x\nx y\ny z\nz a\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::input_file in =
      fuzz::write_input(fuzz::scratch() + "/sim.pairs", data, size, fuzz::kCompressedInput);
  // BLAST output is read by its own reader (fuzz_blast).
  if (!in.damaged && blast_file_is(in.path.c_str())) return 0;
  // Computed once for both readings, because the scaling matters only in check_reading.
  const pairs_outcome expected = oracle(in.plain, in.path);
  for (bool scaled : {true, false}) {
    std::unique_ptr<sparse_similarity> read;
    std::vector<std::string> notes;
    std::string message;
    if (fuzz::abandoned(
            [&] {
              read.reset(sparse_similarity_read(in.path.c_str(), network1, network2, scaled,
                                                &notes));
            },
            &message)) {
      // For a damaged file any message will do, as its text gives no reliable expectation;
      // otherwise the message must match exactly.
      if (!in.damaged && message != expected.error)
        fuzz::finding("refused with \"" + message + "\" instead of \"" + expected.error + "\"");
      // Goes on to the next scaling instead of returning, so both readings must refuse the same
      // list.
      continue;
    }
    if (in.damaged) fuzz::finding("a damaged compressed file was read as a pair list");
    if (!expected.error.empty())
      fuzz::finding("accepted a list that must be refused: " + expected.error);
    check_reading(read.get(), notes, expected, scaled);
  }
  return 0;
}
