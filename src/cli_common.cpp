// Manners every tavro-cli subcommand shares: the measure option, the flags
// named in the form's messages, the default prefix, hints for unknown
// options, and the progress display.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"
#include "measure.h"
#include "run_record.h"
#include "utils.h"

// Gives the subcommands their common CLI11 options and turns the parsed values into read settings,
// run-record parameters, error texts and progress lines. add_network_options binds options to the
// fields of a network_flags, which must therefore live until parsing ends; after that, of() and
// all() settle which value each network gets, and add_network_parameters records the result. When
// parsing fails, answer_parse_error asks unknown_option_hint for a better message, and that walks
// argv again and picks the nearest known name by prefix or edit distance. Progress is separate: a
// progress_display keeps its start time and last drawing, and show_polish feeds it.
CLI::Option* add_measure_option(CLI::App* sub, std::string* measure, const std::string& help) {
  // The name is stored as the list writes it, whatever the case given.
  const CLI::Validator by_name(
      [](std::string& text) {
        int number = 0;
        // CLI11 takes a non-empty returned string as the error and an empty one as success.
        if (!measure_parse(text, &number)) return text + " not in {S3,EC,ICS}";
        text = measure_name(number);
        return std::string();
      },
      "{S3,EC,ICS}");
  // transform, unlike check, lets the validator's rewritten text reach *measure. The default shown
  // in the help is what *measure holds at this call, so set it beforehand.
  return sub->add_option("--measure", *measure, help)->transform(by_name)->capture_default_str();
}

namespace {

// "all" or a positive decimal taxon.
const CLI::Validator kTaxonValue(
    [](std::string& text) {
      if (text == "all") return std::string();
      char* end = nullptr;
      // strtoll sets errno on overflow but never clears it, so an older error would otherwise
      // reject a good taxon.
      errno = 0;
      const long long v = strtoll(text.c_str(), &end, 10);
      // Empty text needs its own test, since strtoll then leaves end on the terminating '\0', just
      // as after a full number. "9606x" fails because end stops at the x.
      if (text.empty() || *end != '\0' || errno != 0 || v <= 0)
        return "taxon " + text + " is neither a positive NCBI taxon nor all";
      return std::string();
    },
    "TAXON|all");

// Empty text, meaning no taxon was given, becomes 0, which add_network_parameters writes as null.
// The number is not checked again here because kTaxonValue has already vetted the option's text.
long long taxon_of_text(const std::string& text) {
  if (text.empty()) return 0;
  if (text == "all") return kTaxonAll;
  return strtoll(text.c_str(), nullptr, 10);
}

const CLI::Validator kIdentifier =
    CLI::IsMember({"entrez", "systematic", "symbol", "uniprot", "biogrid", "string"});

}  // namespace

// Settles the options of network k, counted from 0, from the general to the particular: the shared
// values first, then the list of repeated --taxon, then the flags of that one network. With
// --taxon 9606 --taxon2 10090, of(0) reads taxon 9606 and of(1) reads 10090.
network_read_options network_flags::of(int k) const {
  network_read_options o = every;
  std::string taxon = shared_taxon;
  if (taxa.size() == 1) taxon = taxa[0];
  if (taxa.size() > 1 && static_cast<size_t>(k) < taxa.size()) taxon = taxa[k];
  // The per-network arrays are indexed by 0 and 1 only, so a later network skips them and keeps
  // the shared values.
  if (k < 2 && !taxon_of[k].empty()) taxon = taxon_of[k];
  if (k < 2 && !identifier_of[k].empty()) o.identifier = identifier_of[k];
  if (k < 2 && !interaction_type_of[k].empty()) o.interaction_type = interaction_type_of[k];
  // 0 is a valid score, so a negative number, not zero, marks a score that was not given.
  if (k < 2 && min_score_of[k] >= 0) o.min_score = min_score_of[k];
  o.taxon = taxon_of_text(taxon);
  return o;
}

// One --taxon serves any number of networks, but two for three networks throw, since it would be
// unclear which network goes without. The error is a CLI::ParseError, so the caller needs a
// handler for that type around this call.
std::vector<network_read_options> network_flags::all(size_t count) const {
  if (taxa.size() > 1 && taxa.size() != count)
    throw CLI::ValidationError("--taxon", "given " + std::to_string(taxa.size()) + " times for " +
                                              std::to_string(count) +
                                              " networks: once for all, or once per --net in "
                                              "the same order");
  std::vector<network_read_options> out;
  for (size_t k = 0; k < count; ++k) out.push_back(of(static_cast<int>(k)));
  return out;
}

void add_network_options(CLI::App* sub, network_flags* flags, network_flags::kind kind) {
  const std::string group = "Database downloads (BioGRID TAB, PSI-MITAB, STRING links)";
  // The shared options write straight into flags->every, which of() copies as its starting point.
  network_read_options* options = &flags->every;
  sub->add_option("--identifier", options->identifier,
                  "Node names of a database download: entrez (Entrez Gene, the default), "
                  "systematic, symbol, uniprot or biogrid where the format has them; STRING "
                  "files have only their own protein ids (string)")
      ->check(kIdentifier)
      ->group(group);
  sub->add_option("--interaction-type", options->interaction_type,
                  "Rows of a BioGRID or PSI-MITAB file to keep: physical, genetic or all")
      ->check(CLI::IsMember({"physical", "genetic", "all"}))
      ->capture_default_str()
      ->group(group);
  const std::string taxon_help =
      "Keep only the rows whose two interactors are of this NCBI taxon (9606: human); all keeps "
      "every row. Default: the organism of most interactors when it holds 90% of them, else "
      "every row";
  // Only the repeated kind binds --taxon to a vector, which lets the option be given more than
  // once; the other kinds bind a single string.
  if (kind == network_flags::kind::repeated) {
    sub->add_option("--taxon", flags->taxa,
                    taxon_help + ". Once for every network, or once per --net in the same order")
        ->check(kTaxonValue)
        ->group(group);
  } else {
    sub->add_option("--taxon", flags->shared_taxon, taxon_help + (kind == network_flags::kind::pair
                                                                     ? ", for both networks"
                                                                     : ""))
        ->check(kTaxonValue)
        ->group(group);
  }
  if (kind == network_flags::kind::pair) {
    for (int k = 0; k < 2; ++k) {
      // Flags count from 1 and arrays from 0: --taxon1 fills taxon_of[0].
      const std::string n = std::to_string(k + 1);
      sub->add_option("--taxon" + n, flags->taxon_of[k],
                      "--taxon for network " + n + " alone (two organisms' downloads)")
          ->check(kTaxonValue)
          ->group(group);
      sub->add_option("--identifier" + n, flags->identifier_of[k],
                      "--identifier for network " + n + " alone")
          ->check(kIdentifier)
          ->group(group);
      sub->add_option("--interaction-type" + n, flags->interaction_type_of[k],
                      "--interaction-type for network " + n + " alone")
          ->check(CLI::IsMember({"physical", "genetic", "all"}))
          ->group(group);
      sub->add_option("--min-score" + n, flags->min_score_of[k],
                      "--min-score for network " + n + " alone")
          ->check(CLI::Range(0, 1000))
          ->group(group);
    }
  }
  sub->add_option("--min-score", options->min_score,
                  "STRING links of at least this combined score, 0 to 1000 (default 700, "
                  "STRING's high confidence; 400 medium, 900 highest)")
      ->check(CLI::Range(0, 1000))
      ->group(group);
}

// Each value is rendered to JSON text first and the texts are compared, so one helper serves
// strings, numbers and null. Taxa 9606 and 10090 are recorded as [9606, 10090], two networks of
// 9606 as plain 9606.
void add_network_parameters(run_record* record, const std::vector<network_read_options>& options) {
  // One value when every network is read alike, else one per network.
  auto value = [&](const std::function<std::string(const network_read_options&)>& json) {
    std::vector<std::string> values;
    values.reserve(options.size());
    for (const network_read_options& o : options) values.push_back(json(o));
    bool alike = true;
    // values[0] is read only when there is a value; with no networks, alike stays true and null is
    // recorded.
    for (const std::string& v : values) alike = alike && v == values[0];
    if (alike) return values.empty() ? std::string("null") : values[0];
    std::string list = "[";
    for (size_t k = 0; k < values.size(); ++k) list += (k ? ", " : "") + values[k];
    return list + "]";
  };
  record->parameter("identifier", value([](const network_read_options& o) {
                      return json_string_or_null(o.identifier);
                    }));
  record->parameter("interaction_type", value([](const network_read_options& o) {
                      return json_string(o.interaction_type);
                    }));
  record->parameter("taxon", value([](const network_read_options& o) {
                      // "all" is tested before the number is printed, so the record holds the word
                      // and not the value of kTaxonAll.
                      return o.taxon == kTaxonAll ? json_string("all")
                             : o.taxon ? std::to_string(o.taxon)
                                       : std::string("null");
                    }));
  record->parameter("min_score", value([](const network_read_options& o) {
                      return o.min_score >= 0 ? std::to_string(o.min_score) : "null";
                    }));
}

// Expects text that the validator of add_measure_option has accepted, which is why the result of
// measure_parse is not looked at.
int measure_number(const std::string& measure) {
  int number = measure_int(measure_kind::s3);
  measure_parse(measure, &number);
  return number;
}

// Call this after parsing: count() tells how often an option was given, so a default alpha raises
// no error. Entries of similarity may be null, for a subcommand without that option, but alpha may
// not.
void refuse_alpha_without_similarity(const CLI::Option* alpha,
                                     std::initializer_list<const CLI::Option*> similarity) {
  if (alpha->count() == 0) return;
  for (const CLI::Option* o : similarity)
    if (o && o->count() > 0) return;
  throw CLI::RequiresError("--alpha", "--node-sim or --node-sim-pairs");
}

namespace {

const char* flag_of(form_field field) {
  // There is no default case, so a compiler that warns about unhandled enumerators will point here
  // when form_field grows.
  switch (field) {
    case form_field::none: return nullptr;
    case form_field::network1: return "--net1";
    case form_field::network2: return "--net2";
    case form_field::output_dir: return "--out-dir";
    case form_field::init_pop: return "--init-pop";
    case form_field::alpha: return "--alpha";
    case form_field::node_file: return "--node-sim";
    case form_field::pop_size: return "--pop-size";
    case form_field::generations: return "--generations";
    case form_field::elite: return "--elite";
    case form_field::frequency: return "--freq";
    case form_field::threads: return "--threads";
    case form_field::polish_seconds: return "--polish";
    case form_field::time_limit: return "--time-limit";
    case form_field::seed: return "--seed";
  }
  return nullptr;
}

// A path as a shell takes it back: as it is when that is safe, else quoted.
std::string shell_word(const std::string& path) {
  // An empty path has to be quoted too, or the shell would drop the argument altogether.
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./+-=:,@%") == std::string::npos;
  if (plain) return path;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// A field without a flag returns the message unchanged, and the note is then dropped as well. With
// form_field::seed and the note "n", "m" becomes "m (--seed: n)".
std::string with_flag(const std::string& message, form_field field, const std::string& note) {
  const char* flag = flag_of(field);
  if (!flag) return message;
  return message + " (" + flag + (note.empty() ? "" : ": " + note) + ")";
}

std::string quit_message(const tv_quit_exception& e) {
  std::string message = with_flag(e.message, form_field_of(e));
  if (!e.console_detail.empty()) message += " (" + e.console_detail + ")";
  // The paths are put in crosswise, the second one after --net1, and quoted so that the advice can
  // be pasted into a shell.
  if (!e.swap_network1.empty())
    message += ". Swap them: --net1 " + shell_word(e.swap_network2) + " --net2 " +
               shell_word(e.swap_network1);
  return message;
}

std::string threads_default_text() {
  return std::to_string(default_threads()) + ", the processors this process may use";
}

std::string network_short_name(const std::string& path) {
  std::string name = tv_base_name(path);
  // The inner extensions of the databases' downloads: rat.tab3.txt is "rat".
  for (const char* inner : {".tab2", ".tab3", ".mitab", ".tab"}) {
    const size_t n = strlen(inner);
    // The strict > keeps a name that is nothing but ".tab" from shrinking to an empty one.
    if (name.size() > n && name.compare(name.size() - n, n, inner) == 0) {
      name.resize(name.size() - n);
      break;
    }
  }
  // Searched for anywhere rather than at the end, because a version follows it.
  const size_t links = name.find(".protein.links");  // 10090.protein.links.v12.0.txt
  if (links != std::string::npos && links > 0) name.resize(links);
  return name;
}

std::string default_prefix(const std::string& net1, const std::string& net2) {
  std::string a = network_short_name(net1), b = network_short_name(net2);
  if (a.empty()) a = "network1";
  if (b.empty()) b = "network2";
  return a + "-" + b;
}

namespace {

// Counts the insertions, deletions and substitutions between two names, keeping a single row of
// the usual table. Swapped letters cost 2, so "sede" is 2 away from "seed".
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old value is saved before it is overwritten, since the next column needs it as its
      // diagonal.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string without_dashes(const std::string& name) {
  // For a name of dashes only, find_first_not_of gives npos, on which substr would throw; min
  // turns it into the size and the result is "".
  return name.substr(std::min(name.find_first_not_of('-'), name.size()));
}

// The known name closest to `typed`: the shortest one it begins, else the one
// fewest edits away (the first of equals), when that is near enough to be a
// slip of the keyboard; else "".
std::string closest(const std::string& typed, const std::vector<std::string>& known) {
  const std::string bare = without_dashes(typed);
  std::string best;
  // An empty name would be the beginning of every known one, so it is kept out of this pass.
  // "--thr" finds "--threads" here, though it is four edits away.
  for (const std::string& k : known)
    if (!bare.empty() && without_dashes(k).compare(0, bare.size(), bare) == 0 &&
        (best.empty() || k.size() < best.size()))
      best = k;
  if (!best.empty()) return best;
  size_t best_distance = SIZE_MAX;
  for (const std::string& k : known) {
    const size_t d = edit_distance(bare, without_dashes(k));
    if (d < best_distance) {
      best_distance = d;
      best = k;
    }
  }
  // Names of up to 8 letters may be 2 edits off, one of 9 letters 3. With no known names the
  // distance is still SIZE_MAX, and nothing is suggested.
  return best_distance <= std::max<size_t>(2, bare.size() / 3) ? best : "";
}

std::string suggestion(const std::string& what, const std::string& typed,
                       const std::vector<std::string>& known) {
  const std::string near = closest(typed, known);
  return "Unknown " + what + " " + typed + (near.empty() ? "" : "; did you mean " + near + "?");
}

// A lone "-" is a value too, and so is "-.5".
bool looks_like_option(const char* arg) {
  // "-0.5" is a value, "--" ends the options.
  return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9') &&
         !(arg[1] == '.') && strcmp(arg, "--") != 0;
}

}  // namespace

// First finds the subcommand, then reports the first option that neither it nor the app knows. An
// empty result means there is nothing better to say, and the caller keeps its own message.
std::string unknown_option_hint(CLI::App& app, int argc, char** argv) {
  CLI::App* sub = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    if (looks_like_option(argv[i])) {
      // Only the part before '=' is looked up, so --seed=5 is searched for as --seed.
      if (app.get_option_no_throw(std::string(argv[i]).substr(0, std::string(argv[i]).find('='))))
        continue;
      break;  // an unknown option before the subcommand: handled below
    }
    std::vector<std::string> names;
    // The empty filter selects every registered subcommand, while get_subcommands() without an
    // argument lists those that were parsed.
    for (CLI::App* s : app.get_subcommands(std::function<bool(CLI::App*)>())) {
      names.push_back(s->get_name());
      if (s->check_name(argv[i])) sub = s;
    }
    if (!sub) {
      return suggestion("command", argv[i], names);
    }
    ++i;
    break;
  }
  // When the first loop stopped at an unknown option, i still points to it, and the scan below
  // meets it again with the app's own options as candidates.
  CLI::App* scope = sub ? sub : &app;
  for (; i < argc; ++i) {
    if (!looks_like_option(argv[i])) continue;
    if (strcmp(argv[i], "--") == 0) break;
    const std::string arg = argv[i];
    const std::string name = arg.substr(0, arg.find('='));
    if (scope->get_option_no_throw(name) || app.get_option_no_throw(name)) continue;
    std::vector<std::string> known;
    // get_lnames gives long names without dashes, so they are put back for the message.
    for (const CLI::Option* o : scope->get_options())
      for (const std::string& l : o->get_lnames()) known.push_back("--" + l);
    if (known.empty()) return "";
    return suggestion("option", name, known);
  }
  return "";
}

std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  // Rounding before the split keeps 60 out of the seconds: 59.7 becomes 60 and prints as 1:00.
  // 3725 prints as 1:02:05.
  const long long s = std::llround(seconds);
  char text[32];
  if (s >= 3600)
    snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

namespace {
// A terminal that moves its cursor: not the "dumb" one of editors' shells.
bool drawing_terminal() {
  const char* term = getenv("TERM");
  // stderr is asked because the progress is drawn there, so redirecting stdout does not stop the
  // bar. An unset TERM does not rule out drawing.
  return isatty(STDERR_FILENO) != 0 && !(term && strcmp(term, "dumb") == 0);
}
}  // namespace

// The kind of terminal is decided once, and elapsed time counts from construction. The steady
// clock is not moved by changes to the system time.
progress_display::progress_display()
    : terminal_(drawing_terminal()), started_(std::chrono::steady_clock::now()) {}

double progress_display::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// Call it as often as convenient: drawings closer together than the interval are dropped, except
// the first and one marked last. A negative remaining means unknown and prints as "?".
void progress_display::show(double fraction, double remaining, const std::string& status,
                            bool last) {
  const double now = elapsed();
  // Without a terminal each drawing adds a line to the output, hence the longer pause.
  const double interval = terminal_ ? 0.1 : 5.0;
  if (!last && drawn_ && now - last_shown_ < interval) return;
  last_shown_ = now;
  const std::string remaining_text = remaining < 0 ? std::string("?") : clock_text(remaining);
  // Every drawing but the first moves up one line (ESC[A) and writes over it, and ESC[K erases
  // what is left of a longer older line. Text printed to the terminal between two drawings would
  // be the line overwritten.
  if (terminal_) {
    constexpr int width = 24;
    // The clamp keeps both string lengths within 0 to 24, as a negative one would turn into a huge
    // size. A fraction of 0.5 gives 12 '#' and 12 '-'.
    const int filled = static_cast<int>(width * std::clamp(fraction, 0.0, 1.0));
    std::string bar(filled, '#');
    bar.append(width - filled, '-');
    // The bar's line is ended at once and gone back to for the next drawing,
    // so a line printed after the last drawing ("Time limit reached", the
    // saved files) starts on a line of its own.
    fprintf(stderr, "%s\r[%s] %s  elapsed %s  remaining %s\033[K\n", drawn_ ? "\033[A" : "",
            bar.c_str(), status.c_str(), clock_text(now).c_str(), remaining_text.c_str());
  } else {
    fprintf(stderr, "%s, elapsed %s, remaining %s\n", status.c_str(), clock_text(now).c_str(),
            remaining_text.c_str());
  }
  fflush(stderr);
  drawn_ = true;
}

// A budget of 0 or less means no time limit: the bar stays empty and the remaining time unknown.
// After 30 of 120 seconds the fraction is 0.25 and 1:30 remains.
void show_polish(progress_display& display, double elapsed, double budget, double best) {
  char status[64];
  snprintf(status, sizeof status, "polish, best %f", best);
  // Reaching the budget marks the drawing as last, so the interval cannot swallow the full bar.
  const bool done = budget > 0 && elapsed >= budget;
  // A timed polish ends a little after its budget: nothing remains then, not
  // an unknown time.
  display.show(budget > 0 ? elapsed / budget : 0, budget > 0 ? std::max(0.0, budget - elapsed) : -1,
               status, done);
}

// Takes the option without its dashes; a null value gives the flag alone, so "polish" and "30"
// make "--polish 30".
std::string cli_option_name(const char* option, const char* value) {
  const std::string flag = std::string("--") + option;
  return value ? flag + " " + value : flag;
}

int answer_parse_error(CLI::App& app, const CLI::ParseError& e, int argc, char** argv,
                       const std::string& program) {
  // CLI11 also throws for help and version requests; app.exit prints those and supplies their exit
  // code.
  if (dynamic_cast<const CLI::CallForHelp*>(&e) || dynamic_cast<const CLI::CallForAllHelp*>(&e) ||
      dynamic_cast<const CLI::CallForVersion*>(&e))
    return app.exit(e);
  // One line: what is wrong, and where the options are listed.
  std::string message = e.what();
  // (A subcommand's errors carry its name, not their kind.)
  if (dynamic_cast<const CLI::ExtrasError*>(&e) || dynamic_cast<const CLI::RequiredError*>(&e)) {
    const std::string hint = unknown_option_hint(app, argc, argv);
    if (!hint.empty()) message = hint;
  }
  std::string help = program;
  // Only the subcommands the parse reached are named, so the advice points to the help of the one
  // in use.
  for (const CLI::App* sub : app.get_subcommands()) help += " " + sub->get_name();
  fprintf(stderr, "%s (%s --help lists the options)\n", message.c_str(), help.c_str());
  return 2;
}
