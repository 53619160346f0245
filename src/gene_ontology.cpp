// Gene Ontology: the ontology and annotation readers, the measures of an
// alignment and the similarity of annotated proteins.
#include "gene_ontology.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "carrier.h"
#include "checkpoint.h"
#include "evaluation.h"
#include "graph.h"
#include "graph_read.h"
#include "replica_exchange.h"
#include "run_record.h"
#include "tavrouimain.h"
#include "utils.h"

using network_io::line_reader;
using network_io::line_text;
using network_io::split;
using network_io::split_white;
using network_io::starts_with;

namespace {

constexpr const char* kOntologyWhat = "GO ontology file";
constexpr const char* kAnnotationWhat = "GO annotation file";

// Does not return, and callers rely on it: they go on to use a field, a stanza or a view that
// would be missing or malformed if control came back here.
[[noreturn]] void fail_line(const char* what, const char* path, long long line,
                            const std::string& detail) {
  tv_error("Error in %s (line = %lld): %s: %s", what, line, detail.c_str(), path);
  tv_quit(1);
}

// The result is never null, since a failed open ends the run here. Both readers hand the stream
// straight to a file_ptr, which then owns it.
FILE* open_or_fail(const char* path, const char* what) {
  FILE* f = tv_open_read(path);
  if (!f) {
    tv_error("Couldn't open %s: %s", what, path);
    tv_quit(1);
  }
  return f;
}

// The result is a view into the caller's text, so it lives no longer than that text. The casts to
// unsigned char keep bytes above 127 from reaching the space test as negative numbers.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space_char(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space_char(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The first word of an OBO value: an id, before any comment or qualifier.
std::string_view first_word(std::string_view value) {
  // "GO:0008150 ! biological_process" gives "GO:0008150", and "GO:0008150{x}" gives the same,
  // because '!' and '{' end the word even without a space before them. A value that starts with
  // one of them gives an empty word, which the callers test for.
  value = trim(value);
  size_t end = 0;
  while (end < value.size() && !is_space_char(static_cast<unsigned char>(value[end])) &&
         value[end] != '!' && value[end] != '{')
    ++end;
  return value.substr(0, end);
}

// The index selects a slot in the three-element counters, in the order P, F, C. Any other
// character gives -1, so callers must test the sign before indexing.
int aspect_index(char aspect) { return aspect == 'P' ? 0 : aspect == 'F' ? 1 : aspect == 'C' ? 2 : -1; }

// One [Term] stanza as written in the file. Parents, alternative ids and the replacement stay as
// text because a stanza may name terms that are defined further down; numbers are given only after
// the whole file is read. The line is that of the stanza's opening, for error messages.
struct raw_term {
  std::string id;
  char aspect = '-';
  std::vector<std::string> alt_ids, parents;
  bool obsolete = false;
  std::string replaced_by;
  long long line = 0;
};

}  // namespace

// Returns the term number, -2 for an id that was dropped as obsolete, or -1 for an id the ontology
// does not have. Live numbers are looked up first, so an id present in both maps counts as live.
// The annotation reader counts the two failures separately.
int go_ontology::find(std::string_view id) const {
  auto it = number.find(std::string(id));
  if (it != number.end()) return it->second;
  return dropped.count(std::string(id)) ? -2 : -1;
}

std::string go_ontology::summary() const {
  // A term without a recognised namespace keeps the aspect '-' and is counted in none of the
  // three, so they can add up to less than the number of terms.
  long long per[3] = {0, 0, 0};
  for (char a : aspect)
    if (aspect_index(a) >= 0) ++per[aspect_index(a)];
  std::string text = count_text(terms()) + " terms (P " + count_text(per[0]) + ", F " +
                     count_text(per[1]) + ", C " + count_text(per[2]) + "), " +
                     count_text(links) + " is_a/part_of links, " + count_text(alt_ids) + " alt_ids";
  const long long obsolete = obsolete_replaced + obsolete_dropped;
  if (obsolete > 0)
    text += "; " + count_text(obsolete) + " obsolete terms: " + count_text(obsolete_replaced) +
            " followed through replaced_by, " + count_text(obsolete_dropped) + " dropped";
  if (other_relations > 0)
    text += "; " + count_text(other_relations) + " other relations not followed";
  if (unknown_links > 0) text += "; " + count_text(unknown_links) + " links to unknown terms left out";
  return text;
}

// Works in passes over the collected stanzas: number the live terms, attach alternative and
// obsolete ids to those numbers, turn the parent names into numbers, then flatten each term's
// ancestors into one array. Each pass needs the one before it to be complete, because the file may
// mention a term before defining it.
go_ontology go_ontology_read(const char* path) {
  file_ptr in(open_or_fail(path, kOntologyWhat));
  line_reader reader(in.get(), path, false, {}, "Error reading GO ontology file: %s");
  std::vector<raw_term> raw;
  go_ontology o;
  enum { header, term, other } where = header;
  while (reader.next()) {
    const std::string_view line = trim(line_text(reader.data(), reader.length()));
    const long long number = reader.number();
    if (line.empty() || line[0] == '!') continue;
    if (line[0] == '[') {
      if (line.back() != ']') fail_line(kOntologyWhat, path, number, "a stanza name without ']'");
      // A stanza can be checked for its id only once it has ended, that is, when the next one
      // opens. This must come before the state changes, while raw.back() is still the stanza that
      // ended.
      if (where == term && raw.back().id.empty())
        fail_line(kOntologyWhat, path, raw.back().line, "a [Term] without an id");
      where = line == "[Term]" ? term : other;
      if (where == term) {
        raw.emplace_back();
        raw.back().line = number;
      }
      continue;
    }
    // Only the first colon separates, as values hold colons too: "id: GO:0008150" gives the tag
    // "id" and the value "GO:0008150".
    const size_t colon = line.find(':');
    const std::string_view tag = line.substr(0, colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos || tag.empty() ||
        std::any_of(tag.begin(), tag.end(), [](char c) { return is_space_char(static_cast<unsigned char>(c)); }))
      fail_line(kOntologyWhat, path, number, "neither a stanza '[Term]' nor a 'tag: value' line");
    const std::string_view value = trim(line.substr(colon + 1));
    if (where == header) {
      if (tag == "format-version") o.format_version = std::string(value);
      continue;
    }
    if (where == other) continue;
    // A term state implies that a stanza was appended, so back() exists. The reference stays valid
    // for this line because raw grows only at stanza lines.
    raw_term& t = raw.back();
    const std::string_view word = first_word(value);
    if (tag == "id") {
      if (word.empty()) fail_line(kOntologyWhat, path, number, "an empty id");
      t.id = std::string(word);
    } else if (tag == "namespace") {
      t.aspect = word == "biological_process"   ? 'P'
                 : word == "molecular_function" ? 'F'
                 : word == "cellular_component" ? 'C'
                                                : '-';
    } else if (tag == "alt_id") {
      if (!word.empty()) t.alt_ids.emplace_back(word);
    } else if (tag == "is_a") {
      if (word.empty()) fail_line(kOntologyWhat, path, number, "is_a without a term");
      t.parents.emplace_back(word);
    } else if (tag == "relationship") {
      // The value reads as a relation followed by its target, as in "part_of GO:0005634 !
      // nucleus". A part_of target joins the is_a parents, so annotations propagate along both
      // kinds of link alike; other relations are only counted.
      std::vector<std::string_view> words;
      split_white(value, &words);
      if (words.size() < 2) fail_line(kOntologyWhat, path, number, "a relationship without a term");
      if (words[0] == "part_of")
        t.parents.emplace_back(first_word(words[1]));
      else
        ++o.other_relations;
    } else if (tag == "is_obsolete") {
      t.obsolete = word == "true";
    } else if (tag == "replaced_by") {
      // The first replacement wins when a stanza lists several.
      if (t.replaced_by.empty()) t.replaced_by = std::string(word);
    }
  }
  // A stream error must not let a partly read ontology pass for a whole one, so this is checked
  // before any numbering.
  if (ferror(in.get()) || !tv_rest_reads(in.get(), path)) {
    tv_error("Error reading GO ontology file: %s", path);
    tv_quit(1);
  }
  // The last stanza has no following stanza line to trigger the id check in the loop.
  if (where == term && raw.back().id.empty())
    fail_line(kOntologyWhat, path, raw.back().line, "a [Term] without an id");

  // Primary ids first, then alt_ids, then the obsolete terms through their
  // replacements (which may be obsolete in turn).
  std::unordered_map<std::string, size_t> raw_of;
  for (size_t k = 0; k < raw.size(); ++k) {
    // Obsolete stanzas enter this map too, so an id defined once live and once obsolete is also
    // refused, and replacement chains can be followed through it.
    if (!raw_of.emplace(raw[k].id, k).second)
      fail_line(kOntologyWhat, path, raw[k].line, "term " + raw[k].id + " defined twice");
    if (raw[k].obsolete) continue;
    // The number is taken before the id is appended, so it equals the index of the new entry in
    // ids and aspect. These arrays must grow together.
    o.number[raw[k].id] = o.terms();
    o.ids.push_back(raw[k].id);
    o.aspect.push_back(raw[k].aspect);
  }
  if (o.ids.empty()) {
    tv_error("No term in the GO ontology file (no [Term] stanza with an id that is not "
             "obsolete): %s",
             path);
    tv_quit(1);
  }
  // Runs after every primary id has its number, because emplace never overwrites: an id that is
  // both a primary id and an alternative keeps its primary meaning, and the first of two terms
  // claiming one alternative id gets it. Only accepted ids are counted.
  for (const raw_term& t : raw) {
    if (t.obsolete) continue;
    const int n = o.number[t.id];
    for (const std::string& alt : t.alt_ids)
      if (o.number.emplace(alt, n).second) ++o.alt_ids;
  }
  for (const raw_term& t : raw) {
    if (!t.obsolete) continue;
    std::string target = t.replaced_by;
    // A chain of replacements ends at a live term, or it is dropped.
    for (size_t step = 0; step < raw.size() && !target.empty(); ++step) {
      // With A replaced by B, and B obsolete and replaced by C, the target moves from B to C and
      // stops there if C is live. An unknown target becomes empty. The step limit ends a ring of
      // replacements such as A to B to A, which would otherwise loop for ever.
      if (o.number.count(target)) break;
      auto it = raw_of.find(target);
      target = it == raw_of.end() ? std::string() : raw[it->second].replaced_by;
    }
    // The loop can also stop at its step limit with a name that leads nowhere, so the target is
    // looked up again and not taken as found.
    auto live = target.empty() ? o.number.end() : o.number.find(target);
    if (live != o.number.end()) {
      const int n = live->second;
      // An obsolete id becomes another name for its replacement's number, so old annotations still
      // land on a live term. emplace leaves the id alone if a live term already claims it as an
      // alternative.
      o.number.emplace(t.id, n);
      for (const std::string& alt : t.alt_ids) o.number.emplace(alt, n);
      ++o.obsolete_replaced;
    } else {
      // Remembering dropped ids lets find() tell an obsolete term from one that was never defined.
      o.dropped.emplace(t.id, 1);
      for (const std::string& alt : t.alt_ids) o.dropped.emplace(alt, 1);
      ++o.obsolete_dropped;
    }
  }

  // Parents by number, then every term's ancestors, depth first without
  // recursion (a deep chain must not exhaust the stack).
  const int n = o.terms();
  std::vector<std::vector<int>> parents(static_cast<size_t>(n));
  std::vector<long long> line_of(static_cast<size_t>(n));
  for (const raw_term& t : raw) {
    if (t.obsolete) continue;
    const int k = o.number[t.id];
    line_of[static_cast<size_t>(k)] = t.line;
    for (const std::string& p : t.parents) {
      // The lookup goes through the full name map, so a parent given by an alternative id, or by
      // an obsolete id with a live replacement, resolves to the live term. A link to a dropped or
      // undefined id is counted and left out.
      auto it = o.number.find(p);
      if (it == o.number.end()) {
        ++o.unknown_links;
        continue;
      }
      parents[static_cast<size_t>(k)].push_back(it->second);
      ++o.links;
    }
  }
  std::vector<std::vector<int>> closure(static_cast<size_t>(n));
  std::vector<char> state(static_cast<size_t>(n), 0);  // 0 new, 1 open, 2 done
  // Each entry holds a term and the position of the next parent to visit, which is what a
  // recursive call would keep in its frame.
  std::vector<std::pair<int, size_t>> stack;
  for (int root = 0; root < n; ++root) {
    if (state[static_cast<size_t>(root)]) continue;
    stack.emplace_back(root, 0);
    state[static_cast<size_t>(root)] = 1;
    while (!stack.empty()) {
      // These are references into the stack's top entry. Pushing a parent may move the stack's
      // storage, so the position is advanced before the push and neither name is used after it;
      // the loop then starts again with the new top.
      auto& [t, next] = stack.back();
      const std::vector<int>& ps = parents[static_cast<size_t>(t)];
      if (next < ps.size()) {
        const int p = ps[next++];
        // An open term is still on the stack, so reaching it again means that it is its own
        // ancestor. Propagation needs an acyclic graph, and a cycle would leave these closures
        // incomplete.
        if (state[static_cast<size_t>(p)] == 1)
          fail_line(kOntologyWhat, path, line_of[static_cast<size_t>(p)],
                    "the is_a and part_of links of " + o.ids[static_cast<size_t>(p)] +
                        " form a cycle");
        if (state[static_cast<size_t>(p)] == 0) {
          state[static_cast<size_t>(p)] = 1;
          stack.emplace_back(p, 0);
        }
        continue;
      }
      // Every parent is done by now, so the parents' closures can simply be merged. The term
      // itself is included, which makes a direct term part of its own propagated set.
      std::vector<int>& all = closure[static_cast<size_t>(t)];
      all.push_back(t);
      for (int p : ps) {
        const std::vector<int>& up = closure[static_cast<size_t>(p)];
        all.insert(all.end(), up.begin(), up.end());
      }
      std::sort(all.begin(), all.end());
      // Two parents may share ancestors. If D has parents B and C, both under A, the merge gives
      // D, B, A, C, A and this keeps A once.
      all.erase(std::unique(all.begin(), all.end()), all.end());
      state[static_cast<size_t>(t)] = 2;
      stack.pop_back();
    }
  }
  // The ancestors of term t lie in ancestors from ancestor_start[t] up to, but not including,
  // ancestor_start[t + 1]. Closures of sizes 1, 2 and 3 give the starts 0, 1, 3, 6; the extra last
  // entry lets the final term be read like the others.
  o.ancestor_start.assign(static_cast<size_t>(n) + 1, 0);
  size_t total = 0;
  for (int t = 0; t < n; ++t) {
    o.ancestor_start[static_cast<size_t>(t)] = static_cast<uint32_t>(total);
    total += closure[static_cast<size_t>(t)].size();
  }
  o.ancestor_start[static_cast<size_t>(n)] = static_cast<uint32_t>(total);
  o.ancestors.reserve(total);
  for (std::vector<int>& c : closure) {
    o.ancestors.insert(o.ancestors.end(), c.begin(), c.end());
    // Swapping with an empty vector releases the memory at once, where clear() would keep the
    // capacity of each copied closure until the function ends.
    std::vector<int>().swap(c);
  }
  return o;
}

// ------------------------------------------------------------ annotations

const char* go_column_name(go_column column) {
  // These words also go into the checkpoint identity, so changing one changes the identity of runs
  // with the same settings.
  switch (column) {
    case go_column::object_id:
      return "object id";
    case go_column::symbol:
      return "symbol";
    case go_column::synonym:
      return "synonym";
    default:
      return "auto";
  }
}

// Every row is either kept or counted under one reason for leaving it out, except that repeated
// pairs are found afterwards among the kept rows. The kept count therefore includes the repeated
// ones.
std::string go_annotation_file::summary() const {
  std::string text = format + ": " + count_text(rows) + " rows, " + count_text(kept) +
                     " kept (P " + count_text(per_aspect[0]) + ", F " + count_text(per_aspect[1]) +
                     ", C " + count_text(per_aspect[2]) + ") on " +
                     count_text(static_cast<long long>(products.size())) + " products";
  std::vector<std::string> out;
  auto add = [&](long long n, const char* why) {
    if (n > 0) out.push_back(count_text(n) + " " + why);
  };
  add(negated, "NOT");
  add(other_taxon, "of other taxa");
  add(aspect_left_out, "of aspects left out");
  add(evidence_left_out, "by evidence code");
  add(unknown_term, "naming terms not in the ontology");
  add(obsolete_term, "naming obsolete terms without replacement");
  add(repeated, "repeating a protein-term pair");
  if (!out.empty()) {
    text += "; left out:";
    for (size_t k = 0; k < out.size(); ++k) text += (k ? ", " : " ") + out[k];
  }
  return text;
}

// The first line that is not blank fixes the format, and both formats are then reduced to the same
// few fields. The filters run in a fixed order and a row stops at the first that rejects it, so it
// is counted under one reason only.
go_annotation_file go_annotations_read(const char* path, const go_ontology& ontology,
                                       const go_annotation_options& options) {
  file_ptr in(open_or_fail(path, kAnnotationWhat));
  line_reader reader(in.get(), path, false, {}, "Error reading GO annotation file: %s");
  go_annotation_file file;
  file.path = path;
  std::unordered_map<std::string, int> product_of;
  // Both vectors are reused from row to row and hold views into the current line, so whatever a
  // product keeps is copied into strings.
  std::vector<std::string_view> f, parts;
  bool gaf = false, known = false;
  auto listed = [](const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
  };
  while (reader.next()) {
    const std::string_view line = line_text(reader.data(), reader.length());
    const long long number = reader.number();
    if (!known) {
      if (trim(line).empty()) continue;
      if (starts_with(line, "!gaf-version:")) {
        // 13 is the length of "!gaf-version:", so this is the text after the colon.
        const std::string_view version = trim(line.substr(13));
        if (version != "2.0" && version != "2.1" && version != "2.2")
          fail_line(kAnnotationWhat, path, number,
                    "GAF version " + std::string(version) + " is not read (GAF 2.0, 2.1 and 2.2 are)");
        file.format = "GAF " + std::string(version);
        gaf = true;
      } else if (starts_with(line, "#tax_id\tGeneID\tGO_ID") ||
                 (starts_with(line, "#") && line.find("GeneID") != std::string_view::npos &&
                  line.find("GO_ID") != std::string_view::npos)) {
        file.format = "gene2go";
      } else {
        fail_line(kAnnotationWhat, path, number,
                  "neither a GAF ('!gaf-version: 2.x' first) nor an NCBI gene2go file ('#tax_id "
                  "GeneID GO_ID ...' header)");
      }
      known = true;
      continue;
    }
    if (line.empty() || line[0] == (gaf ? '!' : '#')) continue;
    split(line, '\t', &f);
    std::string_view key, id, symbol, synonyms, qualifier, term, evidence, taxon;
    char aspect = 0;
    if (gaf) {
      // Fifteen columns are enough to accept a row, as nothing past f[12] is read.
      if (f.size() < 15)
        fail_line(kAnnotationWhat, path, number,
                  "a GAF row has 17 TAB-separated columns, this one " + std::to_string(f.size()));
      id = f[1];
      symbol = f[2];
      qualifier = f[3];
      term = f[4];
      evidence = f[6];
      synonyms = f[10];
      taxon = f[12];
      // A field that is not exactly one character leaves the aspect at 0, which the check below
      // rejects.
      if (f[8].size() == 1) aspect = f[8][0];
      if (starts_with(taxon, "taxon:")) taxon.remove_prefix(6);
      // "taxon:9606|taxon:10090" becomes "9606": the prefix is gone and only the first taxon
      // counts. Without a bar, find gives npos and the whole text stays. The result has the bare
      // form that gene2go uses, so one taxon list serves both formats.
      taxon = taxon.substr(0, taxon.find('|'));
    } else {
      if (f.size() < 8)
        fail_line(kAnnotationWhat, path, number,
                  "a gene2go row has 8 TAB-separated columns, this one " + std::to_string(f.size()));
      taxon = f[0];
      id = f[1];
      term = f[2];
      evidence = f[3];
      qualifier = f[4];
      // The category words map to the GAF letters, so everything after this works on one alphabet.
      aspect = f[7] == "Process" ? 'P' : f[7] == "Function" ? 'F' : f[7] == "Component" ? 'C' : 0;
    }
    if (id.empty()) fail_line(kAnnotationWhat, path, number, "no protein id");
    if (!starts_with(term, "GO:")) fail_line(kAnnotationWhat, path, number, "no GO id in the GO column");
    if (aspect_index(aspect) < 0)
      fail_line(kAnnotationWhat, path, number,
                gaf ? "the aspect is not P, F or C" : "the category is not Process, Function or Component");
    // Counted only once the row is well formed; a malformed row ends the run and never counts as
    // left out.
    ++file.rows;
    bool negated = false;
    // The qualifier is cut at bars and spaces and each piece is compared whole. "NOT|part_of" has
    // 11 characters: the first piece ends at 3 and is "NOT", the second starts at 4 and ends at
    // 11, and the next start of 12 ends the loop. An empty qualifier makes one empty piece.
    for (size_t at = 0; at <= qualifier.size();) {
      size_t end = qualifier.find_first_of("| ", at);
      if (end == std::string_view::npos) end = qualifier.size();
      if (qualifier.substr(at, end - at) == "NOT") negated = true;
      at = end + 1;
    }
    // A NOT row states that the protein lacks the term, so keeping it would turn the statement
    // round.
    if (negated) {
      ++file.negated;
      continue;
    }
    // An empty taxon list means no filtering by taxon.
    if (!options.taxa.empty() && !listed(options.taxa, taxon)) {
      ++file.other_taxon;
      continue;
    }
    // The aspects are a string of letters, such as "PF" for two of the three. An empty string
    // leaves out every row.
    if (options.aspects.find(aspect) == std::string::npos) {
      ++file.aspect_left_out;
      continue;
    }
    if (listed(options.exclude_evidence, evidence)) {
      ++file.evidence_left_out;
      continue;
    }
    // The ontology resolves alternative and replaced ids here, so rows that name one term by
    // different ids get the same number.
    const int t = ontology.find(term);
    if (t == -1) {
      ++file.unknown_term;
      continue;
    }
    if (t == -2) {
      ++file.obsolete_term;
      continue;
    }
    ++file.kept;
    ++file.per_aspect[aspect_index(aspect)];
    // GAF rows may come from several databases that use the same id, so the database name is part
    // of the key. The product itself keeps the bare id, which is what node names are compared
    // with.
    std::string product_key = gaf ? std::string(f[0]) + ":" + std::string(id) : std::string(id);
    // The index offered is the size before a product is added, so it is right for a fresh key and
    // ignored for a known one. Symbol and synonyms come from the product's first kept row; a
    // product with no kept row is never created.
    auto [it, fresh] = product_of.emplace(std::move(product_key), static_cast<int>(file.products.size()));
    if (fresh) {
      file.products.emplace_back();
      go_annotation_file::product& p = file.products.back();
      p.id = std::string(id);
      p.symbol = std::string(symbol);
      split(synonyms, '|', &parts);
      for (std::string_view s : parts)
        if (!trim(s).empty()) p.synonyms.emplace_back(trim(s));
    }
    file.products[static_cast<size_t>(it->second)].terms.push_back(t);
  }
  if (ferror(in.get()) || !tv_rest_reads(in.get(), path)) {
    tv_error("Error reading GO annotation file: %s", path);
    tv_quit(1);
  }
  // Only a file without any nonblank line gets here with no format. A file that has just its
  // header passes, with no products.
  if (!known) {
    tv_error("The GO annotation file is empty: %s", path);
    tv_quit(1);
  }
  // Duplicates are removed once at the end: terms 5, 2, 5 become 2, 5 and add one to the repeated
  // count. Rows that differ only in evidence, or name the same term by an old id, are repeats in
  // this sense.
  for (go_annotation_file::product& p : file.products) {
    std::sort(p.terms.begin(), p.terms.end());
    const size_t before = p.terms.size();
    p.terms.erase(std::unique(p.terms.begin(), p.terms.end()), p.terms.end());
    file.repeated += static_cast<long long>(before - p.terms.size());
  }
  return file;
}

namespace {

// The names a product gives in a column.
template <typename F>
void each_name(const go_annotation_file::product& p, go_column column, F&& use) {
  // The object id needs no test for emptiness because the reader refuses rows without one. An
  // empty symbol is skipped, as gene2go products have none. The automatic column yields no names,
  // so callers must settle on a real column first.
  if (column == go_column::object_id) use(p.id);
  if (column == go_column::symbol && !p.symbol.empty()) use(p.symbol);
  if (column == go_column::synonym)
    for (const std::string& s : p.synonyms) use(s);
}

// The result of matching one annotation file to one network: the column chosen, how many distinct
// nodes it names, and each node's terms, sorted and without repeats.
struct network_match {
  go_column column = go_column::object_id;
  int matched = 0;
  std::vector<std::vector<int>> terms;  // direct terms per node
  std::string tried;                    // "object id (0 nodes), symbol (12 nodes)"
};

// Two passes: the first counts the nodes each candidate column names, the second collects terms
// through the best column alone. Mixing columns would let a synonym of one protein add terms to a
// node already named by another's id.
network_match match_network(const go_annotation_file& file, const graph* g,
                            go_column asked) {
  std::vector<go_column> columns;
  // gene2go rows carry neither symbols nor synonyms, so the object id is used whatever column was
  // asked for.
  if (file.format == "gene2go")
    columns = {go_column::object_id};
  else if (asked == go_column::automatic)
    columns = {go_column::object_id, go_column::symbol, go_column::synonym};
  else
    columns = {asked};
  network_match best;
  // Starting below zero makes the first column win even when it names no node, so the column
  // reported is always one that was tried.
  best.matched = -1;
  std::vector<int> seen(static_cast<size_t>(g->n_vertices), -1);
  for (size_t k = 0; k < columns.size(); ++k) {
    int matched = 0;
    for (const go_annotation_file::product& p : file.products)
      each_name(p, columns[k], [&](const std::string& name) {
        const int v = graph_find_named_vertex(g, name, false);
        // seen holds the last column pass that counted a node. A node named by several products
        // counts once per column, and the array needs no clearing between passes.
        if (v >= 0 && seen[static_cast<size_t>(v)] != static_cast<int>(k)) {
          seen[static_cast<size_t>(v)] = static_cast<int>(k);
          ++matched;
        }
      });
    best.tried += std::string(best.tried.empty() ? "" : ", ") + go_column_name(columns[k]) + " (" +
                  count_text(matched) + (matched == 1 ? " node)" : " nodes)");
    // Strictly more matches are needed to replace the best, so a tie goes to the column tried
    // earlier, with the object id first.
    if (matched > best.matched) {
      best.matched = matched;
      best.column = columns[k];
    }
  }
  best.terms.assign(static_cast<size_t>(g->n_vertices), {});
  for (const go_annotation_file::product& p : file.products)
    each_name(p, best.column, [&](const std::string& name) {
      const int v = graph_find_named_vertex(g, name, false);
      if (v < 0) return;
      std::vector<int>& t = best.terms[static_cast<size_t>(v)];
      // Several products can name one node; it gets the union of their terms, and the loop below
      // removes the overlap.
      t.insert(t.end(), p.terms.begin(), p.terms.end());
    });
  for (std::vector<int>& t : best.terms) {
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
  }
  return best;
}

}  // namespace

go_annotated go_annotate(const std::vector<const go_annotation_file*>& files,
                         const go_ontology& ontology, const graph* network1,
                         const graph* network2, const go_annotation_options& options,
                         double share) {
  go_annotated a;
  a.n1 = network1->n_vertices;
  a.n2 = network2->n_vertices;
  a.share = share;
  // A single file serves both networks, while with two files the first belongs to Network 1 and
  // the second to Network 2, so their order matters. An empty list makes at() throw.
  const go_annotation_file* file1 = files.at(0);
  const go_annotation_file* file2 = files.size() > 1 ? files[1] : files[0];
  for (const go_annotation_file* f : files)
    a.lines.push_back("GO annotations " + f->path + " read. " + f->summary());
  network_match m1 = match_network(*file1, network1, options.column);
  network_match m2 = match_network(*file2, network2, options.column);
  auto refuse = [](const go_annotation_file* f, const char* networks, const std::string& tried) {
    tv_error("No protein of the GO annotation file names a node of %s (columns tried: %s): %s",
             networks, tried.c_str(), f->path.c_str());
    tv_quit(1);
  };
  // With one file it is enough that either network matches, since the other may simply not be
  // covered. With two files each must match its own network.
  const bool one = files.size() == 1;
  if (one && m1.matched == 0 && m2.matched == 0)
    refuse(file1, "either network", "Network 1 " + m1.tried + "; Network 2 " + m2.tried);
  if (!one && m1.matched == 0) refuse(file1, "Network 1", m1.tried);
  if (!one && m2.matched == 0) refuse(file2, "Network 2", m2.tried);
  a.column1 = m1.column;
  a.column2 = m2.column;
  auto matched_line = [](const char* which, const network_match& m, const graph* g) {
    return "GO " + std::string(which) + ": " + count_text(m.matched) + " of " + count_text(g->n_vertices) +
           " nodes annotated, by the " + go_column_name(m.column) + " column (tried: " + m.tried + ")";
  };
  a.lines.push_back(matched_line("Network 1", m1, network1));
  a.lines.push_back(matched_line("Network 2", m2, network2));

  // Nodes of both networks share one numbering here: Network 1 takes 0 to n1 - 1, and node v of
  // Network 2 is n1 + v. The start arrays and annotated() use this numbering.
  const int n = a.n1 + a.n2;
  const int terms = ontology.terms();
  a.direct_start.assign(static_cast<size_t>(n) + 1, 0);
  a.propagated_start.assign(static_cast<size_t>(n) + 1, 0);
  a.frequency.assign(static_cast<size_t>(terms), 0);
  std::vector<int> set;
  for (int k = 0; k < n; ++k) {
    std::vector<int>& direct = k < a.n1 ? m1.terms[static_cast<size_t>(k)]
                                        : m2.terms[static_cast<size_t>(k - a.n1)];
    // The propagated set is the union of the ancestors of all direct terms, the terms themselves
    // included. It is left sorted because go_pair merges two such sets, and without repeats so
    // that frequency counts each protein once per term.
    set.clear();
    for (int t : direct)
      set.insert(set.end(), ontology.ancestors.begin() + ontology.ancestor_start[static_cast<size_t>(t)],
                 ontology.ancestors.begin() + ontology.ancestor_start[static_cast<size_t>(t) + 1]);
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    for (int t : set) ++a.frequency[static_cast<size_t>(t)];
    if (!direct.empty()) ++(k < a.n1 ? a.annotated1 : a.annotated2);
    a.direct.insert(a.direct.end(), direct.begin(), direct.end());
    a.propagated.insert(a.propagated.end(), set.begin(), set.end());
    a.direct_start[static_cast<size_t>(k) + 1] = static_cast<uint32_t>(a.direct.size());
    a.propagated_start[static_cast<size_t>(k) + 1] = static_cast<uint32_t>(a.propagated.size());
    // The terms are copied by now, so the node's own list is released to keep both forms from
    // staying in memory together.
    std::vector<int>().swap(direct);
  }
  // Cannot be zero: at least one node was matched, and a product exists only if it has a kept
  // term.
  const double total = a.annotated1 + a.annotated2;
  a.ic.assign(static_cast<size_t>(terms), 0.0);
  a.general.assign(static_cast<size_t>(terms), 0);
  for (int t = 0; t < terms; ++t) {
    const int f = a.frequency[static_cast<size_t>(t)];
    // A term on 10 of 100 annotated proteins gets -ln(0.1), about 2.30, and one on all 100 gets 0.
    // Frequencies include propagated terms, so an ancestor is never more informative than its
    // descendants. Terms on no protein keep 0, which also avoids the logarithm of zero.
    if (f > 0) a.ic[static_cast<size_t>(t)] = -std::log(f / total);
    // With a share of 0.05 and 200 annotated proteins the limit is 10: a term on 11 of them is
    // general, one on exactly 10 is not.
    a.general[static_cast<size_t>(t)] = f > share * total;
  }
  // Each term's slice keeps its bounds and its members; only the order within it changes, to
  // falling information. go_pair can then stop at the first ancestor that both proteins hold. Ties
  // go by term number, so the order is the same on every run.
  a.ic_order_start = ontology.ancestor_start;
  a.ic_order = ontology.ancestors;
  for (int t = 0; t < terms; ++t)
    std::sort(a.ic_order.begin() + a.ic_order_start[static_cast<size_t>(t)],
              a.ic_order.begin() + a.ic_order_start[static_cast<size_t>(t) + 1], [&](int x, int y) {
                const double ix = a.ic[static_cast<size_t>(x)], iy = a.ic[static_cast<size_t>(y)];
                return ix != iy ? ix > iy : x < y;
              });
  long long general = 0;
  for (char g : a.general) general += g;
  char text[160];
  snprintf(text, sizeof text,
           "GO terms on more than %g%% of the %s annotated proteins, not counted as shared: %s",
           100 * share, count_text(a.annotated1 + a.annotated2).c_str(), count_text(general).c_str());
  a.lines.emplace_back(text);
  return a;
}

// ------------------------------------------------------------ measures

const char* const kGoMeasureNames[4] = {"go_pairs_annotated", "go_shared_fraction",
                                        "go_jaccard_mean", "go_resnik_mean"};

// u and v are node numbers within their own networks. mark needs one entry per term, and mark and
// stamp must be kept together from call to call, since the stamp tells current marks from old
// ones. Without resnik neither is touched and that field keeps its initial value.
go_pair_values go_pair(const go_annotated& a, int u, int v, std::vector<uint32_t>* mark,
                       uint32_t* stamp, bool resnik) {
  go_pair_values r;
  const size_t k1 = static_cast<size_t>(u), k2 = static_cast<size_t>(a.n1) + static_cast<size_t>(v);
  const int* p1 = a.propagated.data() + a.propagated_start[k1];
  const int* e1 = a.propagated.data() + a.propagated_start[k1 + 1];
  const int* p2 = a.propagated.data() + a.propagated_start[k2];
  const int* e2 = a.propagated.data() + a.propagated_start[k2 + 1];
  const long long size1 = e1 - p1, size2 = e2 - p2;
  long long common = 0;
  // Both sets are sorted, so one joint walk finds the common terms. For {1, 3, 5} and {3, 5, 8}
  // with 5 general, common is 2 and shared is 1; the union has 3 + 3 - 2 = 4 terms, so the Jaccard
  // index is 0.5. General terms are left out of shared only.
  for (const int *x = p1, *y = p2; x < e1 && y < e2;) {
    if (*x < *y) {
      ++x;
    } else if (*y < *x) {
      ++y;
    } else {
      ++common;
      r.shared += !a.general[static_cast<size_t>(*x)];
      ++x;
      ++y;
    }
  }
  const long long together = size1 + size2 - common;
  r.jaccard = together > 0 ? static_cast<double>(common) / static_cast<double>(together) : 0.0;
  if (!resnik) return r;
  // Best-match average: each direct term's most informative ancestor that the
  // other protein holds (its ancestors come by decreasing information).
  std::vector<uint32_t>& m = *mark;
  auto side = [&](size_t from, const int* other, const int* other_end) {
    // A new stamp makes all earlier marks stale without clearing the array. When the counter wraps
    // to 0 it could match old or untouched entries, so the array is cleared and counting restarts
    // at 1.
    if (++*stamp == 0) {
      std::fill(m.begin(), m.end(), 0u);
      *stamp = 1;
    }
    for (const int* t = other; t < other_end; ++t) m[static_cast<size_t>(*t)] = *stamp;
    double sum = 0;
    const uint32_t begin = a.direct_start[from], end = a.direct_start[from + 1];
    for (uint32_t d = begin; d < end; ++d) {
      const int t = a.direct[d];
      for (uint32_t k = a.ic_order_start[static_cast<size_t>(t)];
           k < a.ic_order_start[static_cast<size_t>(t) + 1]; ++k) {
        const int up = a.ic_order[k];
        // The ancestors come by falling information, so the first marked one is the best match. A
        // direct term with no marked ancestor adds nothing to the sum but still counts in the
        // divisor.
        if (m[static_cast<size_t>(up)] == *stamp) {
          sum += a.ic[static_cast<size_t>(up)];
          break;
        }
      }
    }
    return end > begin ? sum / (end - begin) : 0.0;
  };
  // Averaging both directions makes the score symmetric. If one protein's two direct terms find
  // matches of 2 and 4 and the other's single term finds 4, the sides are 3 and 4 and the score is
  // 3.5. The sides may run in either order, as each takes its own stamp.
  r.resnik = (side(k1, p2, e2) + side(k2, p1, e1)) / 2;
  return r;
}

namespace {

// Running totals over annotated pairs, used alike for the real alignment and for each shuffle so
// that the two are averaged in the same way. With no pairs the means are not computed, which
// avoids dividing by zero.
struct go_sums {
  long long pairs = 0, sharing = 0;
  double jaccard = 0, resnik = 0;
  go_values values() const {
    go_values v;
    v.pairs_annotated = pairs;
    if (pairs > 0) {
      v.shared_fraction = static_cast<double>(sharing) / static_cast<double>(pairs);
      v.jaccard_mean = jaccard / static_cast<double>(pairs);
      v.resnik_mean = resnik / static_cast<double>(pairs);
    }
    return v;
  }
};

// The index order must match kGoMeasureNames and the mean, sd and z arrays; go_report_line also
// picks entries from those arrays by number.
double value_at(const go_values& v, int k) {
  switch (k) {
    case 0:
      return static_cast<double>(v.pairs_annotated);
    case 1:
      return v.shared_fraction;
    case 2:
      return v.jaccard_mean;
    default:
      return v.resnik_mean;
  }
}

}  // namespace

// Measures the alignment, then repeats the measurement with the images dealt out at random among
// the same aligned nodes. The z scores tell how far the real values lie from these random ones.
// image needs an entry for each Network 1 node, negative where the node is unaligned.
go_evaluation go_evaluate(const go_annotated& a, const std::vector<int>& image, int shuffles,
                          uint64_t seed) {
  go_evaluation e;
  e.shuffles = shuffles;
  e.seed = seed;
  // -1 stands for a node without an annotated pair, so it stays distinct from a pair that shares
  // nothing; go_node_columns relies on this.
  e.shared_terms.assign(static_cast<size_t>(a.n1), -1);
  e.jaccard.assign(static_cast<size_t>(a.n1), -1.0);
  std::vector<uint32_t> mark(a.frequency.size(), 0);
  uint32_t stamp = 0;
  std::vector<int> aligned, images;
  go_sums observed;
  for (int u = 0; u < a.n1; ++u) {
    const int v = image[static_cast<size_t>(u)];
    if (v < 0) continue;
    // The pair is recorded before the annotation test, because unannotated images must take part
    // in the shuffling too. Leaving them out would make every random alignment hit annotated
    // proteins more often than chance allows.
    aligned.push_back(u);
    images.push_back(v);
    if (!a.annotated(u) || !a.annotated(a.n1 + v)) continue;
    const go_pair_values p = go_pair(a, u, v, &mark, &stamp);
    e.shared_terms[static_cast<size_t>(u)] = p.shared;
    e.jaccard[static_cast<size_t>(u)] = p.jaccard;
    ++observed.pairs;
    observed.sharing += p.shared > 0;
    observed.jaccard += p.jaccard;
    observed.resnik += p.resnik;
  }
  e.observed = observed.values();
  if (shuffles <= 0) {
    // NaN marks the random figures as not measured, where 0 would read as a result.
    for (int k = 0; k < 4; ++k) e.mean[k] = e.sd[k] = e.z[k] = std::nan("");
    return e;
  }
  // Only annotated Network 1 nodes can make an annotated pair.
  std::vector<int> annotated_aligned;
  // Positions in aligned are stored, not node numbers, because the shuffled images are looked up
  // by position.
  for (size_t k = 0; k < aligned.size(); ++k)
    if (a.annotated(aligned[k])) annotated_aligned.push_back(static_cast<int>(k));
  fast_rng rng(seed);
  double sum[4] = {0, 0, 0, 0}, squares[4] = {0, 0, 0, 0};
  for (int s = 0; s < shuffles; ++s) {
    // A Fisher-Yates shuffle from the back: position k - 1 swaps with a position j that must lie
    // below k. Each round starts from the previous order, and the seed fixes the whole sequence,
    // so equal input gives equal figures.
    for (size_t k = images.size(); k > 1; --k) {
      const size_t j = fast_rng::scale(static_cast<uint32_t>(rng.next() >> 32), static_cast<uint32_t>(k));
      std::swap(images[k - 1], images[j]);
    }
    go_sums t;
    for (int k : annotated_aligned) {
      const int u = aligned[static_cast<size_t>(k)], v = images[static_cast<size_t>(k)];
      // The number of annotated pairs changes from shuffle to shuffle, depending on which images
      // land on annotated nodes; this is why it has a random mean and z of its own.
      if (!a.annotated(a.n1 + v)) continue;
      const go_pair_values p = go_pair(a, u, v, &mark, &stamp);
      ++t.pairs;
      t.sharing += p.shared > 0;
      t.jaccard += p.jaccard;
      t.resnik += p.resnik;
    }
    const go_values v = t.values();
    for (int k = 0; k < 4; ++k) {
      sum[k] += value_at(v, k);
      squares[k] += value_at(v, k) * value_at(v, k);
    }
  }
  for (int k = 0; k < 4; ++k) {
    e.mean[k] = sum[k] / shuffles;
    // The sample variance from running sums: values 1, 2, 3 give a sum of 6, squares of 14 and a
    // mean of 2, so (14 - 3 * 4) / 2 = 1. Rounding can push nearly equal values slightly below
    // zero, hence the max before the square root. A single shuffle has no spread.
    const double variance =
        shuffles > 1 ? std::max(0.0, (squares[k] - shuffles * e.mean[k] * e.mean[k]) / (shuffles - 1)) : 0.0;
    e.sd[k] = std::sqrt(variance);
    // Every shuffle alike: no spread to measure the distance in.
    e.z[k] = e.sd[k] > 1e-12 ? (value_at(e.observed, k) - e.mean[k]) / e.sd[k] : std::nan("");
  }
  return e;
}

std::vector<std::pair<std::string, double>> go_results(const go_evaluation& e) {
  std::vector<std::pair<std::string, double>> r;
  // Four observed values, three random figures for each of the four measures, and the shuffle
  // count make 17.
  r.reserve(17);
  for (int k = 0; k < 4; ++k) r.emplace_back(kGoMeasureNames[k], value_at(e.observed, k));
  for (int k = 0; k < 4; ++k) {
    const std::string name = kGoMeasureNames[k];
    r.emplace_back(name + "_random_mean", e.mean[k]);
    r.emplace_back(name + "_random_sd", e.sd[k]);
    r.emplace_back(name + "_z", e.z[k]);
  }
  r.emplace_back("go_shuffles", e.shuffles);
  return r;
}

std::string go_stats_lines(const go_evaluation& e) {
  std::string text;
  char line[128];
  for (const auto& [name, value] : go_results(e)) {
    // The results travel as doubles, but these two are counts and print as whole numbers. Neither
    // is ever NaN, so the conversion is defined; the random figures can be NaN and go through %f.
    if (name == "go_pairs_annotated" || name == "go_shuffles")
      snprintf(line, sizeof line, "%s %lld\n", name.c_str(), static_cast<long long>(value));
    else
      snprintf(line, sizeof line, "%s %f\n", name.c_str(), value);
    text += line;
  }
  return text;
}

std::vector<node_table_column> go_node_columns(const go_evaluation& e) {
  std::vector<node_table_column> c(2);
  c[0].name = "go_shared_terms";
  c[1].name = "go_jaccard";
  for (size_t u = 0; u < e.shared_terms.size(); ++u) {
    // Each Network 1 node gets a value in both columns, in node order, to keep the rows lined up.
    // The cell is blank when the node has no annotated pair, while a pair with nothing in common
    // shows 0.
    const bool both = e.shared_terms[u] >= 0;
    char text[32] = "";
    if (both) snprintf(text, sizeof text, "%.6g", e.jaccard[u]);
    c[0].values.push_back(both ? std::to_string(e.shared_terms[u]) : "");
    c[1].values.emplace_back(text);
  }
  return c;
}

// ------------------------------------------------------------ similarity

sparse_similarity* go_similarity_build(const go_annotated& a, go_similarity_kind kind,
                                       double least, int most, long long* capped) {
  // Avoids comparing all pairs: Network 2 nodes are listed under selected key terms, and a Network
  // 1 node is scored only against nodes listed under its own keys. The keys are chosen so that a
  // pair reaching the threshold has one in common, which leaves the candidate cap as the only
  // thing that can lose such a pair.
  const size_t terms = a.frequency.size();
  // Rarest first: the prefixes of rare terms meet few others.
  std::vector<int> rank(terms);
  {
    std::vector<int> order(terms);
    for (size_t t = 0; t < terms; ++t) order[t] = static_cast<int>(t);
    std::sort(order.begin(), order.end(), [&](int x, int y) {
      return a.frequency[static_cast<size_t>(x)] != a.frequency[static_cast<size_t>(y)]
                 ? a.frequency[static_cast<size_t>(x)] < a.frequency[static_cast<size_t>(y)]
                 : x < y;
    });
    // Inverts the order, so that rank[t] is the position of term t when the rarest come first.
    for (size_t r = 0; r < terms; ++r) rank[static_cast<size_t>(order[r])] = static_cast<int>(r);
  }
  // The terms of node k that lead to candidates.
  std::vector<int> keys;
  auto keys_of = [&](int k) {
    keys.clear();
    const int* p = a.propagated.data() + a.propagated_start[static_cast<size_t>(k)];
    const int* e = a.propagated.data() + a.propagated_start[static_cast<size_t>(k) + 1];
    if (kind == go_similarity_kind::jaccard) {
      keys.assign(p, e);
      std::sort(keys.begin(), keys.end(), [&](int x, int y) {
        return rank[static_cast<size_t>(x)] < rank[static_cast<size_t>(y)];
      });
      const long long size = static_cast<long long>(keys.size());
      // To reach the threshold, a set of s terms must share at least ceil(least * s) of them, so a
      // partner must meet its first s - ceil(least * s) + 1 terms in the common order. Ten terms
      // at 0.3 give 10 - 3 + 1 = 8 keys. The 1e-9 absorbs rounding: 0.07 * 100 comes out just
      // above 7 and would round up to 8, making the prefix one too short.
      const long long prefix = size - static_cast<long long>(std::ceil(least * size - 1e-9)) + 1;
      // The clamp covers the ends: an empty set would ask for 1 key, a threshold of 0 for one more
      // than there are, and a threshold above 1 could ask for a negative number.
      keys.resize(static_cast<size_t>(std::clamp<long long>(prefix, 0, size)));
    } else {
      for (; p < e; ++p)
        if (a.ic[static_cast<size_t>(*p)] >= least) keys.push_back(*p);
      std::sort(keys.begin(), keys.end(), [&](int x, int y) {
        return rank[static_cast<size_t>(x)] < rank[static_cast<size_t>(y)];
      });
    }
  };
  const size_t cap = static_cast<size_t>(kGoCandidates(most));
  if (capped) *capped = 0;
  std::vector<std::vector<int>> postings(terms);
  for (int v = 0; v < a.n2; ++v) {
    keys_of(a.n1 + v);
    for (int t : keys) postings[static_cast<size_t>(t)].push_back(v);
  }
  std::vector<uint32_t> mark(terms, 0);
  uint32_t stamp = 0;
  // Holds the last u a Network 2 node was compared with, so a node met under several keys is
  // scored once and nothing is cleared between rounds. It starts at -1 because 0 is a valid u.
  std::vector<int> seen(static_cast<size_t>(a.n2), -1);
  std::vector<std::pair<float, int>> found;
  std::vector<named_pairs::pair> pairs;
  for (int u = 0; u < a.n1; ++u) {
    if (!a.annotated(u)) continue;
    keys_of(u);
    found.clear();
    size_t compared = 0;
    bool cut = false;
    for (size_t k = 0; k < keys.size() && !cut; ++k)
      for (int v : postings[static_cast<size_t>(keys[k])]) {
        if (seen[static_cast<size_t>(v)] == u) continue;
        // Tested after the check for repeats, so a node counts as capped only when a candidate not
        // yet compared is turned away, not when it has exactly cap candidates. Keys run from the
        // rarest term, so the candidates compared first share the rarest ones.
        if (compared == cap) {
          cut = true;
          break;
        }
        seen[static_cast<size_t>(v)] = u;
        ++compared;
        const go_pair_values p =
            go_pair(a, u, v, &mark, &stamp, kind == go_similarity_kind::resnik);
        const double value = kind == go_similarity_kind::jaccard ? p.jaccard : p.resnik;
        // Sharing a key only makes a candidate; the full score decides. The comparison uses the
        // double, before it is narrowed to float for storage. With a threshold of 0, pairs scoring
        // 0 are still left out.
        if (value >= least && value > 0) found.emplace_back(static_cast<float>(value), v);
      }
    if (cut && capped) ++*capped;
    auto better = [](const std::pair<float, int>& x, const std::pair<float, int>& y) {
      // Equal scores go to the lower node number, so the same pairs survive the cut on every run.
      return x.first != y.first ? x.first > y.first : x.second < y.second;
    };
    // A negative limit keeps everything. Otherwise the best ones are moved to the front first, so
    // only the survivors need a full sort.
    if (most >= 0 && found.size() > static_cast<size_t>(most)) {
      std::nth_element(found.begin(), found.begin() + most, found.end(), better);
      found.resize(static_cast<size_t>(most));
    }
    std::sort(found.begin(), found.end(), better);
    for (const auto& [value, v] : found) pairs.push_back({u, v, value});
  }
  // Required by the call; it is not looked at here because seen already lets each pair in only
  // once.
  long long repeated = 0;
  return sparse_similarity_build(a.n1, a.n2, pairs, &repeated);
}

go_inputs go_load(const std::vector<std::string>& files, const std::string& ontology_path,
                  const graph* network1, const graph* network2,
                  const go_annotation_options& options, double share) {
  go_inputs in;
  // The ontology comes first because the annotation reader resolves every GO id through it.
  in.ontology = go_ontology_read(ontology_path.c_str());
  tv_console("GO ontology %s read. %s.\n", ontology_path.c_str(), in.ontology.summary().c_str());
  in.files.reserve(files.size());
  for (const std::string& f : files) in.files.push_back(go_annotations_read(f.c_str(), in.ontology, options));
  // The pointers are collected only after all files are in the vector, as adding an element could
  // move the earlier ones.
  std::vector<const go_annotation_file*> given;
  for (const go_annotation_file& f : in.files) given.push_back(&f);
  in.annotated = go_annotate(given, in.ontology, network1, network2, options, share);
  for (const std::string& line : in.annotated.lines) tv_console("%s.\n", line.c_str());
  return in;
}

double go_similarity_default_least(go_similarity_kind kind) {
  // The scales differ: Jaccard lies between 0 and 1, while Resnik is in natural-log units, where
  // 3.0 belongs to a term on about 5% of the annotated proteins.
  return kind == go_similarity_kind::jaccard ? 0.3 : 3.0;
}

sparse_similarity* go_similarity_load(const go_similarity_request& request,
                                      const graph* network1, const graph* network2) {
  const go_inputs in = go_load(request.files, request.ontology, network1, network2, request.options,
                               request.share);
  long long capped = 0;
  // The similarity is built from a list of pairs, so it outlives the loaded annotations, which are
  // released on return. The caller receives a raw pointer that nothing here frees.
  sparse_similarity* s =
      go_similarity_build(in.annotated, request.kind, request.least, request.most, &capped);
  tv_console("GO similarity: %s pairs of %s at least %g, at most %d a Network 1 protein.\n",
             count_text(static_cast<long long>(s->pairs)).c_str(),
             request.kind == go_similarity_kind::jaccard ? "Jaccard" : "Resnik", request.least,
             request.most);
  if (capped > 0)
    tv_console("GO similarity: %s Network 1 proteins share terms with so many that only the "
               "%s sharing their rarest terms were compared.\n",
               count_text(capped).c_str(), count_text(kGoCandidates(request.most)).c_str());
  return s;
}

std::string go_report_line(const go_evaluation& e) {
  char text[400];
  // Entries 1, 2 and 3 are the shared fraction, Jaccard and Resnik, in the order of value_at. The
  // fractions are scaled to percentages here. Without shuffles the random figures print as NaN.
  snprintf(text, sizeof text,
           "GO: %s pairs annotated; sharing a term %.1f%% (random %.1f%% +- %.1f%%, z %.2f); "
           "Jaccard %.3f (random %.3f, z %.2f); Resnik %.3f (random %.3f, z %.2f)",
           count_text(e.observed.pairs_annotated).c_str(), 100 * e.observed.shared_fraction,
           100 * e.mean[1], 100 * e.sd[1], e.z[1], e.observed.jaccard_mean, e.mean[2], e.z[2],
           e.observed.resnik_mean, e.mean[3], e.z[3]);
  return text;
}

std::string go_report_of_files(const std::string& network1, const std::string& network2,
                               const std::string& alignment, const std::vector<std::string>& files,
                               const std::string& ontology, const network_read_options& reading1,
                               const network_read_options& reading2) {
  std::unique_ptr<graph, graph_deleter> g1(graph_read(network1.c_str(), reading1));
  std::unique_ptr<graph, graph_deleter> g2(graph_read(network2.c_str(), reading2));
  const alignment_map map = alignment_map_read(alignment.c_str(), g1.get(), g2.get());
  // Default options, a general-term share of 0.05, 100 shuffles and the seed 1 are fixed here, so
  // repeated calls on the same files give the same line.
  const go_inputs in = go_load(files, ontology, g1.get(), g2.get(), {}, 0.05);
  return go_report_line(go_evaluate(in.annotated, map.image, 100, 1)) + "\n";
}

// Puts into the checkpoint what determines the similarity: the settings as one text and the input
// files as checksums. A setting added to the request that affects the result belongs here too, or
// two different runs would have the same identity. A null request adds nothing.
void go_checkpoint_identity(const go_similarity_request* request, checkpoint_state* state) {
  if (!request) return;
  const go_similarity_request& r = *request;
  std::string text = std::string(r.kind == go_similarity_kind::jaccard ? "jaccard" : "resnik");
  char numbers[96];
  // %a writes the doubles exactly, in hexadecimal, so thresholds that differ only in their last
  // digits still give different texts, which a rounded decimal form would hide.
  snprintf(numbers, sizeof numbers, " %a %d %a ", r.least, r.most, r.share);
  text += numbers;
  text += std::string(go_column_name(r.options.column)) + " " + r.options.aspects;
  for (const std::string& t : r.options.taxa) text += " taxon:" + t;
  for (const std::string& e : r.options.exclude_evidence) text += " without:" + e;
  state->parameters.emplace_back("go_similarity", text);
  // The files are numbered from 1 in the order given, so swapping two annotation files changes the
  // identity, as it also swaps the networks they belong to.
  for (size_t k = 0; k < r.files.size(); ++k)
    state->inputs.emplace_back("go_annotations" + std::to_string(k + 1),
                               checkpoint_file_checksum(r.files[k].c_str(), "GO annotation file"));
  state->inputs.emplace_back("go_ontology",
                             checkpoint_file_checksum(r.ontology.c_str(), "GO ontology file"));
}
