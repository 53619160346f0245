// The similarity options that align, score and polish share.
#include "cli.h"

const char* similarity_flags::path(const std::string& matrix) const {
  if (!pairs.empty()) return pairs.c_str();
  return matrix.empty() ? nullptr : matrix.c_str();
}

similarity_options similarity_flags::options() const {
  similarity_options o;
  if (!pairs.empty()) o.format = similarity_format::pairs;
  if (scale == "max") o.scale = similarity_scale::max;
  if (scale == "none") o.scale = similarity_scale::none;
  if (scale == "evalue") o.scale = similarity_scale::evalue;
  return o;
}
