// Networks: vertex, edge and graph records, their orders and lookups, and the
// readers of the three network formats (edge list, SIF, LEDA-style .gw).
#include "graph.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <new>
#include <string>
#include <string_view>

#include "graph_formats.h"
#include "graph_read.h"
#include "tavrouimain.h"
#include "utils.h"

using network_io::fail_path;
using network_io::fail_read;
using network_io::kEdgeSetMemory;
using network_io::kFormatError;
using network_io::kReadError;
using network_io::kVertexSetMemory;
using network_io::line_reader;
using network_io::finish_named_network;
using network_io::network_builder;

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

namespace {

std::string_view trim_line_end(const char* data, size_t length) {
  std::string_view line(data, length);
  while (!line.empty() && is_space_char(static_cast<unsigned char>(line.back())))
    line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> tokens_of(std::string_view line) {
  std::vector<std::string_view> tokens;
  network_io::split_white(line, &tokens);
  return tokens;
}

std::vector<std::string_view> tab_fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  network_io::split(line, '\t', &fields);
  return fields;
}

// The names of an edge list's columns: two of them first on a line make
// it a header ("source target", "protein1 protein2").
bool is_column_word(std::string_view token) {
  static const char* const words[] = {
      "source",    "target",    "from",      "to",        "node1",        "node2",
      "node_a",    "node_b",    "protein1",  "protein2",  "protein_a",    "protein_b",
      "gene1",     "gene2",     "gene_a",    "gene_b",    "name1",        "name2",
      "id1",       "id2",       "interactor1", "interactor2", "source_node", "target_node"};
  const std::string t = network_io::lower(token);
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return t == w; });
}

// The columns of the first line holding data: TAB-separated fields when it
// has a TAB, else its tokens.
std::vector<std::string_view> columns_of(std::string_view line) {
  return line.find('\t') != std::string_view::npos ? tab_fields_of(line) : tokens_of(line);
}

// Node names hold no white space, so a first line whose TAB fields do, or
// that names interactors or columns, is a header.
bool is_header_line(std::string_view line) {
  if (line.find('\t') != std::string_view::npos) {
    const std::vector<std::string_view> f = tab_fields_of(line);
    if (f.size() >= 2 && (f[0].find(' ') != std::string_view::npos ||
                          f[1].find(' ') != std::string_view::npos))
      return true;
  }
  const std::vector<std::string_view> t = tokens_of(line);
  for (std::string_view token : t)
    if (network_io::lower(token).find("interactor") != std::string::npos) return true;
  return t.size() >= 2 && is_column_word(t[0]) && is_column_word(t[1]);
}

// A header whose first column is an interaction's id, not a node: read as an
// edge list every id would become a node.
bool names_an_id_first(std::string_view first_column) {
  const std::string c = network_io::lower(first_column);
  return c == "id" || c == "#" ||
         (c.find("interaction") != std::string::npos && c.find("interactor") == std::string::npos);
}

// "2,3": the 1-based numbers of the columns naming interactor A and B, or "".
std::string interactor_columns(const std::vector<std::string_view>& columns) {
  int a = 0, b = 0;
  for (size_t k = 0; k < columns.size(); ++k) {
    std::string c = network_io::lower(columns[k]);
    std::replace(c.begin(), c.end(), '_', ' ');
    if (!a && c.find("interactor a") != std::string::npos) a = static_cast<int>(k) + 1;
    if (!b && c.find("interactor b") != std::string::npos) b = static_cast<int>(k) + 1;
  }
  return a && b ? std::to_string(a) + "," + std::to_string(b) : "";
}

// A line as it is quoted in a message: TABs shown as spaces, at most 60
// characters.
std::string quoted_line(std::string_view line) {
  std::string q(line.substr(0, 60));
  std::replace(q.begin(), q.end(), '\t', ' ');
  return "\"" + q + (line.size() > 60 ? "...\"" : "\"");
}

void warn(graph* g, const std::string& text) {
  fflush(stdout);  // after the lines printed before it
  fprintf(stderr, "Warning: %s\n", text.c_str());
  g->reading.warnings.push_back(text);
}

const char* const kKeepColumns =
    "keep the two node columns alone (e.g. cut -f%s FILE) or give the database's own download";

std::string keep_columns(const std::string& columns) {
  char text[160];
  snprintf(text, sizeof text, kKeepColumns, columns.empty() ? "2,3" : columns.c_str());
  return text;
}

}  // namespace

void graph_edge_list_read(graph* g, FILE* stream, const char* path) {
  graph_edge_list_read(g, stream, path, {});
}

void graph_edge_list_read(graph* g, FILE* stream, const char* path,
                          std::vector<std::string> head) {
  network_builder builder(g);
  line_reader lines(stream, path, true, std::move(head));
  bool first = true;
  int header_line = 0;
  std::string header_text;
  long long wide_lines = 0, data_lines = 0;
  int first_wide_line = 0;
  size_t first_wide_fields = 0;
  // Whether the first column is a number of its own on every line, never a
  // node of the second: an interaction id.
  bool id_column = true;
  std::vector<int> first_column;
  std::vector<char> in_second;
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
    const std::string_view line = trim_line_end(lines.data(), lines.length());
    const std::string_view name1(token[0], token_length[0]);
    if (name1.find_first_of(",;") != std::string_view::npos &&
        (n_tokens < 2 || name1.back() == ','))
      fail_read(path, "line " + std::to_string(lines.number()) + ", " + quoted_line(line) +
                          ": the names are separated by commas; an edge list separates them by "
                          "white space (a TAB or spaces)");
    if (first) {
      first = false;
      if (is_header_line(line)) {
        const std::vector<std::string_view> columns = columns_of(line);
        if (names_an_id_first(columns[0]))
          fail_read(path, "line " + std::to_string(lines.number()) + " is a header whose first "
                          "column, \"" + std::string(columns[0]) + "\", is not a node: read as an "
                          "edge list every interaction id would become a node; " +
                          keep_columns(interactor_columns(columns)));
        header_line = lines.number();
        header_text = quoted_line(line);
        continue;
      }
    }
    if (n_tokens < 2)
      fail_read(path, "line " + std::to_string(lines.number()) + " holds one name, " +
                          quoted_line(line) + ": an edge needs two");
    ++data_lines;
    while (p < end && is_space_char(static_cast<unsigned char>(*p))) ++p;
    const bool wide = p < end;
    if (wide && wide_lines++ == 0) {
      first_wide_line = lines.number();
      first_wide_fields = tokens_of(line).size();
    }
    if (!wide) id_column = false;
    // Each token ends at white space or at the line's terminator.
    token[0][token_length[0]] = '\0';
    token[1][token_length[1]] = '\0';
    int u = builder.vertex_of(token[0], token_length[0]);
    int v = builder.vertex_of(token[1], token_length[1]);
    if (id_column) {
      bool digits = true;
      for (size_t k = 0; k < token_length[0]; ++k) digits = digits && isdigit(static_cast<unsigned char>(token[0][k]));
      if (!digits) {
        id_column = false;
      } else {
        try {
          first_column.push_back(u);
          if (in_second.size() <= static_cast<size_t>(std::max(u, v))) in_second.resize(static_cast<size_t>(std::max(u, v)) + 1, 0);
        } catch (const std::bad_alloc&) {
          tv_fail(kVertexSetMemory);
        }
        in_second[static_cast<size_t>(v)] = 1;
      }
    }
    builder.edge_of(u, v);
  }
  if (id_column && data_lines >= 20) {
    std::vector<int> sorted = first_column;
    std::sort(sorted.begin(), sorted.end());
    const bool distinct = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    const bool never_second = std::none_of(sorted.begin(), sorted.end(), [&](int u) {
      return static_cast<size_t>(u) < in_second.size() && in_second[static_cast<size_t>(u)];
    });
    if (distinct && never_second)
      fail_read(path, "each of its " + std::to_string(data_lines) + " lines has three or more "
                      "fields and starts with a number of its own that is never a node of the "
                      "second column: an interaction id, not a node; " + keep_columns(""));
  }
  std::vector<int>().swap(first_column);
  std::vector<char>().swap(in_second);
  if (header_line > 0)
    warn(g, "network file " + std::string(path) + ", line " + std::to_string(header_line) +
                " is a header (" + header_text + "): skipped");
  if (wide_lines > 0)
    warn(g, "network file " + std::string(path) + ", line " + std::to_string(first_wide_line) +
                " has " + std::to_string(first_wide_fields) + " fields: the first two are read "
                "as the two nodes and the rest is ignored (" + std::to_string(wide_lines) +
                (wide_lines == 1 ? " line has" : " lines have") + " more than two fields)");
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

graph* graph_read(const char* path, const network_read_options& options) {
  graph* g = graph_load(path, options);
  printf("Graph %s read. %d vertices, %d edges.\n", path, g->n_vertices, g->n_edges);
  if (!g->reading.format.empty()) printf("  %s\n", network_reading_text(g->reading).c_str());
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

graph* graph_load(const char* path, const network_read_options& options) {
  network_input in = network_open(path);
  std::unique_ptr<graph> g(graph_malloc());
  switch (in.format) {
    case network_format::gw:
      graph_read_vertices(g.get(), in.stream.get(), path);
      graph_read_edges(g.get(), in.stream.get(), path);
      break;
    case network_format::sif:
      graph_sif_read(g.get(), in.stream.get(), path);
      break;
    case network_format::edge_list:
      graph_edge_list_read(g.get(), in.stream.get(), path, std::move(in.head));
      break;
    default:
      network_download_read(g.get(), in, path, options);
      break;
  }
  if (g->reading.format.empty() && network_read_options_chosen(options))
    warn(g.get(), "network file " + std::string(path) + " (" + network_format_name(in.format) +
                      ") is read as it is: " + tv_option_named("identifier") + ", " +
                      tv_option_named("interaction-type") + ", " + tv_option_named("taxon") +
                      " and " + tv_option_named("min-score") +
                      " choose the rows of database downloads only");
  // A .gw reader stops after its last edge line; damage after it still counts.
  if (!tv_rest_reads_as(in.stream.get(), in.compressed)) fail_path(kReadError, path);
  in.stream.reset();
  graph_finish(g.get());
  return g.release();
}

void graph_refuse_larger_network1(const graph* network1, const graph* network2,
                                  const char* path1, const char* path2) {
  if (graph_order_fits(network1, network2)) return;
  tv_error("The number of nodes in Network 1 need to be less or equal to to the nodes in "
           "Network 2");
  tv_quit_exception e = tv_quit_exception_for(1);
  e.console_detail = "Network 1 has " + std::to_string(network1->n_vertices) +
                     " nodes, Network 2 has " + std::to_string(network2->n_vertices);
  if (path1 && path2) {
    e.swap_network1 = path1;
    e.swap_network2 = path2;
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
