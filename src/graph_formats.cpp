// Telling a network file's format, and reading the downloads of the
// interaction databases: BioGRID TAB 2.0/3.0, PSI-MITAB 2.5/2.6/2.7 (IntAct,
// MINT, BioGRID) and STRING protein links, each also gzipped.
#include "graph_formats.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph_read.h"
#include "tavrouimain.h"
#include "utils.h"

using network_io::fail_path;
using network_io::fail_read;
using network_io::finish_named_network;
using network_io::kReadError;
using network_io::ends_with;
using network_io::line_reader;
using network_io::line_text;
using network_io::lower;
using network_io::network_builder;
using network_io::split;
using network_io::split_white;
using network_io::starts_with;

namespace {

// An empty text is refused here because std::all_of is true of an empty range; callers rely on
// that, so the "" after a trailing dash does not pass for a number.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal integer, optionally signed, and nothing else.
bool parse_integer(std::string_view text, long long* value) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) text.remove_prefix(1);
  // Fifteen digits at most, so the sum below stays under 10^15 and cannot overflow a long long;
  // leading zeros count too. `*value` is written on success alone, which lets callers preset
  // LLONG_MIN and read it afterwards as "none given".
  if (!all_digits(text) || text.size() > 15) return false;
  long long v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  *value = negative ? -v : v;
  return true;
}

std::string count_words(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ------------------------------------------------------------ the format

const char* const kBiogridHeader = "#BioGRID Interaction ID";

// Looks at the first 64 characters, in lower case, so that the wording "#ID(s) interactor A"
// matches in any mix of case.
bool is_mitab_header(std::string_view line) {
  const std::string l = lower(line.substr(0, 64));
  return starts_with(l, "#id") && l.find("interactor a") != std::string::npos;
}

// Columns between the two proteins and the score are allowed. The score must come last because
// read_string takes it from the last field, not from a fixed position.
bool is_string_header(std::string_view line) {
  std::vector<std::string_view> f;
  split_white(line, &f);
  return f.size() >= 3 && f[0] == "protein1" && f[1] == "protein2" && f.back() == "combined_score";
}

// A PSI-MITAB row: 15 or more TAB-separated fields, identifiers with their
// database ("uniprotkb:P04637") and taxa as "taxid:9606(human)" or "-".
bool is_mitab_row(std::string_view line) {
  std::vector<std::string_view> f;
  split(line, '\t', &f);
  if (f.size() < 15) return false;
  auto taxon_field = [](std::string_view t) { return t == "-" || starts_with(t, "taxid:"); };
  // The count test above makes fields 9 and 10 exist. A row of, say, 20 fields can pass here, and
  // read_mitab then refuses it with a message about its field count, which tells more than reading
  // it as an edge list would.
  return f[0].find(':') != std::string_view::npos && taxon_field(f[9]) && taxon_field(f[10]);
}

// Two tabs make three fields, and a line without any makes one; counting tabs saves building the
// list of fields.
size_t tab_fields(std::string_view line) {
  return static_cast<size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
}

// What the first lines say, or edge_list; `name` is the format by the name.
network_format format_by_content(const std::vector<std::string>& head, network_format name) {
  for (const std::string& raw : head) {
    const std::string_view line = line_text(raw.data(), raw.size());
    // The BioGRID and PSI-MITAB headers start with '#', so they have to be looked for among the
    // comments, before the line is skipped as one.
    if (network_io::blank_or_comment(line.data(), line.size())) {
      if (starts_with(line, kBiogridHeader)) return network_format::biogrid_tab;
      if (is_mitab_header(line)) return network_format::mitab;
      continue;
    }
    if (is_string_header(line)) return network_format::string_links;
    if (is_mitab_row(line)) return network_format::mitab;
    // Without a header, only the name tells a BioGRID or STRING file.
    const size_t fields = tab_fields(line);
    // 24 and 37 are the column counts of kTab2Header and kTab3Header. Other tables can be as wide,
    // so the width counts only together with the name.
    if (name == network_format::biogrid_tab && (fields == 24 || fields == 37)) return name;
    if (name == network_format::string_links) {
      std::vector<std::string_view> f;
      split_white(line, &f);
      // A row as "9606.ENSP00000269305 9606.ENSP00000258149 999" passes: the dot sets the taxon
      // apart from the protein, as read_string expects.
      if (f.size() >= 3 && f[0].find('.') != std::string_view::npos) return name;
    }
    // The first line holding data decides. Edge list is the answer even when the name promised a
    // download, and network_open turns that contradiction into an error.
    return network_format::edge_list;
  }
  return name;  // nothing but comments: an empty network of the named format
}

}  // namespace

const char* network_format_name(network_format format) {
  switch (format) {
    case network_format::edge_list:
      return "edge list";
    case network_format::sif:
      return "SIF";
    case network_format::gw:
      return "LEDA graph";
    case network_format::biogrid_tab:
      return "BioGRID TAB";
    case network_format::mitab:
      return "PSI-MITAB";
    case network_format::string_links:
      return "STRING links";
  }
  // Reached by a value outside the enumeration; with no default in the switch, a compiler can
  // still warn of an enumerator that lacks a case.
  return "edge list";
}

network_format network_format_by_name(const char* path) {
  if (tv_format_is(path, ".gw")) return network_format::gw;
  if (tv_format_is(path, ".sif")) return network_format::sif;
  std::string name = path;
  // The download patterns are looked for in the last part of the path, so a directory called
  // "mitab" does not turn every file in it into PSI-MITAB.
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // Without ".gz", "x.tab3.gz" becomes "x.tab3" and meets the ends_with tests below, while
  // "x.tab3.txt.gz" is caught by the search for ".tab3.".
  if (ends_with(name, ".gz")) name.resize(name.size() - 3);
  const std::string l = lower(name);
  if (l.find(".tab2.") != std::string::npos || l.find(".tab3.") != std::string::npos ||
      ends_with(l, ".tab2") || ends_with(l, ".tab3"))
    return network_format::biogrid_tab;
  if (l.find("mitab") != std::string::npos) return network_format::mitab;
  if (l.find("protein.links") != std::string::npos ||
      l.find("protein.physical.links") != std::string::npos)
    return network_format::string_links;
  return network_format::edge_list;
}

// Opens the file and settles its format from the name and the first lines. The lines read for that
// are kept in `head`, since the stream is not rewound: whoever reads on has to take `head` first
// and then the stream.
network_input network_open(const char* path) {
  network_input in;
  in.compressed = tv_is_compressed(path) || tv_starts_gzip(path);
  in.stream.reset(tv_open_read_as(path, in.compressed));
  if (!in.stream) {
    // errno still holds the failure of the open, as nothing is called in between. The code below
    // uses the stream without another test, so fail_path must not return.
    if (errno == EISDIR) fail_path("Couldn't open network file: %s: is a directory", path);
    fail_path("Couldn't open network file: %s", path);
  }
  const network_format by_name = network_format_by_name(path);
  // These two formats go by the name alone. No line is taken from the stream, so `head` stays
  // empty.
  if (by_name == network_format::gw || by_name == network_format::sif) {
    in.format = by_name;
    return in;
  }
  // The lines up to the first one holding data (comments may precede it,
  // a download's header is one), kept for the reader.
  char* buffer = nullptr;
  size_t capacity = 0;
  size_t read_bytes = 0;
  for (;;) {
    // getline leaves errno alone at the end of a file, so it is cleared first; an ENOMEM left by
    // an earlier call would otherwise pass for a failure of this one.
    errno = 0;
    const ssize_t n = getline(&buffer, &capacity, in.stream.get());
    if (n < 0) {
      // getline returns -1 both at the end and on failure: ferror tells a read error, errno a
      // failed allocation, and neither means the end of the file. The buffer is malloc'ed by
      // getline and must be freed even when the call fails.
      const bool error = ferror(in.stream.get()) != 0;
      free(buffer);
      if (error) fail_path(kReadError, path);
      if (errno == ENOMEM) tv_fail("Error allocating line buffer. Not enough memory?");
      break;
    }
    try {
      // Built with its length, so a NUL byte inside a line does not cut it short. The buffer has
      // no owner that would free it, hence the catch that does so before failing.
      in.head.emplace_back(buffer, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      free(buffer);
      tv_fail("Error allocating line buffer. Not enough memory?");
    }
    read_bytes += static_cast<size_t>(n);
    const std::string_view line = line_text(buffer, static_cast<size_t>(n));
    // A header ends the search although it counts as a comment: it names the format by itself, so
    // no data row is needed.
    const bool header = starts_with(line, kBiogridHeader) || is_mitab_header(line);
    // The third condition bounds the lines held in memory at about 1 MiB when a file opens with
    // endless comments. The format then falls back on the name, and the reader goes on with the
    // rest of the stream.
    if (header || !network_io::blank_or_comment(line.data(), line.size()) ||
        read_bytes > (1u << 20)) {
      free(buffer);
      break;
    }
  }
  // BioGRID ships its downloads zipped: say what to do rather than misread.
  if (!in.head.empty() && starts_with(in.head[0], "PK\x03\x04"))
    fail_read(path, "a zip archive, not a network file: unzip it and give the file inside");
  // The content has the last word: a file named like PSI-MITAB that carries a BioGRID header is
  // read as BioGRID.
  in.format = format_by_content(in.head, by_name);
  if (by_name != network_format::edge_list && in.format != by_name &&
      in.format == network_format::edge_list) {
    fail_read(path, std::string("named like a ") + network_format_name(by_name) +
                        " file, but line " + std::to_string(in.head.size()) +
                        " is neither its header nor one of its rows");
  }
  return in;
}

// ------------------------------------------------------------ the downloads

namespace {

// One row of a download, as the readers see it.
struct row {
  // Both are views into the line being read, so a row has to be handed to row_filter::add before
  // the next line is fetched.
  std::string_view name1, name2;  // empty: the row has no such identifier
  long long taxon1 = LLONG_MIN, taxon2 = LLONG_MIN;  // LLONG_MIN: none given
  // The default stands when a file has no type column; read_biogrid then insists on "all", and
  // read_string sets "all" itself, so it does not pass for a fact about the row.
  enum class kind { physical, genetic, other } type = kind::physical;
  bool negative = false;
  // -1 means no score, and the score test in row_filter::add skips such rows.
  long long score = -1;  // STRING only
};

const char* identifier_label(const std::string& id) {
  if (id == "entrez") return "Entrez Gene";
  if (id == "systematic") return "systematic name";
  if (id == "symbol") return "official symbol";
  if (id == "uniprot") return "UniProt";
  if (id == "biogrid") return "BioGRID";
  // Stands for "string". Any unknown word would get this label too, which is why
  // network_download_read checks the identifier before asking for one.
  return "STRING";
}

// The rows a reader keeps, and the others counted by reason in the order
// they are tested.
class row_filter {
 public:
  row_filter(graph* g, const network_read_options& options, const std::string& identifier,
             bool has_taxa)
      : g_(g), builder_(g), options_(options), has_taxa_(has_taxa) {
    type_ = options.interaction_type;
    // A negative min_score means none was given, and 700 is used: a STRING row scored 700 is kept
    // and one scored 699 dropped.
    min_score_ = options.min_score < 0 ? 700 : options.min_score;
    // The positions matter: add() picks a reason by its index, finish() looks at 4 and
    // keep_main_organism() rewrites the text of 3. A new reason goes at the end, or those numbers
    // have to change with it.
    reasons_ = {{"negative (listed as not interacting)", 0},
                {type_ == "genetic" ? "physical" : "genetic", 0},
                {"neither physical nor genetic", 0},
                {"of other organisms than " + std::to_string(options.taxon), 0},
                {std::string(strchr("EOeo", identifier_label(identifier)[0]) ? "without an "
                                                                              : "without a ") +
                     identifier_label(identifier) + " id",
                 0},
                {"below score " + std::to_string(min_score_), 0}};
    // The taxon has three meanings. Above 0, add() keeps the rows of that organism; at 0, the
    // choice waits for keep_main_organism(); below 0, the rows of all organisms are kept, though
    // their interactors are still counted by taxon for the report.
    count_taxa_ = has_taxa && options.taxon <= 0;
    deferred_ = has_taxa && options.taxon == 0;
    if (deferred_) first_ = std::make_unique<network_builder>(&first_graph_);
  }

  void add(const row& r) {
    // Counted before any test. Each row ends up either kept or under exactly one reason, so after
    // finish() the rows equal those kept plus those dropped.
    ++g_->reading.rows;
    size_t reason = kept;
    // The first reason that applies wins. With "physical" asked, a genetic row counts under 1 and
    // one of neither kind under 2. Both interactors must be of the taxon asked, so a row of 9606
    // with 10090 counts under 3, as does a row that gives no taxon.
    if (r.negative)
      reason = 0;
    else if (type_ != "all" && r.type != (type_ == "genetic" ? row::kind::genetic : row::kind::physical))
      reason = r.type == row::kind::other ? 2 : 1;
    else if (options_.taxon > 0 && (r.taxon1 != options_.taxon || r.taxon2 != options_.taxon))
      reason = 3;
    else if (r.name1.empty() || r.name2.empty())
      reason = 4;
    else if (r.score >= 0 && r.score < min_score_)
      reason = 5;
    if (reason != kept) {
      ++reasons_[reason].second;
      return;
    }
    // Without a taxon asked, the rows wait in a first network until the
    // organism of most interactors is known.
    network_builder& into = deferred_ ? *first_ : builder_;
    // The views are not null-terminated, but vertex_of is given a C string; the shared `name_`
    // supplies one and reuses its storage from row to row.
    name_.assign(r.name1);
    const int u = into.vertex_of(name_.c_str(), name_.size());
    name_.assign(r.name2);
    const int v = into.vertex_of(name_.c_str(), name_.size());
    if (count_taxa_) {
      // The vertex numbers index `taxon_of_`, which grows as new ones appear; the added places
      // hold LLONG_MIN, organism unknown.
      if (taxon_of_.size() <= static_cast<size_t>(std::max(u, v)))
        taxon_of_.resize(std::max(u, v) + 1, LLONG_MIN);
      // The first taxon given for an interactor stays. A row without one leaves the place open for
      // a later row, and a later row that disagrees changes nothing.
      if (taxon_of_[u] == LLONG_MIN) taxon_of_[u] = r.taxon1;
      if (taxon_of_[v] == LLONG_MIN) taxon_of_[v] = r.taxon2;
    }
    if (deferred_) {
      // Numbers of `first_graph_` are stored, not names, because the views in `r` end with the
      // line. Whether the row is kept is counted later, in keep_main_organism().
      waiting_.push_back({u, v, r.taxon1, r.taxon2});
      return;
    }
    ++g_->reading.kept;
    builder_.edge_of(u, v);
  }

  // Call once, after the last add(). The order inside is fixed: the taxa are counted and sorted
  // first because keep_main_organism() reads the largest from the front, and the dropped rows are
  // listed after it because it adds to reason 3.
  void finish(const char* path) {
    network_reading& reading = g_->reading;
    if (count_taxa_) {
      // The map yields the taxa in ascending order and the stable sort keeps that order among
      // equal counts, so ties come out the same on every run. Interactors without a taxon are left
      // out of `reading.interactors` too, and so do not weigh in the 90% test.
      std::map<long long, long long> taxa;
      for (long long t : taxon_of_)
        if (t != LLONG_MIN) ++taxa[t];
      for (const auto& t : taxa) {
        reading.taxa.emplace_back(t.first, t.second);
        reading.interactors += t.second;
      }
      std::stable_sort(reading.taxa.begin(), reading.taxa.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
    }
    if (deferred_) keep_main_organism();
    for (const auto& r : reasons_)
      if (r.second > 0) reading.dropped.push_back(r);
    // A file with rows of which none fits the options is an error that shows the counts by reason.
    // A file with no rows at all goes on and gives an empty network.
    if (reading.rows > 0 && reading.kept == 0) {
      tv_error("No row of network file %s was kept: %s%s", path,
               network_reading_text(reading).c_str(),
               reasons_[4].second > 0
                   ? tv_option_hint(" (%s chooses another kind of id)", "identifier").c_str()
                   : "");
      tv_quit(1);
    }
    finish_named_network(g_, builder_);
  }

 private:
  // Larger than any index into `reasons_`, so it can stand for "no reason to drop".
  static constexpr size_t kept = SIZE_MAX;
  graph* g_;
  network_builder builder_;
  // A reference, not a copy: the options passed to the constructor must outlive the filter.
  const network_read_options& options_;
  bool has_taxa_;
  std::string type_;
  int min_score_ = 700;
  std::vector<std::pair<std::string, long long>> reasons_;
  std::string name_;
  // The organism of each interactor by its number (in `first_` when deferred).
  bool count_taxa_ = false;
  std::vector<long long> taxon_of_;
  // The default reading: every row first, the main organism's kept after.
  struct waiting_row {
    int u, v;
    long long taxon1, taxon2;
  };
  bool deferred_ = false;
  // Declared before `first_`, so that it is destroyed after the builder that points to it.
  graph first_graph_;
  std::unique_ptr<network_builder> first_;
  std::vector<waiting_row> waiting_;

  // Keeps the rows of the organism holding most interactors when it holds
  // at least 90% of them (a download's few partners of other organisms are
  // not the network asked for), else every row; the rows enter the network
  // in file order, so it is the one `--taxon` of that organism reads.
  void keep_main_organism() {
    network_reading& reading = g_->reading;
    long long main = LLONG_MIN;
    // The 90% test in whole numbers, without rounding: of 1000 interactors, 900 give 9000 >= 9000
    // and the organism is chosen, 899 give 8990 and every row stays. With a single taxon there is
    // nothing to choose, so rows that lack a taxon stay as well.
    if (reading.taxa.size() > 1 && reading.taxa[0].second * 10 >= reading.interactors * 9) {
      main = reading.taxa[0].first;
      reading.chosen_taxon = main;
      // The constructor wrote this text with the taxon asked, which is 0 here; the organism chosen
      // takes its place in the report.
      reasons_[3].first = "of other organisms than " + std::to_string(main);
    }
    for (const waiting_row& w : waiting_) {
      // Once an organism is chosen, a row with an unknown taxon on either side is dropped too,
      // just as add() does when a taxon is asked for.
      if (main != LLONG_MIN && (w.taxon1 != main || w.taxon2 != main)) {
        ++reasons_[3].second;
        continue;
      }
      const vertex* a = first_graph_.vertex_by_number[w.u];
      const vertex* b = first_graph_.vertex_by_number[w.v];
      // The interactors are entered anew by name, so those found only in dropped rows do not
      // remain as vertices without edges. Their numbers in the two networks can therefore differ,
      // and `w.u` must not be used with `builder_`.
      const int u = builder_.vertex_of(a->name.c_str(), a->name.size());
      const int v = builder_.vertex_of(b->name.c_str(), b->name.size());
      ++reading.kept;
      builder_.edge_of(u, v);
    }
    // Swapping with an empty vector gives the memory back, which clear() would not; the rows and
    // the first builder are no longer needed when the network is finished.
    std::vector<waiting_row>().swap(waiting_);
    first_.reset();
  }
};

// Callers go on to use the columns or ids they checked, so this must not return; tv_quit ends the
// program.
[[noreturn]] void refuse_identifier(const char* path, const std::string& format,
                                    const std::string& identifier, const char* choices) {
  tv_error("Network file %s is a %s file, which has no %s ids (%s): choose one of %s", path,
           format.c_str(), identifier_label(identifier),
           tv_option_named("identifier", identifier.c_str()).c_str(), choices);
  tv_quit(1);
}

std::string field_count_detail(int line, size_t fields, const std::string& expected) {
  return "line " + std::to_string(line) + " has " + std::to_string(fields) +
         (fields == 1 ? " field" : " fields") + ", " + expected;
}

// ------------------------------------------------------------ BioGRID TAB

const char* const kTab2Header =
    "#BioGRID Interaction ID\tEntrez Gene Interactor A\tEntrez Gene Interactor B\tBioGRID ID "
    "Interactor A\tBioGRID ID Interactor B\tSystematic Name Interactor A\tSystematic Name "
    "Interactor B\tOfficial Symbol Interactor A\tOfficial Symbol Interactor B\tSynonyms "
    "Interactor A\tSynonyms Interactor B\tExperimental System\tExperimental System "
    "Type\tAuthor\tPubmed ID\tOrganism Interactor A\tOrganism Interactor "
    "B\tThroughput\tScore\tModification\tPhenotypes\tQualifications\tTags\tSource Database";
// Against the 24 columns above, these 37 name the taxa "Organism ID Interactor A" and B instead of
// "Organism Interactor A" and B, and add the accession columns that the "uniprot" identifier
// needs. choose_columns looks columns up by these exact names.
const char* const kTab3Header =
    "#BioGRID Interaction ID\tEntrez Gene Interactor A\tEntrez Gene Interactor B\tBioGRID ID "
    "Interactor A\tBioGRID ID Interactor B\tSystematic Name Interactor A\tSystematic Name "
    "Interactor B\tOfficial Symbol Interactor A\tOfficial Symbol Interactor B\tSynonyms "
    "Interactor A\tSynonyms Interactor B\tExperimental System\tExperimental System "
    "Type\tAuthor\tPublication Source\tOrganism ID Interactor A\tOrganism ID Interactor "
    "B\tThroughput\tScore\tModification\tQualifications\tTags\tSource Database\tSWISS-PROT "
    "Accessions Interactor A\tTREMBL Accessions Interactor A\tREFSEQ Accessions Interactor "
    "A\tSWISS-PROT Accessions Interactor B\tTREMBL Accessions Interactor B\tREFSEQ Accessions "
    "Interactor B\tOntology Term IDs\tOntology Term Names\tOntology Term Categories\tOntology "
    "Term Qualifier IDs\tOntology Term Qualifier Names\tOntology Term Types\tOrganism Name "
    "Interactor A\tOrganism Name Interactor B";

// The first entry of a '|' list; "" for "-".
std::string_view first_entry(std::string_view field) {
  // "7157|7158" gives "7157". Without a '|', find returns npos and substr keeps the whole field.
  field = field.substr(0, field.find('|'));
  return field == "-" ? std::string_view() : field;
}

void read_biogrid(graph* g, line_reader& lines, const char* path,
                  const network_read_options& options, const std::string& identifier) {
  std::vector<std::string_view> f;
  // The column names: the header's, or the standard ones by the first row.
  std::string header;
  int header_line = 0;
  std::map<std::string, size_t> column;
  size_t n_columns = 0;
  // Leaves `f` pointing into `header`, so the row at hand has to be split after this call, not
  // before. A non-empty `header` also tells the loop below that the names are known.
  auto take_header = [&](std::string_view text) {
    header.assign(text);
    split(header, '\t', &f);
    column.clear();
    for (size_t k = 0; k < f.size(); ++k) {
      std::string_view name = f[k];
      if (k == 0 && !name.empty() && name[0] == '#') name.remove_prefix(1);
      // The '#' that marks the header line is not part of the first name. Should a name occur
      // twice, emplace keeps the first column.
      column.emplace(std::string(name), k);
    }
    n_columns = f.size();
  };
  auto find = [&](const char* name) {
    const auto c = column.find(name);
    return c == column.end() ? SIZE_MAX : c->second;
  };
  std::string format;
  // SIZE_MAX means the file has no such column, here and in find(); each of these must be tested
  // or guaranteed before it indexes a row.
  size_t id1 = SIZE_MAX, id2 = SIZE_MAX, alt1 = SIZE_MAX, alt2 = SIZE_MAX, type = SIZE_MAX,
         taxon1 = SIZE_MAX, taxon2 = SIZE_MAX;
  // Turns the options into column positions. It runs once, at the first data row, when the names
  // are settled, and ends the program if the file cannot answer what is asked.
  auto choose_columns = [&] {
    format = n_columns == 37 ? "BioGRID TAB 3.0" : n_columns == 24 ? "BioGRID TAB 2.0"
                                                                   : "BioGRID TAB";
    const char* names[][2] = {{"Entrez Gene Interactor A", "Entrez Gene Interactor B"},
                              {"Systematic Name Interactor A", "Systematic Name Interactor B"},
                              {"Official Symbol Interactor A", "Official Symbol Interactor B"},
                              {"SWISS-PROT Accessions Interactor A",
                               "SWISS-PROT Accessions Interactor B"},
                              {"BioGRID ID Interactor A", "BioGRID ID Interactor B"}};
    const char* ids[] = {"entrez", "systematic", "symbol", "uniprot", "biogrid"};
    std::string choices;
    // Goes through all five even after a match, to list in `choices` what this file offers. An
    // identifier counts only when the columns of both interactors are there, so "uniprot" is
    // refused for a TAB 2.0 file.
    for (size_t k = 0; k < 5; ++k) {
      if (find(names[k][0]) == SIZE_MAX || find(names[k][1]) == SIZE_MAX) continue;
      choices += std::string(choices.empty() ? "" : ", ") + ids[k];
      if (identifier != ids[k]) continue;
      id1 = find(names[k][0]);
      id2 = find(names[k][1]);
    }
    if (id1 == SIZE_MAX) refuse_identifier(path, format, identifier, choices.c_str());
    // A second source for proteins whose SWISS-PROT field is "-": the row loop takes the TrEMBL
    // accession for that side alone.
    if (identifier == "uniprot") {
      alt1 = find("TREMBL Accessions Interactor A");
      alt2 = find("TREMBL Accessions Interactor B");
    }
    type = find("Experimental System Type");
    taxon1 = find("Organism ID Interactor A");
    taxon2 = find("Organism ID Interactor B");
    // The TAB 3.0 names were tried first; these are the TAB 2.0 ones. Both are replaced together,
    // so the pair comes from one naming.
    if (taxon1 == SIZE_MAX || taxon2 == SIZE_MAX) {
      taxon1 = find("Organism Interactor A");
      taxon2 = find("Organism Interactor B");
    }
    // Without the column every row would keep the default kind, physical, and a filter by kind
    // would pass or drop all of them on no evidence.
    if (type == SIZE_MAX && options.interaction_type != "all") {
      tv_error("Network file %s has no Experimental System Type column: every row's kind is "
               "unknown%s",
               path, tv_option_hint(" (%s keeps them all)", "interaction-type", "all").c_str());
      tv_quit(1);
    }
    if ((taxon1 == SIZE_MAX || taxon2 == SIZE_MAX) && options.taxon > 0) {
      tv_error("Network file %s has no organism columns: %s cannot choose its rows", path,
               tv_option_named("taxon").c_str());
      tv_quit(1);
    }
  };
  // Created at the first data row, since it must be told whether there are taxon columns. Until
  // then, null also means that a header may still come and, after the loop, that the file had no
  // rows.
  std::unique_ptr<row_filter> rows;
  while (lines.next()) {
    const std::string_view line = line_text(lines.data(), lines.length());
    if (network_io::blank_or_comment(line.data(), line.size())) {
      // Of several headers before the first row the last one counts; after that row a repeated
      // header is skipped like any comment.
      if (!rows && starts_with(line, kBiogridHeader)) {
        take_header(line);
        header_line = lines.number();
      }
      continue;
    }
    if (!rows) {
      if (header.empty()) {
        const size_t fields = tab_fields(line);
        // Any width but 37 gets the 24 names of TAB 2.0, so a headerless row of 30 fields is
        // refused by the count check below, against 24.
        take_header(fields == 37 ? kTab3Header : kTab2Header);
      }
      choose_columns();
      rows = std::make_unique<row_filter>(g, options, identifier,
                                          taxon1 != SIZE_MAX && taxon2 != SIZE_MAX);
      g->reading.format = format;
    }
    split(line, '\t', &f);
    // This check keeps the column positions used below inside the row, for they were all found
    // among `n_columns` names.
    if (f.size() != n_columns)
      fail_read(path, field_count_detail(lines.number(), f.size(),
                                         header_line > 0
                                             ? "the header (line " + std::to_string(header_line) +
                                                   ") names " + std::to_string(n_columns)
                                             : format + " rows have " + std::to_string(n_columns)));
    row r;
    r.name1 = first_entry(f[id1]);
    r.name2 = first_entry(f[id2]);
    if (r.name1.empty() && alt1 != SIZE_MAX) r.name1 = first_entry(f[alt1]);
    if (r.name2.empty() && alt2 != SIZE_MAX) r.name2 = first_entry(f[alt2]);
    if (type != SIZE_MAX) {
      const std::string kind = lower(f[type]);
      r.type = kind == "physical" ? row::kind::physical
               : kind == "genetic" ? row::kind::genetic
                                   : row::kind::other;
    }
    if (taxon1 != SIZE_MAX) {
      // A field such as "-" is not a number and leaves the LLONG_MIN of the new row, so the
      // organism counts as unknown.
      parse_integer(f[taxon1], &r.taxon1);
      parse_integer(f[taxon2], &r.taxon2);
    }
    rows->add(r);
  }
  // No data row was met: an empty network is finished here. The format is set all the same,
  // because network_reading_text() says nothing when it is empty.
  if (!rows) {
    g->reading.format = "BioGRID TAB";
    network_builder nothing(g);
    finish_named_network(g, nothing);
    return;
  }
  rows->finish(path);
}

// ------------------------------------------------------------ PSI-MITAB

// One entry of a PSI-MITAB field: db:value(description), parts possibly
// double-quoted.
struct mitab_entry {
  std::string_view db, value, description;
};

std::string_view unquote(std::string_view text) {
  // The length test keeps a lone quote from being taken for both ends. One pair is removed, and
  // quotes further inside stay.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// Splits a field at its '|' in one pass, ignoring separators between double quotes. For
// psi-mi:"MI:0915"(physical association) the colon is found at 6 and the parenthesis at 16, which
// gives the db psi-mi, the value MI:0915 and the description physical association. The entries are
// views into `field`, not copies.
void mitab_entries(std::string_view field, std::vector<mitab_entry>* out) {
  out->clear();
  if (field == "-" || field.empty()) return;
  size_t start = 0;
  bool quoted = false;
  size_t colon = std::string_view::npos, open = std::string_view::npos;
  for (size_t k = 0; k <= field.size(); ++k) {
    // A '|' is supplied past the end, so the last entry is closed by the same code as the others.
    // If a quote is still open there, that entry is not added.
    const char c = k < field.size() ? field[k] : '|';
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    // The first colon outside quotes ends the database name, and later ones belong to the value. A
    // parenthesis counts only after that colon, so one inside the database name does not start a
    // description.
    if (c == ':' && colon == std::string_view::npos) colon = k;
    if (c == '(' && colon != std::string_view::npos && open == std::string_view::npos) open = k;
    if (c != '|') continue;
    const std::string_view entry = field.substr(start, k - start);
    mitab_entry e;
    if (colon != std::string_view::npos) {
      e.db = unquote(entry.substr(0, colon - start));
      // `colon` and `open` are positions in the field while `entry` starts at `start`, hence the
      // subtractions.
      const size_t value_end = open == std::string_view::npos ? entry.size() : open - start;
      e.value = unquote(entry.substr(colon - start + 1, value_end - (colon - start + 1)));
      if (open != std::string_view::npos) {
        std::string_view d = entry.substr(open - start + 1);
        if (!d.empty() && d.back() == ')') d.remove_suffix(1);
        e.description = unquote(d);
      }
    } else {
      // An entry without a colon has no database: all of it is the value, and `db` stays empty.
      e.value = unquote(entry);
    }
    out->push_back(e);
    start = k + 1;
    colon = open = std::string_view::npos;
  }
}

bool is_entrez_db(std::string_view db) { return db == "entrez gene/locuslink"; }
bool is_uniprot_db(std::string_view db) { return db == "uniprotkb" || db == "uniprot/swiss-prot"; }

// The identifier of one interactor from its id, alternative-id and alias
// fields; "" when it has none of the kind asked.
std::string_view mitab_identifier(const std::string& identifier, std::string_view id,
                                  std::string_view alt, std::string_view alias,
                                  std::vector<mitab_entry>* scratch) {
  // The identifier field goes first, the alternatives after it, and the first entry that fits is
  // returned. The result points into the field, not into `scratch`, so it survives the next use of
  // `scratch`.
  for (std::string_view field : {id, alt}) {
    mitab_entries(field, scratch);
    for (const mitab_entry& e : *scratch) {
      // Entries of this database can also hold a gene symbol, so the value must be a number; the
      // search for a symbol below uses the others.
      if (identifier == "entrez" && is_entrez_db(e.db) && all_digits(e.value)) return e.value;
      if (identifier == "biogrid" && e.db == "biogrid") return e.value;
      if (identifier == "uniprot" && is_uniprot_db(e.db)) {
        std::string_view v = e.value;
        // Isoforms are joined to their protein: "P04637-2" becomes "P04637". What follows the last
        // dash must be all digits, so an accession with another kind of suffix stays whole.
        const size_t dash = v.rfind('-');
        if (dash != std::string_view::npos && all_digits(v.substr(dash + 1))) v = v.substr(0, dash);
        return v;
      }
    }
  }
  if (identifier != "symbol") return {};
  // For a symbol, an alias described as "gene name" is preferred; failing that, an Entrez entry
  // among the alternatives whose value is not a number.
  mitab_entries(alias, scratch);
  for (const mitab_entry& e : *scratch)
    if (e.description == "gene name") return e.value;
  mitab_entries(alt, scratch);
  for (const mitab_entry& e : *scratch)
    if (is_entrez_db(e.db) && !all_digits(e.value)) return e.value;
  return {};
}

// "taxid:9606(human)|taxid:9606(Homo sapiens)" gives 9606 from its first entry. Negative taxa such
// as "taxid:-1" are accepted as they are, and "-" has no entries and gives LLONG_MIN.
long long mitab_taxon(std::string_view field, std::vector<mitab_entry>* scratch) {
  mitab_entries(field, scratch);
  long long taxon = LLONG_MIN;
  for (const mitab_entry& e : *scratch)
    if (e.db == "taxid" && parse_integer(e.value, &taxon)) return taxon;
  return LLONG_MIN;
}

// The codes are compared exactly and the ontology is not consulted, so a narrower term that is not
// listed counts as `other` and its row is kept only under "all". The first entry with a listed
// code decides.
row::kind mitab_type(std::string_view field, std::vector<mitab_entry>* scratch) {
  mitab_entries(field, scratch);
  static const char* const physical[] = {"MI:0915", "MI:0407", "MI:0914", "MI:0403"};
  static const char* const genetic[] = {"MI:0208", "MI:0794", "MI:0796", "MI:0799"};
  for (const mitab_entry& e : *scratch) {
    for (const char* p : physical)
      if (e.value == p) return row::kind::physical;
    for (const char* q : genetic)
      if (e.value == q) return row::kind::genetic;
  }
  return row::kind::other;
}

void read_mitab(graph* g, line_reader& lines, const char* path,
                const network_read_options& options, const std::string& identifier) {
  if (identifier != "entrez" && identifier != "uniprot" && identifier != "symbol" &&
      identifier != "biogrid")
    refuse_identifier(path, "PSI-MITAB", identifier, "entrez, uniprot, symbol, biogrid");
  row_filter rows(g, options, identifier, true);
  std::vector<std::string_view> f;
  std::vector<mitab_entry> scratch;
  size_t version_fields = 0;
  while (lines.next()) {
    const std::string_view line = line_text(lines.data(), lines.length());
    if (network_io::blank_or_comment(line.data(), line.size())) continue;
    split(line, '\t', &f);
    // Besides naming the version, this makes the indexes below valid: up to 11 in every row, and
    // 35 in those of 36 or more.
    if (f.size() != 15 && f.size() != 36 && f.size() != 42)
      fail_read(path, field_count_detail(lines.number(), f.size(),
                                         "PSI-MITAB rows have 15 (2.5), 36 (2.6) or 42 (2.7)"));
    // The first row names the version for the report; a later row may have another of the three
    // widths and is still read.
    if (version_fields == 0) version_fields = f.size();
    row r;
    r.name1 = mitab_identifier(identifier, f[0], f[2], f[4], &scratch);
    r.name2 = mitab_identifier(identifier, f[1], f[3], f[5], &scratch);
    r.taxon1 = mitab_taxon(f[9], &scratch);
    r.taxon2 = mitab_taxon(f[10], &scratch);
    r.type = mitab_type(f[11], &scratch);
    // The 36th column exists from version 2.6 on. A row of 15 fields cannot say that it is
    // negative and is taken as positive.
    r.negative = f.size() >= 36 && lower(f[35]) == "true";
    rows.add(r);
  }
  // Set before finish(), whose error message calls network_reading_text() and would lose its
  // counts with an empty format. Without any row, the version stays unnamed.
  g->reading.format = version_fields == 42   ? "PSI-MITAB 2.7"
                      : version_fields == 36 ? "PSI-MITAB 2.6"
                      : version_fields == 15 ? "PSI-MITAB 2.5"
                                             : "PSI-MITAB";
  rows.finish(path);
}

// ------------------------------------------------------------ STRING

void read_string(graph* g, line_reader& lines, const char* path,
                 const network_read_options& options, const std::string& identifier) {
  if (identifier != "string")
    refuse_identifier(path, "STRING links", identifier,
                      "string (STRING names proteins by its own ids; its protein.aliases file "
                      "maps them to others)");
  // `rows` keeps a reference to these options, so the changed copy must be a variable that lives
  // as long as it does.
  network_read_options o = options;
  o.interaction_type = "all";  // no type column: a links file's links are of one kind
  row_filter rows(g, o, identifier, true);
  std::vector<std::string_view> f;
  size_t n_columns = 0;
  int header_line = 0;
  while (lines.next()) {
    const std::string_view line = line_text(lines.data(), lines.length());
    if (network_io::blank_or_comment(line.data(), line.size())) continue;
    // A header is accepted before the first row. Further down the same line would be read as a row
    // and refused, since "combined_score" is not a number.
    if (n_columns == 0 && is_string_header(line)) {
      split_white(line, &f);
      n_columns = f.size();
      header_line = lines.number();
      continue;
    }
    split_white(line, &f);
    // Without a header the first row sets the width that the later ones must match.
    if (n_columns == 0) n_columns = f.size();
    if (f.size() != n_columns || f.size() < 3)
      fail_read(path, field_count_detail(lines.number(), f.size(),
                                         header_line > 0
                                             ? "the header (line " + std::to_string(header_line) +
                                                   ") names " + std::to_string(n_columns)
                                             : "the first row has " + std::to_string(n_columns)));
    row r;
    for (int side = 0; side < 2; ++side) {
      std::string_view id = f[side];
      long long taxon = LLONG_MIN;
      // "9606.ENSP00000269305" gives taxon 9606 and the name ENSP00000269305. Only the first dot
      // splits, so a protein id may contain others; when no number stands before it, the whole id
      // is the name and the taxon is unknown.
      const size_t dot = id.find('.');
      if (dot != std::string_view::npos && parse_integer(id.substr(0, dot), &taxon))
        id.remove_prefix(dot + 1);
      (side == 0 ? r.name1 : r.name2) = id;
      (side == 0 ? r.taxon1 : r.taxon2) = taxon;
    }
    // The score is the last field, so files with separate columns for each kind of evidence are
    // read by their combined score as well.
    if (!parse_integer(f.back(), &r.score) || r.score < 0)
      fail_read(path, "line " + std::to_string(lines.number()) + ": combined_score \"" +
                          std::string(f.back()) + "\" is not a whole number from 0 to 1000");
    rows.add(r);
  }
  g->reading.format = "STRING links";
  rows.finish(path);
}

}  // namespace

// Checks the options before any row is read, then hands the file to the reader of its format. `in`
// must come from network_open and is used up: its `head` is moved out and its stream read on.
void network_download_read(graph* g, network_input& in, const char* path,
                           const network_read_options& options) {
  std::string identifier = options.identifier;
  // With no identifier asked, STRING files go by their own ids, the only ones they hold, and the
  // others by Entrez Gene.
  if (identifier.empty())
    identifier = in.format == network_format::string_links ? "string" : "entrez";
  static const char* const known[] = {"entrez", "systematic", "symbol", "uniprot", "biogrid",
                                      "string"};
  if (std::find(std::begin(known), std::end(known), identifier) == std::end(known)) {
    tv_error("Unknown identifier %s: choose entrez, systematic, symbol, uniprot, biogrid or "
             "string",
             identifier.c_str());
    tv_quit(1);
  }
  const std::string& type = options.interaction_type;
  if (type != "physical" && type != "genetic" && type != "all") {
    tv_error("Unknown interaction type %s: choose physical, genetic or all", type.c_str());
    tv_quit(1);
  }
  g->reading.identifier = identifier_label(identifier);
  // The reader is given the lines network_open already took from the stream; without them the
  // header or the first row would be lost.
  line_reader lines(in.stream.get(), path, false, std::move(in.head));
  switch (in.format) {
    case network_format::biogrid_tab:
      read_biogrid(g, lines, path, options, identifier);
      break;
    case network_format::mitab:
      read_mitab(g, lines, path, options, identifier);
      break;
    // Meant for string_links. The other formats do not belong here, as they would be read as
    // STRING links.
    default:
      read_string(g, lines, path, options, identifier);
      break;
  }
}

std::string network_reading_text(const network_reading& reading) {
  // The format is set by the download readers, so an empty one means there is nothing to report.
  if (reading.format.empty()) return "";
  std::string text = reading.format + ", " + reading.identifier + " ids: " +
                     count_words(reading.rows, "row", "rows") + ", " +
                     std::to_string(reading.kept) + " kept";
  if (!reading.dropped.empty()) {
    text += "; dropped";
    for (size_t k = 0; k < reading.dropped.size(); ++k)
      text += (k ? ", " : " ") + std::to_string(reading.dropped[k].second) + " " +
              reading.dropped[k].first;
  }
  // Lists three taxa at most, starting at `from`, and ends in ", ..." if more follow. With `from`
  // 1, four taxa are shown in full as three entries, while a fifth brings the dots.
  auto taxa_list = [&](size_t from) {
    std::string list = " (";
    for (size_t k = from; k < reading.taxa.size() && k < from + 3; ++k)
      list += (k > from ? ", " : "") + std::to_string(reading.taxa[k].first) + ": " +
              std::to_string(reading.taxa[k].second);
    return list + (reading.taxa.size() > from + 3 ? ", ...)" : ")");
  };
  // Set by keep_main_organism(), which takes the first of the sorted taxa, so taxa[0] is the
  // organism kept and the list starts at 1. With 950 interactors of 9606 and 50 of 10090 it reads
  // "kept organism 9606, 950 of 1000 interactors; left out 50 interactors of 1 other taxon (10090:
  // 50)".
  if (reading.chosen_taxon != 0) {
    const long long others = reading.interactors - reading.taxa[0].second;
    text += "; kept organism " + std::to_string(reading.chosen_taxon) + ", " +
            std::to_string(reading.taxa[0].second) + " of " +
            std::to_string(reading.interactors) + " interactors; left out " +
            count_words(others, "interactor", "interactors") + " of " +
            count_words(static_cast<long long>(reading.taxa.size() - 1), "other taxon",
                        "other taxa") +
            taxa_list(1) + tv_option_hint(": %s keeps them", "taxon", "all");
  } else if (reading.taxa.size() > 1) {
    text += "; interactors of " + std::to_string(reading.taxa.size()) + " taxa" + taxa_list(0) +
            tv_option_hint(": %s keeps one", "taxon");
  }
  return text;
}

// Compares with the defaults, not with their effect: a min_score of 700 given explicitly counts as
// chosen, although the rows kept are the same.
bool network_read_options_chosen(const network_read_options& options) {
  return !options.identifier.empty() || options.interaction_type != "physical" ||
         options.taxon != 0 || options.min_score >= 0;
}

std::vector<std::pair<std::string, std::string>> network_read_parameters(
    const std::vector<network_read_options>& options, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> out;
  bool chosen = false;
  for (const network_read_options& o : options) chosen = chosen || network_read_options_chosen(o);
  // Also covers an empty list, for which `chosen` stays false, so options[0] below exists.
  if (!chosen) return out;
  const std::string first = network_read_options_text(options[0]);
  out.emplace_back(name, first);
  // The later networks are listed only where they differ from the first, numbered from 1: of
  // three, with the third one different, the names are `name` and `name` followed by 3.
  for (size_t k = 1; k < options.size(); ++k) {
    const std::string text = network_read_options_text(options[k]);
    if (text != first) out.emplace_back(name + std::to_string(k + 1), text);
  }
  return out;
}

// Writes the options as given, so an unset min_score appears as its negative value and not as 700.
// network_read_parameters() compares readings by this text, so an option added later must appear
// here, or two readings that differ in it would pass for the same.
std::string network_read_options_text(const network_read_options& options) {
  return "identifier=" + options.identifier + " interaction_type=" + options.interaction_type +
         " taxon=" + (options.taxon == kTaxonAll ? "all" : std::to_string(options.taxon)) +
         " min_score=" + std::to_string(options.min_score);
}
