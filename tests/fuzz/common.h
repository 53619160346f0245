// Helpers shared by the fuzz targets: a scratch folder, fixed small networks,
// and the checks that turn a wrong-but-quiet result into a finding.
#ifndef TAVRO_FUZZ_COMMON_H
#define TAVRO_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct graph;
struct permutation;

namespace fuzz {

// Sends standard output to /dev/null (the readers print progress lines) and
// makes the scratch folder. Call from LLVMFuzzerInitialize.
void init();

// A private folder for this process, removed at exit.
const std::string& scratch();

// Writes `size` bytes to `path` (replacing it).
void write_file(const std::string& path, const uint8_t* data, size_t size);
void write_file(const std::string& path, const std::string& text);

// The compressed builds of a target (TAVRO_FUZZ_GZ defined before this
// header) read their input from a ".gz" file.
#ifdef TAVRO_FUZZ_GZ
constexpr bool kCompressedInput = true;
#else
constexpr bool kCompressedInput = false;
#endif

// The file a target's reader opens, and the bytes the reader must see.
struct input_file {
  std::string path;
  std::string plain;
  bool damaged = false;  // a broken stream: reading it must end in a message
};

// Plain: writes the input to `path` as it is. Compressed: the first byte
// chooses; even gzips the rest into `path` + ".gz", odd writes the rest as it
// is under that name (damaged streams, plain bytes, several members), and
// inflating its members says what the reader must see.
input_file write_input(const std::string& path, const uint8_t* data, size_t size, bool compressed);

// Runs `body`. An abandon through the error channel is the expected way out
// for bad input: it returns true and clears the run-state flags. An abandon
// that leaves no message for the user is itself a finding (abort). The
// message is stored in *message when given.
bool abandoned(const std::function<void()>& body, std::string* message = nullptr);

// A finished network read from `text` with graph_read (name decides format).
graph* read_fixed_graph(const std::string& name, const std::string& text);

// Aborts with `what` when a finished network breaks its invariants: array
// sizes, numbering, sort orders, lookups, edge ends in range and distinct.
void check_graph(const graph* g, bool names_unique);

// Aborts unless p holds each of 0..degree-1 exactly once.
void check_permutation(const permutation* p, int degree);

[[noreturn]] void finding(const std::string& what);

}  // namespace fuzz

#endif
