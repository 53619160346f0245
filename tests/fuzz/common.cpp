/*
 * Supports fuzz targets by turning raw input into a file on disk and by aborting as soon as a
 * result breaks a rule. A target writes its input under the scratch folder, runs the reader inside
 * the abandon wrapper, then passes the resulting graph or permutation to the checks. Where the
 * input is compressed, the bytes the reader should see are worked out here with zlib, apart from
 * the reader. Failed checks all end in one function that prints to standard error and aborts. The
 * scratch path is the state kept between calls, set on first use.
 */
#include "common.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "graph.h"
#include "permutation.h"
#include "tavrouimain.h"

namespace fuzz {

namespace {
// Empty until the first scratch() call succeeds; that emptiness is what triggers the folder's
// creation.
std::string scratch_path;

// Runs as an exit handler, where an escaping exception would terminate the process, hence the
// error_code overload. abort() skips exit handlers, so a finding leaves the folder and its files
// behind.
void remove_scratch() {
  std::error_code ignored;
  if (!scratch_path.empty()) std::filesystem::remove_all(scratch_path, ignored);
}
}  // namespace

void finding(const std::string& what) {
  fprintf(stderr, "FUZZ FINDING: %s\n", what.c_str());
  fflush(stderr);
  abort();
}

// Only standard output is redirected, so findings still show on standard error.
void init() {
  if (!freopen("/dev/null", "w", stdout)) finding("cannot silence standard output");
  scratch();
}

const std::string& scratch() {
  if (scratch_path.empty()) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavro-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) finding("cannot make the scratch folder");
    scratch_path = buffer.data();
    atexit(remove_scratch);
  }
  return scratch_path;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) finding("cannot write " + path);
  // A size of zero skips fwrite, so null data is never passed on and the file is simply left
  // empty.
  if (size && fwrite(data, 1, size, f) != size) finding("short write to " + path);
  fclose(f);
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

namespace {
std::string gzip(const uint8_t* data, size_t size) {
  z_stream z{};
  // 15 + 16 asks zlib for the largest window with a gzip header and trailer instead of the zlib
  // ones.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    finding("deflateInit2 failed");
  std::string out(deflateBound(&z, size) + 64, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  // The buffer is sized from deflateBound, so one Z_FINISH call must complete the stream.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) finding("deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The length test comes first, so an offset at or near the end of the file gives false instead of
// reading past it.
bool gzip_magic_at(const std::string& file, size_t at) {
  return file.size() >= at + 2 && static_cast<uint8_t>(file[at]) == 0x1f &&
         static_cast<uint8_t>(file[at + 1]) == 0x8b;
}

// What the reader must see in `file`, decided from the deflate streams
// themselves: each gzip member must inflate to its end with its trailer
// (CRC and length) matching, or the file is damaged. A file that does not
// start with the gzip magic reads as it is; after a member, bytes that do not
// start another one are ignored, as gzip ignores trailing zeros and garbage.
// gzread's verdict will not do: it can end a member cut on a boundary of its
// output buffer as cleanly as a whole one.
void zlib_reading(const std::string& file, input_file* in) {
  if (!gzip_magic_at(file, 0)) {
    in->plain = file;
    return;
  }
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) finding("inflateInit2 failed");
  std::vector<char> out(1 << 16);
  size_t at = 0;
  while (!in->damaged && gzip_magic_at(file, at)) {
    inflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at));
    z.avail_in = static_cast<uInt>(file.size() - at);
    int code;
    // Z_OK means there may be more to come, so each round empties the 65536-byte buffer. A member
    // of 100000 bytes gives 65536, then 34464 with Z_STREAM_END. Output produced before an error
    // stays in plain.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      code = inflate(&z, Z_NO_FLUSH);
      in->plain.append(out.data(), out.size() - z.avail_out);
    } while (code == Z_OK);  // all input is there: Z_BUF_ERROR means cut short
    in->damaged = code != Z_STREAM_END;
    // Unused input marks where the next member could start: in a 50-byte file, a 30-byte member
    // leaves avail_in at 20, so at becomes 30.
    at = file.size() - z.avail_in;
  }
  inflateEnd(&z);
}
}  // namespace

input_file write_input(const std::string& path, const uint8_t* data, size_t size, bool compressed) {
  input_file in;
  if (!compressed) {
    in.path = path;
    in.plain.assign(reinterpret_cast<const char*>(data), size);
    write_file(in.path, data, size);
    return in;
  }
  in.path = path + ".gz";
  // Empty input takes this branch before data[0] is read and becomes a gzip of nothing. Bytes 02
  // 61 62 become a valid gzip of "ab"; 03 61 62 put "ab" itself under the .gz name, which has no
  // magic and so reads as "ab".
  if (size == 0 || data[0] % 2 == 0) {
    const uint8_t* rest = size ? data + 1 : data;
    const size_t rest_size = size ? size - 1 : 0;
    write_file(in.path, gzip(rest, rest_size));
    in.plain.assign(reinterpret_cast<const char*>(rest), rest_size);
  } else {
    write_file(in.path, data + 1, size - 1);
    zlib_reading(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), &in);
  }
  return in;
}

bool abandoned(const std::function<void()>& body, std::string* message) {
  // Cleared first so that flags left by an earlier run cannot be blamed on this one.
  tavroerrorp = tavrodonep = 0;
  try {
    body();
  } catch (const tv_quit_exception& e) {
    // Must be worked out before the flags are cleared below, since tv_errstr counts only while
    // tavroerrorp is set.
    bool has_message = !e.console_message.empty() || (tavroerrorp && tv_errstr[0]);
    if (message) *message = !e.console_message.empty() ? e.console_message : std::string(tv_errstr);
    tavroerrorp = tavrodonep = 0;
    if (!has_message) finding("the run was abandoned without a message");
    return true;
  }
  // A normal return with either flag still set means the body reported trouble without throwing.
  if (tavroerrorp || tavrodonep) finding("an error was recorded but the call returned");
  return false;
}

// The text must be valid with unique names, since a refusal or failed check aborts. The graph is
// not deleted here; the caller holds it.
graph* read_fixed_graph(const std::string& name, const std::string& text) {
  std::string path = scratch() + "/" + name;
  write_file(path, text);
  graph* g = nullptr;
  if (abandoned([&] { g = graph_read(path.c_str()); })) finding("fixed network refused: " + name);
  check_graph(g, true);
  return g;
}

void check_graph(const graph* g, bool names_unique) {
  if (!g) finding("graph_read returned null");
  const int n = g->n_vertices;
  if (n < 0 || g->n_edges < 0) finding("negative counts");
  // Sizes are settled before the loops below index these arrays by n.
  if (g->vertex_by_number.size() != static_cast<size_t>(n) ||
      g->vertex_by_name.size() != static_cast<size_t>(n))
    finding("vertex arrays do not hold n_vertices entries");
  if (g->edges.size() != static_cast<size_t>(g->n_edges))
    finding("edge array does not hold n_edges entries");
  std::set<const vertex*> by_number;
  for (int i = 0; i < n; ++i) {
    const vertex* v = g->vertex_by_number[i];
    if (!v) finding("null vertex");
    if (v->number != i) finding("vertex_by_number[i]->number != i");
    by_number.insert(v);
  }
  for (int i = 0; i < n; ++i) {
    const vertex* v = g->vertex_by_name[i];
    // The set holds no null pointer, so this also catches a null entry in vertex_by_name.
    if (!by_number.count(v)) finding("vertex_by_name holds a vertex missing from vertex_by_number");
    // Finished order: descending names.
    if (i + 1 < n && vertex_cmp(v, g->vertex_by_name[i + 1]) < 0)
      finding("vertex_by_name out of order");
  }
  for (int i = 0; i < n; ++i) {
    const vertex* v = g->vertex_by_number[i];
    int found = graph_find_vertex_number(g, v->name.c_str());
    if (found < 0 || found >= n) finding("graph_find_vertex_number misses a name");
    if (g->vertex_by_number[found]->name != v->name) finding("lookup returns another name");
    // With repeated names the lookup may return any vertex bearing the name, so the exact number
    // is required only when names are unique.
    if (names_unique && found != i) finding("lookup returns another vertex");
  }
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < g->n_edges; ++i) {
    const edge* e = g->edges[i];
    if (!e) finding("null edge");
    if (e->vertex1 < 0 || e->vertex1 >= n || e->vertex2 < 0 || e->vertex2 >= n)
      finding("edge end outside 0..n_vertices-1");
    if (e->vertex1 == e->vertex2) finding("self-loop kept");
    // Ordering the ends makes direction irrelevant: edges (1, 4) and (4, 1) both become {1, 4},
    // and the second is reported.
    int lo = std::min(e->vertex1, e->vertex2), hi = std::max(e->vertex1, e->vertex2);
    if (!seen.insert({lo, hi}).second) finding("duplicate edge kept");
    // Finished order: descending (vertex1, vertex2).
    if (i + 1 < g->n_edges && edge_cmp(e, g->edges[i + 1]) < 0) finding("edges out of order");
  }
}

void check_permutation(const permutation* p, int degree) {
  if (!p) finding("null permutation");
  if (p->degree != degree || p->values.size() != static_cast<size_t>(degree))
    finding("permutation of the wrong degree");
  // With exactly degree values, all in range and none repeated, every slot must be hit, so no
  // final scan is needed. For degree 3, the values 2, 0, 2 fail at the second 2.
  std::vector<char> hit(degree, 0);
  for (int v : p->values) {
    if (v < 0 || v >= degree) finding("permutation value out of range");
    if (hit[v]++) finding("permutation value repeated");
  }
}

}  // namespace fuzz
