// Networks: vertex, edge and graph records, their orders and lookups, and the
// readers of the three network formats (edge list, SIF, LEDA-style .gw).
#include "graph.h"


#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "tavrouimain.h"
#include "utils.h"

namespace {

[[noreturn]] void fail_path(const char* format, const char* path) {
  tv_error(format, path);
  tv_quit(1);
}

const char* const kVertexSetMemory =
    "Error allocating vertex set by name/number. Not enough memory?";
const char* const kEdgeSetMemory = "Error allocating edge set. Not enough memory?";
const char* const kReadError = "Error reading network file: %s";
const char* const kFormatError = "File format error in network file: %s";

}  // namespace

// ------------------------------------------------------------------ records

namespace {
// Releases the records in address order: the sorted arrays scatter them, and
// freeing them in allocation order is several times faster for large networks.
template <typename T>
void delete_records(std::vector<T*>& records) {
  try {
    std::vector<T*> by_address(records);
    std::sort(by_address.begin(), by_address.end(), std::less<T*>());
    for (T* r : by_address) delete r;
  } catch (const std::bad_alloc&) {
    for (T* r : records) delete r;
  }
  records.clear();
}
}  // namespace

graph::~graph() {
  // The two vertex arrays share their records; they are released once,
  // through vertex_by_name. Unfilled slots are null.
  delete_records(vertex_by_name);
  delete_records(edges);
}

vertex* vertex_malloc(const char* name, int number) {
  vertex* v = new (std::nothrow) vertex;
  if (!v) tv_fail("Error allocating vertex. Not enough memory?");
  try {
    v->name = name ? name : "";
  } catch (const std::bad_alloc&) {
    delete v;
    tv_fail("Error allocating vertex name. Not enough memory?");
  }
  v->number = number;
  return v;
}

void vertex_delete(vertex* v) { delete v; }

int vertex_cmp(const vertex* a, const vertex* b) {
  // strcmp compares the bytes as unsigned char, so a name starting with a
  // byte above 127 is greater than every ASCII name.
  return strcmp(a->name.c_str(), b->name.c_str());
}

edge* edge_malloc(int vertex1, int vertex2) {
  edge* e = new (std::nothrow) edge;
  if (!e) tv_fail("Error allocating edge. Not enough memory?");
  e->vertex1 = vertex1;
  e->vertex2 = vertex2;
  return e;
}

void edge_delete(edge* e) { delete e; }

int edge_cmp(const edge* a, const edge* b) {
  if (a->vertex1 > b->vertex1) return 1;
  if (a->vertex1 < b->vertex1) return -1;
  if (a->vertex2 == b->vertex2) return 0;
  return a->vertex2 > b->vertex2 ? 1 : -1;
}

graph* graph_malloc() {
  graph* g = new (std::nothrow) graph;
  if (!g) tv_fail("Error allocating graph. Not enough memory?");
  return g;
}

void graph_vertex_malloc(graph* g, int count) {
  if (count < 0) tv_fail(kVertexSetMemory);
  try {
    g->vertex_by_name.assign(static_cast<size_t>(count), nullptr);
    g->vertex_by_number.assign(static_cast<size_t>(count), nullptr);
  } catch (const std::bad_alloc&) {
    tv_fail(kVertexSetMemory);
  }
  g->n_vertices = count;
}

void graph_vertex_realloc(graph* g, int count) {
  if (count < 0) tv_fail(kVertexSetMemory);
  try {
    g->vertex_by_name.resize(static_cast<size_t>(count), nullptr);
    g->vertex_by_number.resize(static_cast<size_t>(count), nullptr);
  } catch (const std::bad_alloc&) {
    tv_fail(kVertexSetMemory);
  }
  g->n_vertices = count;
}

void graph_edge_malloc(graph* g, int count) {
  if (count < 0) tv_fail(kEdgeSetMemory);
  try {
    g->edges.assign(static_cast<size_t>(count), nullptr);
  } catch (const std::bad_alloc&) {
    tv_fail(kEdgeSetMemory);
  }
  g->n_edges = count;
}

void graph_edge_realloc(graph* g, int count) {
  if (count < 0) tv_fail(kEdgeSetMemory);
  try {
    g->edges.resize(static_cast<size_t>(count), nullptr);
  } catch (const std::bad_alloc&) {
    tv_fail(kEdgeSetMemory);
  }
  g->n_edges = count;
}

void graph_sort_vertices(graph* g) {
  try {
    std::stable_sort(g->vertex_by_name.begin(), g->vertex_by_name.begin() + g->n_vertices,
                     [](const vertex* a, const vertex* b) { return vertex_cmp(a, b) > 0; });
  } catch (const std::bad_alloc&) {
    tv_fail(kVertexSetMemory);
  }
}

void graph_sort_edges(graph* g) {
  // Sorted by a key that orders as edge_cmp does, held next to the record's
  // address, so comparisons never chase the scattered records.
  struct keyed {
    uint64_t key;
    edge* e;
  };
  auto flip = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x) ^ 0x80000000u); };
  try {
    std::vector<keyed> order(static_cast<size_t>(g->n_edges));
    for (int i = 0; i < g->n_edges; ++i)
      order[i] = keyed{flip(g->edges[i]->vertex1) << 32 | flip(g->edges[i]->vertex2), g->edges[i]};
    std::stable_sort(order.begin(), order.end(),
                     [](const keyed& a, const keyed& b) { return a.key > b.key; });
    for (int i = 0; i < g->n_edges; ++i) g->edges[i] = order[i].e;
  } catch (const std::bad_alloc&) {
    tv_fail(kEdgeSetMemory);
  }
}

int graph_find_vertex_number(const graph* g, const char* name) {
  if (!g || !name) return -1;
  int low = 0;
  int high = g->n_vertices - 1;
  while (low <= high) {
    int middle = low + (high - low) / 2;
    int r = strcmp(g->vertex_by_name[middle]->name.c_str(), name);
    if (r > 0)
      low = middle + 1;  // descending order: the key lies further on
    else if (r < 0)
      high = middle - 1;
    else
      return g->vertex_by_name[middle]->number;
  }
  return -1;
}

int graph_find_vertex_number_unsorted(const graph* g, const char* name) {
  if (!g || !name) return -1;
  for (int i = 0; i < g->n_vertices; ++i) {
    const vertex* v = g->vertex_by_name[i];
    if (v && v->name == name) return v->number;
  }
  return -1;
}

const char* graph_find_vertex_name(const graph* g, int number) {
  return g->vertex_by_number[number]->name.c_str();
}

void graph_delete(graph* g) { delete g; }

// ------------------------------------------------------------------ readers

namespace {

// Whole lines of any length, read with getline into one reused buffer.
// The formats some network tools write that are not read here, by the start
// of their first line; read as an edge list they would give a network of
// markup tokens.
const char* foreign_format(const char* line, size_t length) {
  const char* p = line;
  const char* end = line + length;
  if (end - p >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;  // a UTF-8 byte-order mark
  while (p < end && is_space_char(static_cast<unsigned char>(*p))) ++p;
  auto starts = [&](const char* prefix) {
    const size_t n = strlen(prefix);
    return static_cast<size_t>(end - p) >= n && memcmp(p, prefix, n) == 0;
  };
  if (starts("<?xml")) return "XML";
  if (starts("<graphml")) return "GraphML";
  if (starts("@nodes")) return "LGF";
  if (starts("graph")) {
    const char* q = p + 5;
    while (q < end && is_space_char(static_cast<unsigned char>(*q))) ++q;
    if (q < end && *q == '[') return "GML";
  }
  return nullptr;
}

[[noreturn]] void refuse_format(const char* kind, const char* path) {
  tv_error("Unsupported network file format (%s): %s. TAVRO++ reads edge lists (two node names "
           "a line), SIF (.sif) and LEDA graph files (.gw), each also gzipped (.gz)",
           kind, path);
  tv_quit(1);
}

bool blank_or_comment(const char* line, size_t length) {
  size_t i = 0;
  while (i < length && is_space_char(static_cast<unsigned char>(line[i]))) ++i;
  return i == length || line[i] == '#';
}

class line_reader {
 public:
  // `check_format`: the first line holding data (not blank, not a comment)
  // is looked at for a format that is not read, which is refused.
  line_reader(FILE* stream, const char* path, bool check_format)
      : stream_(stream), path_(path), check_format_(check_format) {}
  ~line_reader() { free(buffer_); }
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // Next line, line feed included; false at the end of the stream. A read
  // error, a failed allocation or, when `text`, a NUL byte ends the run.
  bool next(bool text = true) {
    errno = 0;
    ssize_t n = getline(&buffer_, &capacity_, stream_);
    if (n < 0) {
      if (ferror(stream_)) fail_path(kReadError, path_);
      if (!feof(stream_) || errno == ENOMEM) tv_fail("Error allocating line buffer. Not enough memory?");
      length_ = 0;
      return false;
    }
    length_ = static_cast<size_t>(n);
    ++number_;
    if (text && memchr(buffer_, '\0', length_)) fail_path(kReadError, path_);
    if (check_format_ && !blank_or_comment(buffer_, length_)) {
      check_format_ = false;
      if (const char* kind = foreign_format(buffer_, length_)) refuse_format(kind, path_);
    }
    return true;
  }
  void stop_checking_format() { check_format_ = false; }
  // The number of the line last read, counting `skipped` lines read past it.
  int number() const { return number_; }
  void skipped(int lines) { number_ += lines; }
  char* data() { return buffer_; }
  size_t length() const { return length_; }

 private:
  FILE* stream_;
  const char* path_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  int number_ = 0;
  bool check_format_;
};

// A strong 64-bit finaliser, so that the low bits address the table well.
inline uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// The name index: every name made so far, in an open-addressing table
// (linear probing, at most half full) whose slots point into one flat copy of
// the names, so a lookup touches a slot and the name's bytes and nothing else,
// and reading stays linear in the file.
class name_index {
 public:
  // Number of the vertex of this name, or -1; `hash` is the name's hash.
  int find(const char* name, size_t length, uint32_t hash) const {
    if (slots_.empty()) return -1;
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const slot& s = slots_[i];
      if (s.number < 0) return -1;
      if (s.hash == hash) {
        const char* other = names_.data() + s.offset;
        if (memcmp(other, name, length) == 0 && other[length] == '\0') return s.number;
      }
    }
  }
  // `name` holds no NUL byte.
  void add(const char* name, size_t length, uint32_t hash, int number) {
    if (2 * (count_ + 1) > slots_.size()) rehash(std::max<size_t>(2048, 2 * slots_.size()));
    uint64_t offset = names_.size();
    names_.insert(names_.end(), name, name + length);
    names_.push_back('\0');
    place(slot{hash, number, offset});
    ++count_;
  }

 private:
  struct slot {
    uint32_t hash = 0;
    int number = -1;
    uint64_t offset = 0;
  };
  void place(const slot& s) {
    size_t mask = slots_.size() - 1;
    size_t i = s.hash & mask;
    while (slots_[i].number >= 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
  void rehash(size_t size) {
    std::vector<slot> old(size);
    old.swap(slots_);
    for (const slot& s : old)
      if (s.number >= 0) place(s);
  }
  std::vector<slot> slots_;
  std::vector<char> names_;
  size_t count_ = 0;
};

// The state of one reading: the name index and the set of node pairs seen,
// so that every lookup and every duplicate test is O(1) expected.
class network_builder {
 public:
  explicit network_builder(graph* g) : g_(g) {
    try {
      g_->vertex_by_name.reserve(1024);
      g_->vertex_by_number.reserve(1024);
    } catch (const std::bad_alloc&) {
      tv_fail(kVertexSetMemory);
    }
    try {
      pairs_.reserve(1024);
    } catch (const std::bad_alloc&) {
      tv_fail(kEdgeSetMemory);
    }
  }

  // Number of the vertex of this name, made when it is new. The name is
  // terminated: name[length] is NUL.
  int vertex_of(const char* name, size_t length) {
    uint32_t hash = static_cast<uint32_t>(
        mix(std::hash<std::string_view>()(std::string_view(name, length))));
    int found = names_.find(name, length, hash);
    if (found >= 0) return found;
    if (g_->n_vertices == INT_MAX) tv_fail(kVertexSetMemory);
    int number = g_->n_vertices;
    append_vertex(g_, vertex_malloc(name, number));
    try {
      names_.add(name, length, hash, number);
    } catch (const std::bad_alloc&) {
      tv_fail(kVertexSetMemory);
    }
    return number;
  }

  // Notes the node pair u-v as the file gives it; self-loops are dropped at
  // once, repeated pairs when the edges are made.
  void edge_of(int u, int v) {
    if (u == v) {
      ++g_->n_dropped_self_loops;
      return;
    }
    if (pairs_.size() >= static_cast<size_t>(INT_MAX)) tv_fail(kEdgeSetMemory);
    try {
      pairs_.emplace_back(u, v);
    } catch (const std::bad_alloc&) {
      tv_fail(kEdgeSetMemory);
    }
  }

  // Makes one edge per distinct pair (either direction), in the place and
  // orientation of its first occurrence; `canonical` stores smaller number
  // first. Linear: the pairs are bucketed by their smaller end (a stable
  // counting sort) and repeats found through a mark per larger end.
  void make_edges(bool canonical) {
    const size_t n_pairs = pairs_.size();
    const size_t n = static_cast<size_t>(g_->n_vertices);
    try {
      std::vector<unsigned> start(n + 1, 0);
      for (const auto& p : pairs_) ++start[std::min(p.first, p.second) + 1];
      for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
      // Each bucket holds (larger end, position in the file), in file order.
      std::vector<std::pair<int, unsigned>> bucketed(n_pairs);
      {
        std::vector<unsigned> next(start.begin(), start.end() - 1);
        for (size_t i = 0; i < n_pairs; ++i) {
          const auto& p = pairs_[i];
          bucketed[next[std::min(p.first, p.second)]++] = {std::max(p.first, p.second),
                                                           static_cast<unsigned>(i)};
        }
      }
      std::vector<char> keep(n_pairs, 0);
      std::vector<int> seen_from(n, -1);  // smaller end that last reached each node
      for (size_t low = 0; low < n; ++low) {
        for (unsigned k = start[low]; k < start[low + 1]; ++k) {
          int high = bucketed[k].first;
          if (seen_from[high] == static_cast<int>(low)) continue;
          seen_from[high] = static_cast<int>(low);
          keep[bucketed[k].second] = 1;
        }
      }
      size_t kept = 0;
      for (char k : keep) kept += k;
      if (kept > static_cast<size_t>(INT_MAX)) tv_fail(kEdgeSetMemory);
      g_->edges.reserve(g_->edges.size() + kept);
      g_->n_merged_duplicates += static_cast<int>(n_pairs - kept);
      for (size_t i = 0; i < n_pairs; ++i) {
        if (!keep[i]) continue;
        int u = pairs_[i].first, v = pairs_[i].second;
        if (canonical && u > v) std::swap(u, v);
        g_->edges.push_back(edge_malloc(u, v));  // room reserved above
        ++g_->n_edges;
      }
    } catch (const std::bad_alloc&) {
      tv_fail(kEdgeSetMemory);
    }
    std::vector<std::pair<int, int>>().swap(pairs_);
  }

  static void append_vertex(graph* g, vertex* v) {
    // Room first in both arrays, so the record is in both or in neither.
    try {
      grow(g->vertex_by_name);
      grow(g->vertex_by_number);
    } catch (const std::bad_alloc&) {
      delete v;
      tv_fail(kVertexSetMemory);
    }
    g->vertex_by_name.push_back(v);
    g->vertex_by_number.push_back(v);
    ++g->n_vertices;
  }

 private:
  template <typename T>
  static void grow(std::vector<T>& v) {
    if (v.size() == v.capacity()) v.reserve(std::max<size_t>(1024, 2 * v.capacity()));
  }

  graph* g_;
  name_index names_;
  std::vector<std::pair<int, int>> pairs_;
};

// Leaves the arrays at their exact sizes and in the finished orders.
void finish_named_network(graph* g, network_builder& builder) {
  builder.make_edges(true);
  try {
    g->vertex_by_name.shrink_to_fit();
    g->vertex_by_number.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    tv_fail(kVertexSetMemory);
  }
  try {
    g->edges.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    tv_fail(kEdgeSetMemory);
  }
  graph_sort_vertices(g);
  graph_sort_edges(g);
}

bool is_sif_separator(char c) { return c == ' ' || c == '\r' || c == '\t' || c == '\n'; }

// The .gw counts: optional white space, an optionally signed decimal integer,
// then every white-space character that follows (blank lines included).
// `newlines`, when given, receives the number of line feeds read.
int read_gw_count(FILE* stream, const char* path, int* newlines = nullptr) {
  int feeds = 0;
  int c = getc(stream);
  while (c != EOF && is_space_char(c)) {
    feeds += c == '\n';
    c = getc(stream);
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = getc(stream);
  }
  long long value = 0;
  bool digits = false;
  while (c != EOF && c >= '0' && c <= '9') {
    digits = true;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) fail_path(kFormatError, path);
    c = getc(stream);
  }
  if (c == EOF && ferror(stream)) fail_path(kReadError, path);
  if (!digits || negative) {
    // "-0" is zero, anything else negative is refused.
    if (!(digits && value == 0)) fail_path(kFormatError, path);
  }
  while (c != EOF && is_space_char(c)) {
    feeds += c == '\n';
    c = getc(stream);
  }
  if (c == EOF) {
    if (ferror(stream)) fail_path(kReadError, path);
  } else {
    ungetc(c, stream);
  }
  if (newlines) *newlines = feeds;
  return static_cast<int>(value);
}

// A .gw index field as atoi reads it (leading white space, sign, digits up
// to the first other character, none giving 0); values far out of range
// saturate instead of overflowing.
long long gw_index(const char* field) {
  while (*field && is_space_char(static_cast<unsigned char>(*field))) ++field;
  bool negative = false;
  if (*field == '+' || *field == '-') {
    negative = *field == '-';
    ++field;
  }
  long long value = 0;
  while (*field >= '0' && *field <= '9') {
    if (value < (1LL << 40)) value = value * 10 + (*field - '0');
    ++field;
  }
  return negative ? -value : value;
}

}  // namespace

void graph_edge_list_read(graph* g, FILE* stream, const char* path) {
  network_builder builder(g);
  line_reader lines(stream, path, true);
  while (lines.next()) {
    char* p = lines.data();
    char* end = p + lines.length();
    char* token[2];
    size_t token_length[2];
    int n_tokens = 0;
    while (n_tokens < 2) {
      while (p < end && is_space_char(static_cast<unsigned char>(*p))) ++p;
      if (p == end) break;
      char* start = p;
      while (p < end && !is_space_char(static_cast<unsigned char>(*p))) ++p;
      token[n_tokens] = start;
      token_length[n_tokens] = static_cast<size_t>(p - start);
      ++n_tokens;
      if (n_tokens == 1 && *start == '#') break;  // a comment
    }
    if (n_tokens == 0) continue;
    if (*token[0] == '#') continue;
    if (n_tokens < 2) fail_path(kReadError, path);
    // Each token ends at white space or at the line's terminator.
    token[0][token_length[0]] = '\0';
    token[1][token_length[1]] = '\0';
    int u = builder.vertex_of(token[0], token_length[0]);
    int v = builder.vertex_of(token[1], token_length[1]);
    builder.edge_of(u, v);
  }
  finish_named_network(g, builder);
}

void graph_sif_read(graph* g, FILE* stream, const char* path) {
  network_builder builder(g);
  line_reader lines(stream, path, true);
  std::vector<std::pair<char*, size_t>> tokens;
  while (lines.next()) {
    char* begin = lines.data();
    char* end = begin + lines.length();
    // Trailing white space of all six kinds goes; leading white space other
    // than the four separators stays part of the first name.
    while (end > begin && is_space_char(static_cast<unsigned char>(end[-1]))) --end;
    *end = '\0';  // cuts the trailing white space
    tokens.clear();
    char* p = begin;
    while (p < end) {
      while (p < end && is_sif_separator(*p)) ++p;
      if (p == end) break;
      char* start = p;
      while (p < end && !is_sif_separator(*p)) ++p;
      try {
        tokens.emplace_back(start, static_cast<size_t>(p - start));
      } catch (const std::bad_alloc&) {
        tv_fail("Error allocating line buffer. Not enough memory?");
      }
    }
    if (tokens.empty()) continue;
    if (*tokens[0].first == '#') continue;
    if (tokens.size() < 3) fail_path(kReadError, path);
    for (auto& t : tokens) t.first[t.second] = '\0';
    // tokens[1] is the interaction type: every interaction is an undirected edge.
    int source = builder.vertex_of(tokens[0].first, tokens[0].second);
    for (size_t i = 2; i < tokens.size(); ++i) {
      int target = builder.vertex_of(tokens[i].first, tokens[i].second);
      builder.edge_of(source, target);
    }
  }
  finish_named_network(g, builder);
}

void graph_read_vertices(graph* g, FILE* stream, const char* path) {
  line_reader lines(stream, path, true);
  for (int i = 0; i < 4; ++i) lines.next(false);  // the header, whatever it holds
  lines.stop_checking_format();  // a header of blank lines: the count comes next
  int count_lines = 0;
  int count = read_gw_count(stream, path, &count_lines);
  lines.skipped(count_lines);
  // Room grows with the lines actually present, so a file announcing far
  // more nodes than it holds cannot claim memory for them.
  try {
    g->vertex_by_name.reserve(std::min(count, 1 << 20));
    g->vertex_by_number.reserve(std::min(count, 1 << 20));
  } catch (const std::bad_alloc&) {
    tv_fail(kVertexSetMemory);
  }
  for (int i = 0; i < count; ++i) {
    if (!lines.next()) fail_path(kFormatError, path);
    char* line = lines.data();
    size_t length = lines.length();
    if (length > 0 && line[length - 1] == '\n') --length;
    if (length > 0 && line[length - 1] == '\r') --length;
    // The name is the first piece between the characters | { }.
    size_t start = 0;
    while (start < length && strchr("|{}", line[start])) ++start;
    size_t stop = start;
    while (stop < length && !strchr("|{}", line[stop])) ++stop;
    if (stop == start) fail_path(kFormatError, path);
    line[stop] = '\0';
    // White space separates the names in every file a run writes: such a
    // name would give alignment and SIF files that cannot be read back.
    for (size_t k = start; k < stop; ++k) {
      if (!is_space_char(static_cast<unsigned char>(line[k]))) continue;
      tv_error("Node name with white space in network file %s (line %d): \"%s\". White space "
               "separates the names in the alignment and SIF files.",
               path, lines.number(), line + start);
      tv_quit(1);
    }
    network_builder::append_vertex(g, vertex_malloc(line + start, i));
  }
  graph_sort_vertices(g);
}

void graph_read_edges(graph* g, FILE* stream, const char* path) {
  line_reader lines(stream, path, false);
  int count = read_gw_count(stream, path);
  network_builder builder(g);
  for (int i = 0; i < count; ++i) {
    if (!lines.next()) fail_path(kFormatError, path);
    char* line = lines.data();
    char* end = line + lines.length();
    // The fields are separated by spaces only; the first two are the indices.
    char* field[2];
    int n_fields = 0;
    char* p = line;
    while (n_fields < 2 && p < end) {
      while (p < end && *p == ' ') ++p;
      if (p == end) break;
      field[n_fields++] = p;
      while (p < end && *p != ' ') ++p;
      if (p < end) *p++ = '\0';
    }
    if (n_fields < 2) fail_path(kFormatError, path);
    long long source = gw_index(field[0]);
    long long target = gw_index(field[1]);
    if (source < 1 || source > g->n_vertices || target < 1 || target > g->n_vertices)
      fail_path(kFormatError, path);
    builder.edge_of(static_cast<int>(source - 1), static_cast<int>(target - 1));
  }
  // The .gw file keeps each edge's orientation as written.
  builder.make_edges(false);
  try {
    g->edges.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    tv_fail(kEdgeSetMemory);
  }
  graph_sort_edges(g);
}

graph* graph_read(const char* path) {
  graph* g = graph_load(path);
  printf("Graph %s read. %d vertices, %d edges.\n", path, g->n_vertices, g->n_edges);
  return g;
}

graph* graph_from_names(const std::vector<std::string>& nodes,
                        const std::vector<std::pair<std::string, std::string>>& edges) {
  std::unique_ptr<graph> g(graph_malloc());
  network_builder builder(g.get());
  auto vertex = [&builder](const std::string& name) {
    bool blank = name.empty();
    for (char c : name) blank = blank || is_space_char(static_cast<unsigned char>(c)) || c == '\0';
    if (blank) {
      tv_error("Node name empty or with white space: \"%s\". White space separates the names in "
               "the alignment and SIF files.",
               name.c_str());
      tv_quit(1);
    }
    return builder.vertex_of(name.c_str(), name.size());
  };
  for (const std::string& name : nodes) vertex(name);
  for (const auto& e : edges) {
    const int u = vertex(e.first);
    builder.edge_of(u, vertex(e.second));
  }
  finish_named_network(g.get(), builder);
  graph_finish(g.get());
  return g.release();
}

graph_summary graph_summarise(const graph* g) {
  const graph_view& view = graph_view_of(g, "the network");
  graph_summary s;
  disjoint_sets parts(g->n_vertices);
  for (uint64_t p : view.pairs)
    parts.join(static_cast<int>(p >> 32), static_cast<int>(p & 0xffffffffu));
  std::vector<int> size(g->n_vertices, 0);
  for (int v = 0; v < g->n_vertices; ++v) {
    const int r = parts.find(v);
    if (size[r]++ == 0) ++s.components;
    s.largest_component = std::max(s.largest_component, size[r]);
    s.largest_degree = std::max(s.largest_degree, view.degree(v));
  }
  return s;
}

graph* graph_load(const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(tv_open_read(path), fclose);
  if (!file) {
    if (errno == EISDIR) fail_path("Couldn't open network file: %s: is a directory", path);
    fail_path("Couldn't open network file: %s", path);
  }
  std::unique_ptr<graph> g(graph_malloc());
  if (tv_format_is(path, ".gw")) {
    graph_read_vertices(g.get(), file.get(), path);
    graph_read_edges(g.get(), file.get(), path);
  } else if (tv_format_is(path, ".sif")) {
    graph_sif_read(g.get(), file.get(), path);
  } else {
    graph_edge_list_read(g.get(), file.get(), path);
  }
  // A .gw reader stops after its last edge line; damage after it still counts.
  if (!tv_rest_reads(file.get(), path)) fail_path(kReadError, path);
  file.reset();
  graph_finish(g.get());
  return g.release();
}

namespace {

// A path as a shell takes it back: as it is when that is safe, else quoted.
std::string shell_word(const std::string& path) {
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./+-=:,@%") == std::string::npos;
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

void graph_refuse_larger_network1(const graph* network1, const graph* network2,
                                  const char* path1, const char* path2) {
  if (graph_order_fits(network1, network2)) return;
  tv_error("The number of nodes in Network 1 need to be less or equal to to the nodes in "
           "Network 2");
  tv_quit_exception e = tv_quit_exception_for(1);
  e.console_detail = "Network 1 has " + std::to_string(network1->n_vertices) +
                     " nodes, Network 2 has " + std::to_string(network2->n_vertices);
  if (path1 && path2) {
    e.hint = std::string("Swap them: put ") + path2 + " in the \"Network 1\" field and " + path1 +
             " in the \"Network 2\" field.";
    e.console_hint = "Swap them: --net1 " + shell_word(path2) + " --net2 " + shell_word(path1);
  }
  throw e;
}

void graph_finish(graph* g) {
  graph_view& view = g->view;
  view = graph_view();
  const int n = g->n_vertices;
  std::vector<uint64_t> listed;
  try {
    listed.reserve(g->edges.size());
    for (int i = 0; i < g->n_edges; i++) {
      const edge* e = g->edges[i];
      int a = e->vertex1, b = e->vertex2;
      if (a < 0 || b < 0 || a >= n || b >= n) {
        // Reported by graph_view_of, which knows the network's role.
        view.bad_edge = i;
        break;
      }
      listed.push_back(graph_pair_key(a, b));
    }
    std::sort(listed.begin(), listed.end());
    view.pairs.reserve(listed.size());
    for (size_t k = 0; k < listed.size(); ++k) {
      const uint64_t p = listed[k];
      if (k > 0 && listed[k - 1] == p) {
        if (view.repeated.empty() || view.repeated.back() != p) view.repeated.push_back(p);
        continue;
      }
      const int a = static_cast<int>(p >> 32), b = static_cast<int>(p & 0xffffffffu);
      if (a == b)
        view.loops.push_back(a);
      else
        view.pairs.push_back(p);
    }
    view.pairs.shrink_to_fit();
    view.start.assign(static_cast<size_t>(n) + 1, 0);
    for (uint64_t p : view.pairs) {
      view.start[(p >> 32) + 1]++;
      view.start[(p & 0xffffffffu) + 1]++;
    }
    for (int v = 0; v < n; v++) view.start[v + 1] += view.start[v];
    view.adj.resize(view.start[n]);
    // In pair order, the smaller neighbours of v come before the larger ones.
    std::vector<int> fill(view.start.begin(), view.start.end() - 1);
    for (uint64_t p : view.pairs) {
      const int a = static_cast<int>(p >> 32), b = static_cast<int>(p & 0xffffffffu);
      view.adj[fill[a]++] = b;
      view.adj[fill[b]++] = a;
    }
  } catch (const std::bad_alloc&) {
    tv_fail(kEdgeSetMemory);
  }
  view.n_vertices = n;
  view.n_edges = g->n_edges;
}

const graph_view& graph_view_of(const graph* g, const char* which) {
  const graph_view& view = g->view;
  if (view.bad_edge >= 0) {
    tv_error("Edge %d of %s joins a node that does not exist.", view.bad_edge, which);
    tv_quit(1);
  }
  if (view.n_vertices != g->n_vertices || view.n_edges != g->n_edges) {
    tv_error("%s was not finished after its last change", which);
    tv_quit(1);
  }
  return view;
}
