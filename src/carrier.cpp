// The run context and the node-similarity readers.
#include "carrier.h"

#include <sys/types.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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
struct line_freer {
  void operator()(char* p) const { free(p); }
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

// Lines are read whole, whatever their length.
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
  char* raw = nullptr;
  size_t capacity = 0;
  std::unique_ptr<char, line_freer> line_owner;
  int number = 0;
  for (;;) {
    errno = 0;
    const ssize_t length = getline(&raw, &capacity, in.get());
    line_owner.release();
    line_owner.reset(raw);
    if (length < 0) break;
    ++number;
    char* p = raw;
    char* const end = raw + length;
    // The two names end only at a separator, so a name followed directly by
    // the line end keeps it and matches nothing.
    while (p < end && csv_separator(*p)) ++p;
    char* name1 = p;
    while (p < end && !csv_separator(*p)) ++p;
    char* name1_end = p;
    while (p < end && csv_separator(*p)) ++p;
    char* name2 = p;
    while (p < end && !csv_separator(*p)) ++p;
    char* name2_end = p;
    while (p < end && csv_separator(*p)) ++p;
    char* field = p;
    while (p < end && !csv_separator(*p) && *p != '\r' && *p != '\n') ++p;
    char* field_end = p;

    int u = -1, v = -1;
    if (name1 < name1_end && name2 < name2_end) {
      *name1_end = '\0';
      *name2_end = '\0';
      u = graph_find_vertex_number(network1, name1);
      v = graph_find_vertex_number(network2, name2);
    }
    if (u < 0 || v < 0) {
      tv_error("Unknown vertex name in matrix file (line = %d): %s", number, path);
      fail();
    }
    float value = 0.0f;
    char* after = field;
    if (field < field_end && !is_space_char(static_cast<unsigned char>(*field))) {
      *field_end = '\0';
      value = strtof(field, &after);
    }
    if (after == field || !std::isfinite(value)) {
      tv_error("Error in matrix file (line = %d): %s", number, path);
      fail();
    }
    if (value < 0) {
      tv_error("Disallowed negative number in matrix file (line = %d): %s", number, path);
      fail();
    }
    matrix[static_cast<long long>(u) * n2 + v] = value;
  }
  if (ferror(in.get())) {
    tv_error("Error reading matrix file: %s", path);
    fail();
  }
  if (!feof(in.get())) {
    tv_error("Error allocating matrix. Not enough memory?");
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
