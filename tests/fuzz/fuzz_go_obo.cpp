// go_ontology_read on any bytes: a refusal names the file (and the line of
// a damaged one), or the ontology keeps its invariants: every term's
// ancestors sorted, itself among them, closed under the ancestors'
// ancestors, and every id mapped to a term in range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common.h"
#include "gene_ontology.h"

namespace {

bool starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The order of the tests matters: array sizes come before the loop that indexes by t and t + 1,
// and sortedness before the searches that rely on it.
void check(const go_ontology& o) {
  const int n = o.terms();
  if (n <= 0) fuzz::finding("an ontology without terms was accepted");
  // ancestor_start has one entry more than there are terms, so that term t owns the range from
  // entry t up to entry t + 1. For two terms, {0, 1, 3} gives the first one ancestor and the
  // second two.
  if (o.aspect.size() != static_cast<size_t>(n) || o.ancestor_start.size() != static_cast<size_t>(n) + 1)
    fuzz::finding("arrays of the wrong size");
  if (o.ancestor_start[n] != o.ancestors.size()) fuzz::finding("ancestor index ends elsewhere");
  for (int t = 0; t < n; ++t) {
    const uint32_t b = o.ancestor_start[t], e = o.ancestor_start[t + 1];
    // A reversed range must be caught before b and e become iterators for the algorithms below.
    if (b > e) fuzz::finding("ancestor index goes back");
    if (!std::is_sorted(o.ancestors.begin() + b, o.ancestors.begin() + e) ||
        std::adjacent_find(o.ancestors.begin() + b, o.ancestors.begin() + e) != o.ancestors.begin() + e)
      fuzz::finding("ancestors not sorted and distinct");
    if (!std::binary_search(o.ancestors.begin() + b, o.ancestors.begin() + e, t))
      fuzz::finding("a term is not among its own ancestors");
    for (uint32_t k = b; k < e; ++k) {
      const int a = o.ancestors[k];
      // Tested before a is used as an index into ancestor_start.
      if (a < 0 || a >= n) fuzz::finding("ancestor out of range");
      // If t lists 4 and term 4 lists {2, 4}, t must list 2 as well. Testing this for each listed
      // ancestor covers longer chains too.
      if (!std::includes(o.ancestors.begin() + b, o.ancestors.begin() + e,
                         o.ancestors.begin() + o.ancestor_start[a],
                         o.ancestors.begin() + o.ancestor_start[a + 1]))
        fuzz::finding("ancestors not closed");
    }
    const char c = o.aspect[t];
    if (c != 'P' && c != 'F' && c != 'C' && c != '-') fuzz::finding("an aspect of no namespace");
    if (o.find(o.ids[t]) != t) fuzz::finding("a primary id does not find its term");
  }
  // Walks the map by id, so an id that is not any term's primary id is tested as well.
  for (const auto& [id, t] : o.number)
    if (t < 0 || t >= n) fuzz::finding("an id mapped out of range: " + id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::input_file in =
      fuzz::write_input(fuzz::scratch() + "/go.obo", data, size, fuzz::kCompressedInput);
  std::string message;
  go_ontology o;
  if (fuzz::abandoned([&] { o = go_ontology_read(in.path.c_str()); }, &message)) {
    // Two messages vary after their start and are compared by prefix; the read error must match in
    // full.
    if (!starts(message, "Error in GO ontology file (line = ") &&
        !starts(message, "No term in the GO ontology file") &&
        message != "Error reading GO ontology file: " + in.path)
      fuzz::finding("refused with \"" + message + "\"");
    return 0;
  }
  if (in.damaged) fuzz::finding("a damaged compressed file was read as an ontology");
  check(o);
  return 0;
}
