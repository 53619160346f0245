// The similarity options that align, score and polish share.
#include "cli.h"

// Turns the shared similarity options into the path and the reading options that loading takes. A
// pairs file and a matrix are alternatives: registering the flags makes them exclude each other,
// and the pairs path wins if both strings are set.
const char* similarity_flags::path(const std::string& matrix) const {
  if (!pairs.empty()) return pairs.c_str();
  return matrix.empty() ? nullptr : matrix.c_str();
}

similarity_options similarity_flags::options() const {
  similarity_options o;
  if (!pairs.empty()) o.format = similarity_format::pairs;
  // A scale that matches none of these names leaves the default of similarity_options in place.
  if (scale == "max") o.scale = similarity_scale::max;
  if (scale == "none") o.scale = similarity_scale::none;
  if (scale == "evalue") o.scale = similarity_scale::evalue;
  return o;
}

CLI::Option* add_similarity_flags(CLI::App* sub, similarity_flags* flags, CLI::Option* matrix) {
  CLI::Option* pairs = sub->add_option(
      "--node-sim-pairs", flags->pairs,
      "Node similarities as a list of 'name1 name2 value' lines (white space, tab or comma; "
      "'#' comments; .gz read as is), or BLAST tabular output (-outfmt 6 or 7, told by its "
      "content: the best hit of each pair); pairs not listed are 0");
  pairs->excludes(matrix);
  sub->add_option("--node-sim-scale", flags->scale,
                  "max: divide every similarity by the largest (the default for "
                  "--node-sim-pairs and BLAST bitscores); none: keep the values as read (the "
                  "default for --node-sim); evalue: a BLAST file's -log10(E-value), capped at "
                  "180 and divided by it")
      ->check(CLI::IsMember({"max", "none", "evalue"}));
  // Returned so that callers can count its uses, as the score command does to require --alpha.
  return pairs;
}
