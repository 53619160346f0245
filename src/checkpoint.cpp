/*
 * Saves the state of a running search to one file and brings it back, refusing a file that does
 * not belong to the present run. On the way out, the two *_to_checkpoint converters flatten a
 * polish or multi-align state into named text values and one long array of permutations, and
 * checkpoint_write adds the header, the binary body and a checksum trailer. On the way back,
 * checkpoint_read tests the file against the expected parameters and inputs, and the
 * *_from_checkpoint functions rebuild the state from the names and positions the writers used.
 * Writer and reader therefore have to change together: a new field, a new order or a new count on
 * one side needs its twin on the other. Problems end the run with a message and do not come back
 * to the caller as an error value.
 */
#include "checkpoint.h"

#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "atomic_file.h"
#include "graph.h"
#include "multi_align.h"
#include "polish.h"
#include "tavrouimain.h"
#include "utils.h"

#ifndef TAVRO_PROJECT_VERSION
// Stands in when the build passes no version. Such a build then accepts checkpoints whose version
// line also says "unknown" and refuses those of numbered builds.
#define TAVRO_PROJECT_VERSION "unknown"
#endif

namespace {

// The space matters: checkpoint_read gets this first line split into key and value and joins them
// with one space before comparing.
constexpr const char* kMagic = "TAVRO++ checkpoint";
// Has to go up when the layout of the file changes, since checkpoint_read compares it before it
// interprets the rest.
constexpr int kFormat = 1;

unsigned long crc_of(const std::string& bytes, unsigned long crc = 0) {
  return crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()),
               static_cast<uInt>(bytes.size()));
}

// Ends the run, so the checks in checkpoint_read need no return or else after a call: the lines
// below one may rely on the condition having held.
[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  tv_error("Checkpoint %s %s", path.c_str(), why.c_str());
  tv_quit(1);
}

// Everything before the trailer, as text lines and then the binary body.
std::string serialise(const checkpoint_state& s) {
  std::string out;
  char line[256];
  out += kMagic;
  out += "\n";
  snprintf(line, sizeof line, "format %d\nversion %s\n", kFormat, TAVRO_PROJECT_VERSION);
  out += line;
  for (const auto& p : s.parameters) out += "parameter " + p.first + " " + p.second + "\n";
  for (const auto& p : s.inputs) out += "input " + p.first + " " + p.second + "\n";
  // %a writes the double in hexadecimal, so strtod reads back the same value; a decimal text of
  // few digits would round it.
  snprintf(line, sizeof line, "interval %a\n", s.interval);
  out += line;
  // members counts permutations, not replicas: 20 entries of degree 5 give 4. With degree 0 it is
  // written as 0, which avoids a division by zero.
  snprintf(line, sizeof line,
           "seed %u\ngeneration %d\nrand_state %u\nstats_size %lld\ndegree %d\nmembers %zu\n",
           s.seed, s.generation, s.rand_state, s.stats_size, s.degree,
           s.degree > 0 ? s.permutations.size() / static_cast<size_t>(s.degree) : 0);
  out += line;
  for (const auto& v : s.values) out += "value " + v.first + " " + v.second + "\n";
  // Closes the text part. The bytes that follow may contain line ends by chance, so the reader
  // must stop taking lines here.
  out += "data\n";
  // The entries as 32-bit little-endian integers.
  const size_t start = out.size();
  // With no permutations, start equals out.size(); out[start] is then the string's closing zero,
  // so taking its address below is still valid.
  out.resize(start + 4 * s.permutations.size());
  unsigned char* p = reinterpret_cast<unsigned char*>(&out[start]);
  for (int v : s.permutations) {
    const unsigned int u = static_cast<unsigned int>(v);
    // Shifts rather than a memory copy keep the file the same on machines of either byte order:
    // 300 becomes the bytes 2c 01 00 00.
    p[0] = u & 0xff;
    p[1] = (u >> 8) & 0xff;
    p[2] = (u >> 16) & 0xff;
    p[3] = u >> 24;
    p += 4;
  }
  return out;
}

// Reads "key value" lines one at a time from the front of `text`.
struct line_cursor {
  // A reference, not a copy: the text must outlive the cursor and stay unchanged while it is in
  // use.
  const std::string& text;
  size_t at = 0;
  bool next(std::string* key, std::string* value) {
    const size_t end = text.find('\n', at);
    // A last piece without a line end is not handed out, and key and value keep what the previous
    // call put there. The header check in checkpoint_read counts on that.
    if (end == std::string::npos) return false;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // Only the first space splits, so a value may hold spaces itself. A line without one, such as
    // "data", becomes the key with an empty value.
    const size_t space = line.find(' ');
    *key = line.substr(0, space);
    *value = space == std::string::npos ? std::string() : line.substr(space + 1);
    return true;
  }
};

std::string differs(const char* what, const std::string& name, const std::string& saved,
                    const std::string& here) {
  return "does not match this run: " + std::string(what) + " " + name + " is " + saved +
         " in the checkpoint and " + here + " here";
}

}  // namespace

// Identifies an input file by its content, as CRC and size in one string, so a file that was moved
// or renamed still matches. A null path gives "none", which lets a run without the file be told
// from one with it.
std::string checkpoint_file_checksum(const char* path, const char* what) {
  if (!path) return "none";
  file_ptr in(fopen(path, "rb"));
  if (!in) {
    tv_error("Couldn't open %s: %s", what, path);
    tv_quit(1);
  }
  // zlib's starting value for a running checksum; an empty file ends up as "00000000 0".
  unsigned long crc = crc32(0, nullptr, 0);
  unsigned long long size = 0;
  unsigned char buffer[1 << 16];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in.get())) > 0) {
    crc = crc32(crc, buffer, static_cast<uInt>(got));
    size += got;
  }
  // fread returns 0 at the end of the file and on an error alike; without this test a half-read
  // file would get a checksum of its own.
  if (ferror(in.get())) {
    tv_error("Error reading %s: %s", what, path);
    tv_quit(1);
  }
  char text[64];
  snprintf(text, sizeof text, "%08lx %llu", crc, size);
  return text;
}

// The checksum covers the header and the binary body, up to but not including the trailer. The
// trailer is 13 bytes long ("end ", eight digits, a line end), and checkpoint_read insists on that
// length.
void checkpoint_write(const std::string& path, const checkpoint_state& state) {
  const std::string body = serialise(state);
  char trailer[32];
  snprintf(trailer, sizeof trailer, "end %08lx\n", crc_of(body));
  atomic_file_write(path, body + trailer, "checkpoint: ", "\n");
}

// Reads the whole file into memory, then checks it in order: kind of file, version, trailer and
// checksum, header against `expected`, length and range of the data. Of `expected`, the
// parameters, the inputs and the degree are compared, the degree only when it is not negative.
// Seed, counters, values and permutations are taken from the file.
checkpoint_state checkpoint_read(const std::string& path, const checkpoint_state& expected) {
  std::string text;
  {
    file_ptr in(fopen(path.c_str(), "rb"));
    if (!in) {
      tv_error("Couldn't open checkpoint file: %s", path.c_str());
      tv_quit(1);
    }
    char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, got);
    if (ferror(in.get())) {
      tv_error("Error reading checkpoint file: %s", path.c_str());
      tv_quit(1);
    }
  }
  line_cursor lines{text};
  std::string key, value;
  if (!lines.next(&key, &value) || key + " " + value != kMagic)
    refuse(path, "is not a checkpoint file");
  // The version comes before everything else that could fail, so a file of
  // another version is named as such and not as damaged.
  std::string format, version;
  // The calls to next run from left to right and stop at the first failure, so the second line
  // must be the format and the third the version.
  if (!lines.next(&key, &format) || key != "format" || !lines.next(&key, &version) ||
      key != "version")
    refuse(path, "is truncated (no version)");
  // Both are compared as text for equality; an older version is refused just like a newer one.
  if (format != std::to_string(kFormat) || version != TAVRO_PROJECT_VERSION)
    refuse(path, "comes from another version (TAVRO++ " + version + ", checkpoint format " +
                     format + "); this is TAVRO++ " + TAVRO_PROJECT_VERSION +
                     ", checkpoint format " + std::to_string(kFormat));

  // The trailer: "end CRC" after the body. Anything cut short loses it.
  const size_t end = text.rfind("end ");
  // The search goes from the back because the binary body may contain the bytes "end " by chance.
  // The trailer holds hexadecimal digits after its own "end ", so the last match in a complete
  // file is the trailer, with exactly 13 bytes left.
  bool whole = end != std::string::npos && text.size() - end == 13 && text.back() == '\n';
  if (whole) {
    char crc_text[16];
    // Must be formatted as in checkpoint_write, eight lower-case digits with leading zeros, since
    // the two are compared as text.
    snprintf(crc_text, sizeof crc_text, "%08lx", crc_of(text.substr(0, end)));
    if (text.compare(end + 4, 8, crc_text) != 0) refuse(path, "is damaged (checksum mismatch)");
  } else {
    refuse(path, "is truncated");
  }

  checkpoint_state s;
  size_t n_parameters = 0, n_inputs = 0;
  // Stays -1 when the header has no members line, which the check after the loop turns into a
  // refusal.
  long long members = -1;
  // When this stops at "data", lines.at is the first byte of the binary body. When the lines run
  // out first, key still holds some other word. Keys not handled below are passed over.
  while (lines.next(&key, &value) && key != "data") {
    // Splits the value once more for the lines that carry a name: "input NAME CRC SIZE" gives NAME
    // and "CRC SIZE". Lines with a single number use value itself.
    const size_t space = value.find(' ');
    const std::string name = value.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : value.substr(space + 1);
    if (key == "parameter") {
      // Parameters are matched by position as well as by name, so the caller must list them in the
      // same order when saving and when resuming.
      if (n_parameters >= expected.parameters.size() ||
          expected.parameters[n_parameters].first != name)
        refuse(path, "does not match this run: unexpected parameter " + name);
      if (expected.parameters[n_parameters].second != rest)
        refuse(path, differs("parameter", name, rest, expected.parameters[n_parameters].second));
      ++n_parameters;
    } else if (key == "input") {
      if (n_inputs >= expected.inputs.size() || expected.inputs[n_inputs].first != name)
        refuse(path, "does not match this run: unexpected input " + name);
      if (expected.inputs[n_inputs].second != rest)
        refuse(path, "does not match this run: the " + name +
                         " file is not the one the checkpoint was made with (checksum and size " +
                         rest + " in the checkpoint, " + expected.inputs[n_inputs].second +
                         " here)");
      ++n_inputs;
    } else if (key == "interval") {
      s.interval = std::strtod(value.c_str(), nullptr);
    } else if (key == "seed") {
      s.seed = static_cast<unsigned int>(std::stoul(value));
    } else if (key == "generation") {
      s.generation = std::stoi(value);
    } else if (key == "rand_state") {
      s.rand_state = static_cast<unsigned int>(std::stoul(value));
    } else if (key == "stats_size") {
      s.stats_size = std::stoll(value);
    } else if (key == "degree") {
      s.degree = std::stoi(value);
    } else if (key == "members") {
      members = std::stoll(value);
    } else if (key == "value") {
      s.values.emplace_back(name, rest);
    }
  }
  // Names the first parameter the file lacks; this has to precede the general check below, which
  // would report the same case as damage.
  if (key == "data" && n_parameters < expected.parameters.size())
    refuse(path, "does not match this run: parameter " + expected.parameters[n_parameters].first +
                     " is not in the checkpoint");
  if (key != "data" || n_parameters != expected.parameters.size() ||
      n_inputs != expected.inputs.size() || members < 0 || s.degree < 0)
    refuse(path, "is damaged (incomplete header)");
  // Comes before the length check so that another Network 2 is reported as a mismatch of the run.
  if (expected.degree >= 0 && s.degree != expected.degree)
    refuse(path, "does not match this run: Network 2 has " + std::to_string(expected.degree) +
                     " nodes here and " + std::to_string(s.degree) + " in the checkpoint");
  const size_t entries = static_cast<size_t>(members) * static_cast<size_t>(s.degree);
  // The body must fill the space between the data line and the trailer exactly: 4 members of
  // degree 5 are 20 entries, or 80 bytes.
  if (end - lines.at != 4 * entries) refuse(path, "is damaged (wrong data length)");
  s.permutations.resize(entries);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data() + lines.at);
  for (size_t k = 0; k < entries; ++k, p += 4) {
    // The top byte is made unsigned before the shift, because a value of 128 or more moved up by
    // 24 bits does not fit a signed int.
    const unsigned int u = p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned int>(p[3]) << 24;
    s.permutations[k] = static_cast<int>(u);
    // Later code uses the entries as indices, for instance into `seen` in
    // multi_state_from_checkpoint, so each must lie in 0..degree-1. Repeats within a permutation
    // are not looked for here.
    if (s.permutations[k] < 0 || s.permutations[k] >= s.degree)
      refuse(path, "is damaged (an entry out of range)");
  }
  // Both lists have just been found equal to the file's, item by item, so the copies stand for
  // what was saved.
  s.parameters = expected.parameters;
  s.inputs = expected.inputs;
  return s;
}

// Hexadecimal notation keeps all bits of the number, so a resumed search goes on from the same
// values and not from rounded ones.
std::string hex_double(double x) {
  char text[64];
  snprintf(text, sizeof text, "%a", x);
  return text;
}

// Joins the four words with commas and so counts as four fields when a replica's line is split
// again.
std::string words_text(const uint64_t words[4]) {
  char text[96];
  snprintf(text, sizeof text, "%016" PRIx64 ",%016" PRIx64 ",%016" PRIx64 ",%016" PRIx64,
           words[0], words[1], words[2], words[3]);
  return text;
}

// Resumes with the file's own seed when `seed` is null; a given seed must equal the saved one.
// `checkpoint_seconds` goes both ways: it may override the saved interval, and it receives the one
// in force.
checkpoint_state checkpoint_resume(const std::string& path, checkpoint_state expected,
                                   const unsigned int* seed, double* checkpoint_seconds) {
  // Turns off the degree check in checkpoint_read; the callers' converters still test the number
  // of entries.
  expected.degree = -1;
  checkpoint_state saved = checkpoint_read(path, expected);
  if (seed && *seed != saved.seed)
    refuse(path, "does not match this run: the seed is " + std::to_string(saved.seed) +
                     " in the checkpoint and " + std::to_string(*seed) + " here");
  // Zero or less means no wish of one's own: with 600 saved, 0 becomes 600, while 60 stays 60 and
  // replaces the saved interval in the returned state.
  if (*checkpoint_seconds <= 0) *checkpoint_seconds = saved.interval;
  saved.interval = *checkpoint_seconds;
  return saved;
}

namespace {

// The ladder's slots, which the polish's and multi-align's states name alike:
// the replica at each temperature, the temperatures and the worsening moves.
template <class State>
void put_ladder_slots(const State& p, checkpoint_state* s) {
  s->values.emplace_back("at_slot", list_text(p.at_slot));
  s->values.emplace_back("temperature", list_text(p.temperature));
  s->values.emplace_back("tried", list_text(p.tried));
  s->values.emplace_back("taken", list_text(p.taken));
}
template <class State>
void read_ladder_slots(const value_reader& in, size_t n, State* p) {
  // n is the number of temperatures the present run expects, which is also its number of replicas.
  p->at_slot = in.list<int>("at_slot", n);
  p->temperature = in.list<double>("temperature", n);
  p->tried = in.list<long long>("tried", n);
  p->taken = in.list<long long>("taken", n);
}
// Every replica at one temperature.
template <class State>
void check_ladder_slots(const value_reader& in, const State& p) {
  const size_t n = p.at_slot.size();
  std::vector<bool> seen(n, false);
  for (int g : p.at_slot) {
    // The range tests come first, so `seen` is not indexed with a bad number. n entries in 0..n-1
    // without a repeat name each replica exactly once; with three slots, 0,2,2 fails at the second
    // 2.
    if (g < 0 || static_cast<size_t>(g) >= n || seen[g]) in.damaged("at_slot");
    seen[g] = true;
  }
}

}  // namespace

// Replaces the values, the permutations and the degree of `s`, so one checkpoint_state can be
// filled again for each save. Parameters, inputs, seed and the other header fields are left as the
// caller set them.
void polish_state_to_checkpoint(const polish_state& p, int n2, checkpoint_state* s) {
  auto put = [s](const char* name, const std::string& value) { s->values.emplace_back(name, value); };
  s->values.clear();
  put("round", std::to_string(p.round));
  put("rounds", std::to_string(p.rounds));
  put("per_round", std::to_string(p.per_round));
  put("round_moves", std::to_string(p.round_moves));
  put("elapsed", hex_double(p.elapsed));
  put("unit", hex_double(p.unit));
  put("tau_start", hex_double(p.tau_start));
  put("tau_end", hex_double(p.tau_end));
  put("span", hex_double(p.span));
  put("bar", hex_double(p.bar));
  put("round_seconds", hex_double(p.round_seconds));
  put("next_report", hex_double(p.next_report));
  put("rescale", p.rescale ? "1" : "0");
  put("greedy", p.greedy ? "1" : "0");
  put("window", std::to_string(p.window_tried) + "," + std::to_string(p.window_taken));
  put("hot", std::to_string(p.hot_tried) + "," + std::to_string(p.hot_taken));
  put("exchanges", std::to_string(p.exchanges_tried) + "," + std::to_string(p.exchanges_taken));
  put("start", hex_double(p.start_cold) + "," + hex_double(p.start_hot));
  put("exchange_rng", words_text(p.exchange_rng));
  put_ladder_slots(p, s);
  s->degree = n2;
  s->permutations.clear();
  for (size_t k = 0; k < p.replicas.size(); k++) {
    const polish_replica_state& r = p.replicas[k];
    const std::string name = "replica" + std::to_string(k);
    // Fourteen fields in fixed places: four generator words (0-3), six integers (4-9) and four
    // reals (10-13). The reader picks them by index, so an insertion shifts all that follow.
    put(name.c_str(), words_text(r.rng) + "," +
                          list_text(std::vector<long long>{r.conserved, r.induced, r.best_conserved,
                                                           r.best_induced, r.moves,
                                                           r.at_best ? 1 : 0}) +
                          "," +
                          list_text(std::vector<double>{r.node_sum, r.best_node_sum, r.fitness,
                                                        r.best_fitness}));
    // The current permutation goes first, then the best one, each expected to have n2 entries.
    // Replica k thus starts at entry 2 * k * n2.
    s->permutations.insert(s->permutations.end(), r.perm.begin(), r.perm.end());
    s->permutations.insert(s->permutations.end(), r.best_perm.begin(), r.best_perm.end());
  }
}

// The inverse of polish_state_to_checkpoint. `replicas` must be the number the state was saved
// with, because the sizes of the lists and of the permutation array are tested against it.
polish_state polish_state_from_checkpoint(const checkpoint_state& s, const std::string& path,
                                          int replicas, const char* search) {
  const value_reader in(s, path, search);
  polish_state p;
  p.round = in.integer("round");
  p.rounds = in.integer("rounds");
  p.per_round = in.integer("per_round");
  p.round_moves = in.integer("round_moves");
  p.elapsed = in.real("elapsed");
  p.unit = in.real("unit");
  p.tau_start = in.real("tau_start");
  p.tau_end = in.real("tau_end");
  p.span = in.real("span");
  p.bar = in.real("bar");
  p.round_seconds = in.real("round_seconds");
  p.next_report = in.real("next_report");
  p.rescale = in.integer("rescale") != 0;
  p.greedy = in.integer("greedy") != 0;
  in.pair("window", &p.window_tried, &p.window_taken);
  in.pair("hot", &p.hot_tried, &p.hot_taken);
  in.pair("exchanges", &p.exchanges_tried, &p.exchanges_taken);
  std::vector<double> start = in.list<double>("start", 2);
  p.start_cold = start[0];
  p.start_hot = start[1];
  in.words(in.fields("exchange_rng", 4), 0, p.exchange_rng, "exchange_rng");
  const size_t n = static_cast<size_t>(replicas);
  read_ladder_slots(in, n, &p);
  const size_t degree = static_cast<size_t>(s.degree);
  // Has to come before the loop, whose iterators are computed from k and degree without a further
  // test of the bounds.
  if (s.permutations.size() != 2 * n * degree) in.damaged("permutations");
  for (size_t k = 0; k < n; k++) {
    const std::string name = "replica" + std::to_string(k);
    std::vector<std::string> f = in.fields(name, 14);
    polish_replica_state r;
    in.words(f, 0, r.rng, name);
    r.conserved = in.integer(f[4], name);
    r.induced = in.integer(f[5], name);
    r.best_conserved = in.integer(f[6], name);
    r.best_induced = in.integer(f[7], name);
    r.moves = in.integer(f[8], name);
    r.at_best = in.integer(f[9], name) != 0;
    r.node_sum = in.real(f[10], name);
    r.best_node_sum = in.real(f[11], name);
    r.fitness = in.real(f[12], name);
    r.best_fitness = in.real(f[13], name);
    // With degree 5, replica 1 starts at entry 10: its current permutation is entries 10-14 and
    // its best one 15-19.
    auto from = s.permutations.begin() + static_cast<std::ptrdiff_t>(2 * k * degree);
    r.perm.assign(from, from + static_cast<std::ptrdiff_t>(degree));
    r.best_perm.assign(from + static_cast<std::ptrdiff_t>(degree),
                       from + static_cast<std::ptrdiff_t>(2 * degree));
    p.replicas.push_back(std::move(r));
  }
  check_ladder_slots(in, p);
  return p;
}

void multi_state_to_checkpoint(const multi_state& m, int slots, checkpoint_state* s) {
  // Returns here because the polish's layout is complete in itself; going on would clear it. The
  // reader is told by its `pairwise` argument which layout to expect, as the file holds no mark
  // for it.
  if (m.is_pairwise) {
    polish_state_to_checkpoint(m.pairwise, slots, s);
    return;
  }
  auto put = [s](const std::string& name, const std::string& value) {
    s->values.emplace_back(name, value);
  };
  s->values.clear();
  // Related numbers share one line here, unlike in the polish's layout, so their order within the
  // list is what identifies them on reading.
  put("round", list_text(std::vector<long long>{m.round, m.rounds, m.per_round, m.round_moves}));
  put("ladder", list_text(std::vector<double>{m.elapsed, m.unit, m.tau_start, m.tau_end, m.span,
                                              m.bar, m.round_seconds, m.next_report}));
  put("counts", list_text(std::vector<long long>{m.rescale, m.greedy, m.window_tried,
                                                 m.window_taken, m.hot_tried, m.hot_taken,
                                                 m.exchanges_tried, m.exchanges_taken}));
  put("exchange_rng", words_text(m.exchange_rng));
  put_ladder_slots(m, s);
  s->degree = slots;
  s->permutations.clear();
  for (size_t k = 0; k < m.replicas.size(); k++) {
    const multi_replica_state& r = m.replicas[k];
    // Nine fields: four generator words, two integers and three reals. Here node_sum comes last,
    // after the two fitness values, which differs from the polish's order.
    put("replica" + std::to_string(k),
        words_text(r.rng) + "," + list_text(std::vector<long long>{r.moves, r.at_best}) + "," +
            list_text(std::vector<double>{r.fitness, r.best_fitness, r.node_sum}));
    // All networks' current permutations come first, then all the best ones: with three networks a
    // replica stores six, numbered 0-2 and 3-5.
    for (const auto* list : {&r.slots, &r.best_slots})
      for (const std::vector<int>& perm : *list)
        s->permutations.insert(s->permutations.end(), perm.begin(), perm.end());
  }
}

multi_state multi_state_from_checkpoint(const checkpoint_state& s, const std::string& path,
                                        int replicas, int networks, bool pairwise) {
  multi_state m;
  // Only this branch passes the replica count through polish_replicas; the other one takes
  // `replicas` as it stands.
  if (pairwise) {
    m.is_pairwise = true;
    // Two networks are the polish's search, with its ladder.
    m.pairwise = polish_state_from_checkpoint(s, path, polish_replicas(0, replicas, 1),
                                              "multi-align");
    return m;
  }
  const value_reader in(s, path, "multi-align");
  const std::vector<long long> round = in.list<long long>("round", 4);
  m.round = round[0], m.rounds = round[1], m.per_round = round[2], m.round_moves = round[3];
  const std::vector<double> ladder = in.list<double>("ladder", 8);
  m.elapsed = ladder[0], m.unit = ladder[1], m.tau_start = ladder[2], m.tau_end = ladder[3];
  m.span = ladder[4], m.bar = ladder[5], m.round_seconds = ladder[6], m.next_report = ladder[7];
  const std::vector<long long> counts = in.list<long long>("counts", 8);
  m.rescale = counts[0] != 0, m.greedy = counts[1] != 0;
  m.window_tried = counts[2], m.window_taken = counts[3];
  m.hot_tried = counts[4], m.hot_taken = counts[5];
  m.exchanges_tried = counts[6], m.exchanges_taken = counts[7];
  in.words(in.fields("exchange_rng", 4), 0, m.exchange_rng, "exchange_rng");
  const size_t n = static_cast<size_t>(replicas);
  read_ladder_slots(in, n, &m);
  const size_t degree = static_cast<size_t>(s.degree);
  // Current and best for each network of each replica: 4 replicas, 3 networks and degree 10 need
  // 240 entries. The loop below relies on this when it moves `at` forward.
  if (s.permutations.size() != 2 * n * static_cast<size_t>(networks) * degree)
    in.damaged("permutations");
  // Runs on through all replicas without being reset, so the loops must visit replicas, lists and
  // networks in the order they were written.
  auto at = s.permutations.begin();
  for (size_t k = 0; k < n; k++) {
    const std::string name = "replica" + std::to_string(k);
    const std::vector<std::string> f = in.fields(name, 9);
    multi_replica_state r;
    in.words(f, 0, r.rng, name);
    r.moves = in.integer(f[4], name);
    r.at_best = in.integer(f[5], name) != 0;
    r.fitness = in.real(f[6], name);
    r.best_fitness = in.real(f[7], name);
    r.node_sum = in.real(f[8], name);
    for (auto* list : {&r.slots, &r.best_slots})
      for (int i = 0; i < networks; i++) {
        list->emplace_back(at, at + static_cast<std::ptrdiff_t>(degree));
        at += static_cast<std::ptrdiff_t>(degree);
        // Entries are already known to lie below degree, so the index is in range; degree entries
        // without a repeat make a full permutation. With degree 4, 0,3,3,1 fails at the second 3.
        std::vector<bool> seen(degree, false);
        for (int x : list->back()) {
          if (seen[x]) in.damaged(name);
          seen[x] = true;
        }
      }
    m.replicas.push_back(std::move(r));
  }
  check_ladder_slots(in, m);
  return m;
}
