// The command-line front end: one function per subcommand registers it.
#ifndef TAVRO_CLI_H
#define TAVRO_CLI_H

#include <CLI/CLI.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"


// The chosen subcommand leaves its work here; main() runs it inside the
// error channel's catch and returns its status.
using cli_action = std::function<int()>;

// --node-sim-pairs and --node-sim-scale beside a command's own --node-sim.
struct similarity_flags {
  std::string pairs;
  std::string scale;  // "max", "none", or empty: by the format
  // The file to read (the pair list when given, else `matrix`), null for none.
  const char* path(const std::string& matrix) const;
  similarity_options options() const;
};
// Returns the --node-sim-pairs option; it excludes `matrix`.
CLI::Option* add_similarity_flags(CLI::App* sub, similarity_flags* flags, CLI::Option* matrix);

// The Gene Ontology options: annotations and ontology, how they are read,
// the measures' share and baseline (score), and --node-sim-go (the searches).
struct go_similarity_request;
struct go_annotation_options;
struct go_flags {
  std::vector<std::string> files;  // one for both networks, or one a network
  std::string ontology, column = "auto", taxa, exclude_evidence, aspects = "PFC";
  double share = 0.05;
  int shuffles = 100;
  unsigned long long seed = 1;
  std::string similarity;  // --node-sim-go: "jaccard", "resnik", or empty
  double least = -1;       // < 0: the kind's default
  int most = 50;
  go_annotation_options options() const;
  // Null without --node-sim-go.
  std::shared_ptr<const go_similarity_request> request() const;
};
// Registers the options; `measures`: --go-shuffles and --go-seed too;
// `similarity`: --node-sim-go and its bounds. Returns the --go option. Call
// check_go_flags from the subcommand's callback.
CLI::Option* add_go_flags(CLI::App* sub, go_flags* flags, bool measures, bool similarity);
// Usage errors: more than two --go, --go-ontology missing or alone,
// --node-sim-go without --go, an evidence list or aspects that cannot be.
void check_go_flags(const go_flags& flags);
// The options as parameters of a run record, the files among its inputs.
struct run_record;
void add_go_parameters(run_record* record, const go_flags& flags);

// ------------------------------------------- manners shared by the commands

// --identifier, --interaction-type, --taxon and --min-score: how the
// commands that read networks read the database downloads; a command of two
// networks also takes each of them for one network alone (--taxon1,
// --identifier2, ...), and multi-align --taxon once per --net.
struct network_flags {
  enum class kind { shared, pair, repeated };
  network_read_options every;  // --identifier, --interaction-type, --min-score
  std::string shared_taxon;    // --taxon: "", "all" or a taxon
  std::vector<std::string> taxa;  // --taxon of kind::repeated
  // --taxon1, --identifier1, --interaction-type1, --min-score1 and the
  // same ending in 2: for one network of two alone.
  std::string taxon_of[2], identifier_of[2], interaction_type_of[2];
  int min_score_of[2] = {-1, -1};
  // The options network k (from 0) is read with.
  network_read_options of(int k) const;
  // Those of `count` networks; a usage error when --taxon is repeated but
  // not once per network.
  std::vector<network_read_options> all(size_t count) const;
};
void add_network_options(CLI::App* sub, network_flags* flags, network_flags::kind kind);
// The same four as parameters of a run record: one value when every network
// is read alike, else a list of one per network.
struct run_record;
void add_network_parameters(run_record* record, const std::vector<network_read_options>& options);

// --measure: S3, EC or ICS in any letter case, stored as written in the list.
CLI::Option* add_measure_option(CLI::App* sub, std::string* measure, const std::string& help);
// The measure's number in the run context: EC 0, ICS 1, S3 2.
int measure_number(const std::string& measure);

// Without any of the similarity options --alpha weighs nothing: refused as
// a usage error (call from the subcommand's callback).
void refuse_alpha_without_similarity(const CLI::Option* alpha,
                                     std::initializer_list<const CLI::Option*> similarity);

// A message about a field of the form with the field's flag appended:
// "\"Number of Threads\" must be a positive integer (--threads)". A message
// about no field comes back unchanged. A `note` follows the flag:
// "(--net1: is a directory)".
std::string with_flag(const std::string& message, form_field field, const std::string& note = "");

// An abandoned run's message (not empty) in the command line's words: the
// flag of its field, its detail in brackets, and how to swap the networks
// when that is the remedy.
std::string quit_message(const tv_quit_exception& e);

// The default of --threads as the help says it: "4, the processors this
// process may use" (default_threads).
std::string threads_default_text();

// The name of a network file without folder and extension, nor the inner
// extension of a database download ("rat" for rat.tab3.txt, "10090" for
// 10090.protein.links.v12.0.txt.gz).
std::string network_short_name(const std::string& path);
// The default --prefix: the short names of the two network files, joined by
// '-' ("SPombe-RNorvegicus").
std::string default_prefix(const std::string& net1, const std::string& net2);

// The text that tells which option (or subcommand) in argv is unknown and
// the closest known one; empty when every option is known.
std::string unknown_option_hint(CLI::App& app, int argc, char** argv);

// What app.parse() threw, answered as the front ends answer it: help and
// version printed, a usage error as one line on standard error naming where
// the options are listed ("PROGRAM SUBCOMMAND --help"). Returns the status.
// The command line's wording of a reader's option in the core's hints:
// `--taxon all` (tv_set_option_namer).
std::string cli_option_name(const char* option, const char* value);

int answer_parse_error(CLI::App& app, const CLI::ParseError& e, int argc, char** argv,
                       const std::string& program);

// Progress on standard error: on a terminal a bar redrawn in place, kept on a
// line of its own so that whatever else is printed starts on a fresh line;
// elsewhere a plain line every few seconds.
class progress_display {
 public:
  progress_display();
  progress_display(const progress_display&) = delete;
  progress_display& operator=(const progress_display&) = delete;
  // `fraction` of the work done (0 to 1), `remaining` seconds (< 0: not
  // known yet), `status` the text beside the bar; `last` is always shown.
  void show(double fraction, double remaining, const std::string& status, bool last);
  double elapsed() const;

 private:
  bool terminal_;
  std::chrono::steady_clock::time_point started_;
  double last_shown_ = 0;
  bool drawn_ = false;
};

// The polish's bar: `elapsed` of `budget` seconds (budget <= 0: not known),
// beside the best fitness; elapsed >= budget draws it finished, always shown.
void show_polish(progress_display& display, double elapsed, double budget, double best);

// "1:05" or "1:02:03".
std::string clock_text(double seconds);

void add_info_command(CLI::App& app, cli_action& action);
void add_score_command(CLI::App& app, cli_action& action);
void add_align_command(CLI::App& app, cli_action& action);
// multi-align and score-multi.
void add_multi_commands(CLI::App& app, cli_action& action);
// With a link, the polish is one search over all the link's processes
// (tavro-mpi); only rank 0 prints and writes files.
class polish_link;
void add_polish_command(CLI::App& app, cli_action& action, polish_link* link = nullptr);

#endif
