// The whole state of a run at a generation boundary, written so that a run
// killed later can go on from it and end with the very same files.
#ifndef TAVRO_CHECKPOINT_H
#define TAVRO_CHECKPOINT_H

#include <string>
#include <utility>
#include <vector>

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

#endif
