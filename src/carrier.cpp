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

#include "graph.h"
#include "tavrouimain.h"
#include "utils.h"

// The report of the last finished run; its storage lives with the run context.
char tv_finalstr[2048];

carrier::~carrier() { delete[] node_scores; }

namespace {

struct file_closer {
  void operator()(FILE* f) const { fclose(f); }
};

[[noreturn]] void fail() { tv_quit(1); }

std::unique_ptr<float[]> new_matrix(long long entries) {
  std::unique_ptr<float[]> m;
  if (entries >= 0 && static_cast<unsigned long long>(entries) <= SIZE_MAX / sizeof(float))
    m.reset(new (std::nothrow) float[static_cast<size_t>(entries)]());
  if (!m) {
    tv_error("Error allocating matrix. Not enough memory?");
    fail();
  }
  return m;
}

bool csv_separator(char c) { return c == ' ' || c == '\t' || c == '"' || c == ','; }

}  // namespace

carrier* carrier_create(const graph* network1, const graph* network2, int measure, float alpha,
                        const char* path) {
  std::unique_ptr<carrier> c(new (std::nothrow) carrier);
  if (!c) {
    tv_error("Error allocating auxiliary space. Not enough memory?");
    fail();
  }
  c->node_scores = nullptr;
  c->alpha = alpha;
  c->edge_measure = measure;
  c->has_node_scores = path ? 1 : 0;
  if (!path) return c.release();
  const size_t length = strlen(path);
  if (length >= 4 && memcmp(path + length - 4, ".csv", 4) == 0)
    c->node_scores = matrix_read_csv(path, network1, network2);
  else
    c->node_scores = matrix_read(path, network1->n_vertices, network2->n_vertices);
  return c.release();
}

void carrier_delete(carrier* c) { delete c; }

float* matrix_read(const char* path, int R, int C) {
  const long long total = static_cast<long long>(R) * C;
  std::unique_ptr<float[]> matrix = new_matrix(total);
  std::unique_ptr<FILE, file_closer> in(fopen(path, "r"));
  if (!in) {
    tv_error("Error opening matrix file: %s", path);
    fail();
  }
  int rows = 0, columns = 0;
  if (fscanf(in.get(), " %d %d ", &rows, &columns) != 2) {
    tv_error("Error reading matrix file: %s", path);
    fail();
  }
  if (rows != R || columns != C) {
    tv_error("Need %lld = %dx%d, not %dx%d, elements in matrix file: %s", total, R, C, rows,
             columns, path);
    fail();
  }
  long long i = 0;
  for (;;) {
    float value;
    const int got = fscanf(in.get(), " %f ", &value);
    if (got == EOF && !ferror(in.get())) {
      if (i == total) return matrix.release();
      tv_error("Need %lld = %d*%d elements in matrix file: %s", total, R, C, path);
      fail();
    }
    // A NaN or an infinity is no similarity: it would poison every ranking.
    if (got != 1 || !std::isfinite(value)) {
      tv_error("Error (i = %lld) reading matrix file: %s", i, path);
      fail();
    }
    if (value < 0) {
      tv_error("Disallowed negative number in matrix file: %s", path);
      fail();
    }
    if (i == total) {
      tv_error("Need %lld = %d*%d elements in matrix file: %s", total, R, C, path);
      fail();
    }
    matrix[i++] = value;
  }
}

namespace {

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
    if (field->size() == keep) {
      *cut = true;
      return c;
    }
    field->push_back(static_cast<char>(c));
    c = getc_unlocked(in);
    if (field->back() == '\n') {
      *line_end = true;
      break;
    }
  }
  return c;
}

int find_field(const graph* g, const std::string& field, bool cut) {
  if (field.empty() || cut || field.find('\0') != std::string::npos) return -1;
  return graph_find_vertex_number(g, field.c_str());
}

}  // namespace

// Read as a stream of fields, so a line of any length is one line and costs
// no more memory than its first three fields (a value field beyond 4096
// bytes is cut; whatever follows the value is skipped unread).
float* matrix_read_csv(const char* path, const graph* network1, const graph* network2) {
  const int n1 = network1->n_vertices, n2 = network2->n_vertices;
  const long long total = static_cast<long long>(n1) * n2;
  std::unique_ptr<float[]> matrix = new_matrix(total);
  for (long long k = 0; k < total; ++k) matrix[k] = -1.0f;  // not given yet
  std::unique_ptr<FILE, file_closer> in(fopen(path, "r"));
  if (!in) {
    tv_error("Error opening matrix file: %s", path);
    fail();
  }
  FILE* f = in.get();
  const size_t keep1 = longest_name(network1), keep2 = longest_name(network2);
  constexpr size_t keep_value = 4096;
  std::string name1, name2, value_field;
  try {
    name1.reserve(keep1);
    name2.reserve(keep2);
    value_field.reserve(keep_value);
  } catch (const std::bad_alloc&) {
    tv_error("Error allocating matrix. Not enough memory?");
    fail();
  }
  int number = 0;
  int c = getc_unlocked(f);
  while (c != EOF) {
    ++number;
    bool cut = false, line_end = false;
    c = read_name_field(f, c, &name1, keep1, &cut, &line_end);
    int u = find_field(network1, name1, cut);
    int v = -1;
    if (u >= 0 && !line_end) {
      c = read_name_field(f, c, &name2, keep2, &cut, &line_end);
      v = find_field(network2, name2, cut);
    }
    if (u < 0 || v < 0) {
      tv_error("Unknown vertex name in matrix file (line = %d): %s", number, path);
      fail();
    }
    while (c != EOF && c != '\n' && csv_separator(static_cast<char>(c))) c = getc_unlocked(f);
    value_field.clear();
    while (c != EOF && c != '\r' && c != '\n' && !csv_separator(static_cast<char>(c))) {
      if (value_field.size() < keep_value) value_field.push_back(static_cast<char>(c));
      c = getc_unlocked(f);
    }
    float value = 0.0f;
    const char* start = value_field.c_str();
    char* after = const_cast<char*>(start);
    if (!value_field.empty() && !is_space_char(static_cast<unsigned char>(value_field[0])))
      value = strtof(start, &after);
    if (after == start || !std::isfinite(value)) {
      tv_error("Error in matrix file (line = %d): %s", number, path);
      fail();
    }
    if (value < 0) {
      tv_error("Disallowed negative number in matrix file (line = %d): %s", number, path);
      fail();
    }
    matrix[static_cast<long long>(u) * n2 + v] = value;
    while (c != EOF && c != '\n') c = getc_unlocked(f);  // the rest of the line is ignored
    if (c == '\n') c = getc_unlocked(f);
  }
  if (ferror(in.get())) {
    tv_error("Error reading matrix file: %s", path);
    fail();
  }
  for (long long k = 0; k < total; ++k) {
    if (matrix[k] < 0) {
      tv_error("Need %lld = %d*%d elements in matrix file: %s", total, n1, n2, path);
      fail();
    }
  }
  return matrix.release();
}
