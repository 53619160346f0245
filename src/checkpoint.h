// The whole state of a run at a generation boundary, written so that a run
// killed later can go on from it and end with the very same files.
#ifndef TAVRO_CHECKPOINT_H
#define TAVRO_CHECKPOINT_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavrouimain.h"

struct polish_state;
struct multi_state;

struct checkpoint_state {
  // What must be the same for the run to go on: parameters as text, in a
  // fixed order, and the checksums of the input files ("crc32 size").
  std::vector<std::pair<std::string, std::string>> parameters;
  std::vector<std::pair<std::string, std::string>> inputs;
  unsigned int seed = 0;
  double interval = 0;          // seconds between checkpoints (a resumed run keeps it)
  int generation = 0;           // the last generation completed
  unsigned int rand_state = 0;  // the driver thread's generator
  long long stats_size = -1;    // bytes of the running statistics file; -1: none
  int degree = 0;               // entries of each permutation
  std::vector<int> permutations;  // every member's, in member order
  // The rest of a run's state as named texts (a search's ladder and
  // generators); written as read, in their order.
  std::vector<std::pair<std::string, std::string>> values;
};

// "crc32 size" of the file's bytes as stored, or "none" for no path. A file
// that cannot be read ends the run as its reader would.
std::string checkpoint_file_checksum(const char* path, const char* what);

// Replaces `path` as a whole (unnamed file linked into place).
void checkpoint_write(const std::string& path, const checkpoint_state& state);

// Reads the checkpoint at `path` and refuses it, through the error channel,
// when it is not one, comes from another version, is truncated or damaged,
// or when its parameters or inputs differ from `expected`'s.
checkpoint_state checkpoint_read(const std::string& path, const checkpoint_state& expected);

// The checkpoint a run resumes from, read before any network (its degree is
// checked later): refused as checkpoint_read does, and when `seed` (the
// seed the run was given, nullptr for none) differs from the saved one. A
// `*checkpoint_seconds` of 0 or less becomes the saved interval, so a
// resumed run goes on saving as often as the first did.
checkpoint_state checkpoint_resume(const std::string& path, checkpoint_state expected,
                                   const unsigned int* seed, double* checkpoint_seconds);

// ------------------------------------------- a search's state as named texts

// Exact text of a double ("%a").
std::string hex_double(double x);
// Comma-separated values, doubles exactly.
template <class T>
std::string list_text(const std::vector<T>& values) {
  std::string out;
  for (const T& v : values) {
    if (!out.empty()) out += ',';
    if constexpr (std::is_floating_point<T>::value) out += hex_double(v);
    else out += std::to_string(v);
  }
  return out;
}
// A generator's four words in hexadecimal, comma-separated.
std::string words_text(const uint64_t words[4]);

// The values of a checkpoint read back; anything missing or malformed is
// refused as damage (its checksum held, so it was written so).
class value_reader {
 public:
  // `search` names the state in messages ("polish").
  value_reader(const checkpoint_state& s, const std::string& path, const char* search = "polish")
      : s_(s), path_(path), search_(search) {}
  std::vector<std::string> fields(const std::string& name) const {
    for (const auto& v : s_.values)
      if (v.first == name) {
        std::vector<std::string> out;
        std::stringstream in(v.second);
        std::string field;
        while (std::getline(in, field, ',')) out.push_back(field);
        return out;
      }
    damaged(name);
  }
  std::vector<std::string> fields(const std::string& name, size_t count) const {
    std::vector<std::string> out = fields(name);
    if (out.size() != count) damaged(name);
    return out;
  }
  long long integer(const std::string& text, const std::string& name) const {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || *end) damaged(name);
    return v;
  }
  double real(const std::string& text, const std::string& name) const {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end) damaged(name);
    return v;
  }
  uint64_t word(const std::string& text, const std::string& name) const {
    char* end = nullptr;
    errno = 0;
    uint64_t v = std::strtoull(text.c_str(), &end, 16);
    if (errno || end == text.c_str() || *end) damaged(name);
    return v;
  }
  long long integer(const std::string& name) const { return integer(fields(name, 1)[0], name); }
  double real(const std::string& name) const { return real(fields(name, 1)[0], name); }
  void pair(const std::string& name, long long* a, long long* b) const {
    std::vector<std::string> f = fields(name, 2);
    *a = integer(f[0], name);
    *b = integer(f[1], name);
  }
  void words(const std::vector<std::string>& f, size_t at, uint64_t out[4],
             const std::string& name) const {
    for (int k = 0; k < 4; k++) out[k] = word(f[at + k], name);
  }
  template <class T>
  std::vector<T> list(const std::string& name, size_t count) const {
    std::vector<std::string> f = fields(name, count);
    std::vector<T> out;
    for (const std::string& x : f) {
      if constexpr (std::is_floating_point<T>::value) out.push_back(real(x, name));
      else out.push_back(static_cast<T>(integer(x, name)));
    }
    return out;
  }
  [[noreturn]] void damaged(const std::string& name) const {
    tv_error("Checkpoint %s is damaged (the %s state %s is missing or malformed)",
             path_.c_str(), search_, name.c_str());
    tv_quit(1);
  }

 private:
  const checkpoint_state& s_;
  const std::string& path_;
  const char* search_;
};

// A polish's state as the checkpoint's values and permutations (of `n2`
// entries each), and back for `replicas` replicas; `search` names it in
// messages about a damaged file.
void polish_state_to_checkpoint(const polish_state& p, int n2, checkpoint_state* s);
polish_state polish_state_from_checkpoint(const checkpoint_state& s, const std::string& path,
                                          int replicas, const char* search = "polish");

// The same for multi-align's search on `slots` slots, of `networks`
// networks; a search handed to the pairwise polish keeps the polish's form.
void multi_state_to_checkpoint(const multi_state& m, int slots, checkpoint_state* s);
multi_state multi_state_from_checkpoint(const checkpoint_state& s, const std::string& path,
                                        int replicas, int networks, bool pairwise);

#endif
