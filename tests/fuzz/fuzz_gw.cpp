// graph_read on a .gw (LEDA-style) file: bad input may only end in a
// message, and the outcome (the message, or the nodes in file order, the
// distinct edges, merged repeats and dropped self-loops) must be the plain
// reading's: four header lines, a count, the node lines, a count, the edge
// lines with 1-based indices.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common.h"
#include "graph.h"
#include "network_oracle.h"

namespace {

struct oracle_abandon {
  std::string message;
};

struct cursor {
  const std::string& text;
  const std::string& path;
  size_t at = 0;

  [[noreturn]] void format_error() const {
    throw oracle_abandon{"File format error in network file: " + path};
  }
  // The next line with its line feed; false at the end. A NUL byte in a
  // node or edge line is no text: the read error. Header lines may hold any
  // bytes.
  bool line(std::string* out, bool is_text = true) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    *out = text.substr(at, end - at);
    at = end;
    if (is_text && out->find('\0') != std::string::npos)
      throw oracle_abandon{"Error reading network file: " + path};
    return true;
  }
  bool space() const { return at < text.size() && is_space_char(static_cast<unsigned char>(text[at])); }
  // Optional white space, a signed decimal count (negative only as zero),
  // then all the white space after it.
  int count() {
    while (space()) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    bool digits = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      digits = true;
      value = value * 10 + (text[at++] - '0');
      if (value > INT_MAX) format_error();
    }
    if (!digits || (negative && value != 0)) format_error();
    while (space()) ++at;
    return static_cast<int>(value);
  }
};

// An index as atoi reads it; far too large values stay far too large.
long long index_of(const std::string& field) {
  size_t i = 0;
  while (i < field.size() && is_space_char(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  long long value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
    if (value < (1LL << 40)) value = value * 10 + (field[i] - '0');
  return negative ? -value : value;
}

fuzz::network_outcome plain_reading(const uint8_t* data, size_t size, const std::string& path) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::network_outcome out;
  cursor c{text, path};
  std::string line;
  try {
    fuzz::format_check format{path};
    for (int i = 0; i < 4; ++i) {
      if (!c.line(&line, false)) continue;
      const std::string refused = format.refusal(line);
      if (!refused.empty()) throw oracle_abandon{refused};
    }
    const int n = c.count();
    for (int i = 0; i < n; ++i) {
      const size_t line_start = c.at;
      if (!c.line(&line)) c.format_error();
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t start = line.find_first_not_of("|{}");
      if (start == std::string::npos) c.format_error();
      size_t stop = line.find_first_of("|{}", start);
      const std::string name = line.substr(start, stop == std::string::npos ? stop : stop - start);
      // A name the written files could not carry is refused, at its line.
      for (char ch : name) {
        if (!is_space_char(static_cast<unsigned char>(ch))) continue;
        const long long number =
            1 + std::count(text.begin(), text.begin() + static_cast<long>(line_start), '\n');
        std::string message = "Node name with white space in network file " + path + " (line " +
                              std::to_string(number) + "): \"" + name +
                              "\". White space separates the names in the alignment and SIF files.";
        message.resize(std::min<size_t>(message.size(), 1023));  // the error text's room
        throw oracle_abandon{message};
      }
      out.names.push_back(name);
    }
    const int m = c.count();
    for (int i = 0; i < m; ++i) {
      if (!c.line(&line)) c.format_error();
      std::string field[2];
      int fields = 0;
      size_t p = 0;
      while (fields < 2 && p < line.size()) {
        while (p < line.size() && line[p] == ' ') ++p;
        if (p == line.size()) break;
        size_t stop = line.find(' ', p);
        if (stop == std::string::npos) stop = line.size();
        field[fields++] = line.substr(p, stop - p);
        p = stop;
      }
      if (fields < 2) c.format_error();
      long long u = index_of(field[0]), v = index_of(field[1]);
      if (u < 1 || u > n || v < 1 || v > n) c.format_error();
      out.add_edge(static_cast<int>(u - 1), static_cast<int>(v - 1));
    }
  } catch (const oracle_abandon& a) {
    out.error = a.message;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::input_file in =
      fuzz::write_input(fuzz::scratch() + "/net.gw", data, size, fuzz::kCompressedInput);
  const std::string& path = in.path;
  const uint8_t* plain = reinterpret_cast<const uint8_t*>(in.plain.data());
  const fuzz::network_outcome want = plain_reading(plain, in.plain.size(), path);
  graph* g = nullptr;
  std::string message;
  if (!fuzz::abandoned([&] { g = graph_read(path.c_str()); }, &message))
    fuzz::check_graph(g, false);
  fuzz::compare_network(in, want, g, message);
  if (g) graph_delete(g);
  return 0;
}
