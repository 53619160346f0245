// The Gene Ontology options that score, align and polish share.
#include <memory>
#include <sstream>

#include "cli.h"
#include "gene_ontology.h"
#include "run_record.h"

namespace {

// Declares the Gene Ontology options on a subcommand, checks the parsed values against each other,
// and turns them into reading options, a similarity request and entries of the run record. All of
// this works on one go_flags, which add_go_flags binds by address, so it must stay alive until
// parsing is over. check_go_flags needs the parsed values, since it tests combinations that no
// single option's check can see. An empty similarity name is the switch that leaves GO similarity
// out.
std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> words;
  std::stringstream in(text);
  std::string word;
  // Empty pieces are skipped: "IEA,,ND," gives IEA and ND, and an empty text gives an empty list.
  while (std::getline(in, word, ','))
    if (!word.empty()) words.push_back(word);
  return words;
}

// "auto" has no branch of its own and falls through to automatic; the IsMember check on
// --go-column keeps other words out of the command line.
go_column column_of(const std::string& name) {
  if (name == "id") return go_column::object_id;
  if (name == "symbol") return go_column::symbol;
  if (name == "synonym") return go_column::synonym;
  return go_column::automatic;
}

}  // namespace

go_annotation_options go_flags::options() const {
  go_annotation_options o;
  o.column = column_of(column);
  o.taxa = comma_list(taxa);
  o.exclude_evidence = comma_list(exclude_evidence);
  o.aspects = aspects;
  return o;
}

std::shared_ptr<const go_similarity_request> go_flags::request() const {
  // Null stands for "no GO similarity"; polish passes the result on as it is, to the similarity
  // options and to the checkpoint header.
  if (similarity.empty()) return nullptr;
  auto r = std::make_shared<go_similarity_request>();
  r->files = files;
  r->ontology = ontology;
  r->options = options();
  r->share = share;
  r->kind = similarity == "resnik" ? go_similarity_kind::resnik : go_similarity_kind::jaccard;
  // A negative least selects the default of the chosen measure, so the kind must be set first. A 0
  // is a real threshold and is kept.
  r->least = least >= 0 ? least : go_similarity_default_least(r->kind);
  r->most = most;
  return r;
}

CLI::Option* add_go_flags(CLI::App* sub, go_flags* flags, bool measures, bool similarity) {
  CLI::Option* go = sub->add_option(
      "--go", flags->files,
      "GO annotations: a GAF 2.0/2.1/2.2 or NCBI gene2go file (.gz too) for both networks, or "
      "given twice, one for Network 1 then one for Network 2");
  // Each --go takes one file and repeats add up: "--go a --go b" gives {a, b}. The limit of two
  // files is left to check_go_flags.
  go->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->expected(1);
  sub->add_option("--go-ontology", flags->ontology,
                  "The ontology the annotations name: OBO 1.2/1.4 (go-basic.obo; .gz too)");
  sub->add_option("--go-column", flags->column,
                  "The GAF column that names the proteins: id (2), symbol (3), synonym (11), or "
                  "auto: whichever matches most nodes of each network")
      ->check(CLI::IsMember({"auto", "id", "symbol", "synonym"}))
      ->capture_default_str();
  sub->add_option("--go-taxon", flags->taxa,
                  "Keep only annotations of these NCBI taxa (comma-separated, e.g. 9606,10090; "
                  "default: every taxon)");
  sub->add_option("--go-exclude-evidence", flags->exclude_evidence,
                  "Leave out annotations of these evidence codes (comma-separated, e.g. IEA,ND)");
  sub->add_option("--go-aspects", flags->aspects,
                  "Aspects kept: any of P (process), F (function), C (component)")
      ->capture_default_str();
  sub->add_option("--go-share", flags->share,
                  "Terms on more than this share of the annotated proteins (both networks) never "
                  "count as shared")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  // The two switches fit the options to the subcommand: polish passes false and true, so it gets
  // --node-sim-go but no shuffles.
  if (measures) {
    sub->add_option("--go-shuffles", flags->shuffles,
                    "Alignments with the images shuffled for the random baseline (0: none)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    sub->add_option("--go-seed", flags->seed, "Seed of the shuffles")->capture_default_str();
  }
  if (similarity) {
    sub->add_option("--node-sim-go", flags->similarity,
                    "Node similarity from the --go annotations, blended with --alpha: jaccard "
                    "(of the propagated term sets) or resnik (best-match average)")
        ->check(CLI::IsMember({"jaccard", "resnik"}));
    sub->add_option("--node-sim-go-min", flags->least,
                    "Least similarity kept (default: 0.3 for jaccard, 3 for resnik)")
        ->check(CLI::NonNegativeNumber);
    sub->add_option("--node-sim-go-pairs", flags->most,
                    "Most pairs kept for a Network 1 protein, its most similar")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
  }
  return go;
}

void check_go_flags(const go_flags& flags) {
  if (flags.files.size() > 2)
    throw CLI::ValidationError("--go", "at most two files: one for both networks, or one a network");
  // This test and the next make --go and --go-ontology come together or not at all.
  if (!flags.files.empty() && flags.ontology.empty())
    throw CLI::RequiresError("--go", "--go-ontology");
  if (flags.files.empty() && !flags.ontology.empty())
    throw CLI::RequiresError("--go-ontology", "--go");
  if (!flags.similarity.empty() && flags.files.empty())
    throw CLI::RequiresError("--node-sim-go", "--go");
  // Order and repeats are free, so "CP" passes, while "PX", "p" and an empty text are refused.
  if (flags.aspects.empty() || flags.aspects.find_first_not_of("PFC") != std::string::npos)
    throw CLI::ValidationError("--go-aspects", "letters of P, F and C, not '" + flags.aspects + "'");
}

void add_go_parameters(run_record* record, const go_flags& flags) {
  std::string files;
  for (const std::string& f : flags.files) files += (files.empty() ? "" : ", ") + json_string(f);
  record->parameter("go", flags.files.empty() ? "null" : "[" + files + "]");
  record->parameter("go_ontology", json_string_or_null(flags.ontology));
  // Without annotations the other settings have no effect, so the record holds only the two
  // entries above.
  if (flags.files.empty()) return;
  record->parameter("go_column", json_string(flags.column));
  record->parameter("go_taxon", json_string_or_null(flags.taxa));
  record->parameter("go_exclude_evidence", json_string_or_null(flags.exclude_evidence));
  record->parameter("go_aspects", json_string(flags.aspects));
  record->parameter("go_share", json_number(flags.share));
  for (const std::string& f : flags.files) record->inputs.push_back({"go_annotations", f});
  record->inputs.push_back({"go_ontology", flags.ontology});
}
