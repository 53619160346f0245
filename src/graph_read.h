// The parts every network reader shares: whole lines with the file's first
// lines given back, the name index and the builder that merges repeated pairs,
// and the messages of a failed reading. Used by graph.cpp and
// graph_formats.cpp only.
#ifndef TAVRO_GRAPH_READ_H
#define TAVRO_GRAPH_READ_H

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph.h"
#include "tavrouimain.h"
#include "utils.h"

namespace network_io {

[[noreturn]] inline void fail_path(const char* format, const char* path) {
  tv_error(format, path);
  tv_quit(1);
}

// Text helpers of the readers.
inline bool ends_with(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// The line without its line end.
inline std::string_view line_text(const char* data, size_t length) {
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

inline void split(std::string_view line, char separator, std::vector<std::string_view>* fields) {
  fields->clear();
  size_t start = 0;
  for (;;) {
    const size_t at = line.find(separator, start);
    fields->push_back(line.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return;
    start = at + 1;
  }
}

inline void split_white(std::string_view line, std::vector<std::string_view>* fields) {
  fields->clear();
  size_t k = 0;
  while (k < line.size()) {
    while (k < line.size() && is_space_char(static_cast<unsigned char>(line[k]))) ++k;
    if (k == line.size()) break;
    const size_t start = k;
    while (k < line.size() && !is_space_char(static_cast<unsigned char>(line[k]))) ++k;
    fields->push_back(line.substr(start, k - start));
  }
}

// The read error of `path` with, on the command line, `detail` in brackets
// (the line and what is wrong with it); the window shows the message alone.
[[noreturn]] inline void fail_read(const char* path, const std::string& detail,
                                   const char* format = "Error reading network file: %s") {
  tv_error(format, path);
  tv_quit_exception e = tv_quit_exception_for(1);
  e.console_detail = detail;
  throw e;
}

inline const char* const kVertexSetMemory =
    "Error allocating vertex set by name/number. Not enough memory?";
inline const char* const kEdgeSetMemory = "Error allocating edge set. Not enough memory?";
inline const char* const kReadError = "Error reading network file: %s";
inline const char* const kFormatError = "File format error in network file: %s";

// The formats some network tools write that are not read here, by the start
// of their first line; read as an edge list they would give a network of
// markup tokens.
inline const char* foreign_format(const char* line, size_t length) {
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

[[noreturn]] inline void refuse_format(const char* kind, const char* path) {
  tv_error("Unsupported network file format (%s): %s. TAVRO++ reads edge lists (two node names "
           "a line), SIF (.sif), LEDA graph files (.gw), BioGRID TAB, PSI-MITAB and STRING links "
           "files, each also gzipped (.gz)",
           kind, path);
  tv_quit(1);
}

inline bool blank_or_comment(const char* line, size_t length) {
  size_t i = 0;
  while (i < length && is_space_char(static_cast<unsigned char>(line[i]))) ++i;
  return i == length || line[i] == '#';
}

// Whole lines of any length, read with getline into one reused buffer.
class line_reader {
 public:
  // `check_format`: the first line holding data (not blank, not a comment)
  // is looked at for a format that is not read, which is refused. `head`:
  // the first lines of the stream, already read from it (to tell its
  // format), given back first.
  // `read_error`: the message of a read error, with the path.
  line_reader(FILE* stream, const char* path, bool check_format,
              std::vector<std::string> head = {}, const char* read_error = kReadError)
      : stream_(stream),
        path_(path),
        read_error_(read_error),
        check_format_(check_format),
        head_(std::move(head)) {}
  ~line_reader() { free(buffer_); }
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // Next line, line feed included; false at the end of the stream. A read
  // error, a failed allocation or, when `text`, a NUL byte ends the run.
  bool next(bool text = true) {
    errno = 0;
    ssize_t n = next_head();
    if (n < 0) n = getline(&buffer_, &capacity_, stream_);
    if (n < 0) {
      if (ferror(stream_)) fail_path(read_error_, path_);
      if (!feof(stream_) || errno == ENOMEM) tv_fail("Error allocating line buffer. Not enough memory?");
      length_ = 0;
      return false;
    }
    length_ = static_cast<size_t>(n);
    ++number_;
    if (text && memchr(buffer_, '\0', length_))
      fail_read(path_, "line " + std::to_string(number_) + " holds a zero byte: the file is not text",
                read_error_);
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
  // The next line of the head in the buffer, or -1 when none is left.
  ssize_t next_head() {
    if (head_next_ >= head_.size()) return -1;
    const std::string& line = head_[head_next_++];
    if (capacity_ < line.size() + 1) {
      char* grown = static_cast<char*>(realloc(buffer_, line.size() + 1));
      if (!grown) tv_fail("Error allocating line buffer. Not enough memory?");
      buffer_ = grown;
      capacity_ = line.size() + 1;
    }
    memcpy(buffer_, line.data(), line.size());
    buffer_[line.size()] = '\0';
    const ssize_t length = static_cast<ssize_t>(line.size());
    if (head_next_ == head_.size()) std::vector<std::string>().swap(head_);
    return length;
  }

  FILE* stream_;
  const char* path_;
  const char* read_error_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  int number_ = 0;
  bool check_format_;
  std::vector<std::string> head_;
  size_t head_next_ = 0;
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
inline void finish_named_network(graph* g, network_builder& builder) {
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

}  // namespace network_io

#endif
