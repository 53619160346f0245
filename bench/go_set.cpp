// The genome-scale GO set of the benchmarks.
#include "go_set.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

FILE* create(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    perror(path.c_str());
    exit(1);
  }
  return f;
}

}  // namespace

go_set_files go_set_write(const std::string& dir, int terms, int proteins, int annotations) {
  go_set_files files{dir + "/go-basic.obo", dir + "/annotations.gaf", dir + "/net1.el",
                     dir + "/net2.el", dir + "/alignment.txt"};
  std::mt19937_64 random(20240101);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* const spaces[3] = {"biological_process", "molecular_function", "cellular_component"};
  const char aspects[3] = {'P', 'F', 'C'};
  // Namespace sizes as GO's: about 62%, 24%, 14%; each namespace's first term its root.
  const int size[3] = {terms * 62 / 100, terms * 24 / 100, terms - terms * 62 / 100 - terms * 24 / 100};
  std::vector<int> first(3), space_of(static_cast<size_t>(terms));
  first[0] = 0;
  first[1] = size[0];
  first[2] = size[0] + size[1];
  FILE* obo = create(files.ontology);
  fprintf(obo, "format-version: 1.2\ndata-version: releases/bench\nontology: go\n");
  std::vector<char> obsolete(static_cast<size_t>(terms), 0), alt(static_cast<size_t>(terms), 0);
  for (int s = 0; s < 3; ++s) {
    for (int k = 0; k < size[s]; ++k) {
      const int t = first[s] + k;
      space_of[static_cast<size_t>(t)] = s;
      fprintf(obo, "\n[Term]\nid: GO:%07d\nname: term %d\nnamespace: %s\n", t + 1, t, spaces[s]);
      // What go-basic.obo holds beside the links, so the file has its size
      // (about 600 bytes a term): a definition, synonyms, subsets, xrefs.
      fprintf(obo,
              "def: \"A made-up definition of term %d, long enough to weigh what a real "
              "definition weighs in the file: a process, function or place of a gene product "
              "described in a sentence or two for the reader.\" [GOC:bench, PMID:%d]\n"
              "synonym: \"term %d exact synonym\" EXACT []\n"
              "synonym: \"term %d related synonym of some length\" RELATED [GOC:bench]\n"
              "subset: goslim_generic\nxref: Reactome:R-HSA-%d \"reaction %d\"\n"
              "xref: EC:%d.%d.%d.%d\n",
              t, 1000000 + t, t, t, 100000 + t, t, 1 + t % 6, t % 30, t % 90, t % 200);
      if (k > 0 && below(100) < 4) {  // obsolete, most with a replacement
        obsolete[static_cast<size_t>(t)] = 1;
        fprintf(obo, "is_obsolete: true\n");
        if (below(3) > 0) fprintf(obo, "replaced_by: GO:%07d\n", first[s] + below(k) + 1);
        continue;
      }
      if (below(100) < 20) {
        alt[static_cast<size_t>(t)] = 1;
        fprintf(obo, "alt_id: GO:%07d\n", terms + t + 1);
      }
      if (k == 0) continue;
      // One to three parents among the namespace's earlier terms.
      const int parents = 1 + (below(10) >= 6) + (below(10) >= 9);
      for (int p = 0; p < parents; ++p) {
        int parent = first[s] + below(k);
        while (obsolete[static_cast<size_t>(parent)]) parent = first[s] + below(parent - first[s] + 1);
        if (p == 1 && below(2))
          fprintf(obo, "relationship: part_of GO:%07d ! term %d\n", parent + 1, parent);
        else
          fprintf(obo, "is_a: GO:%07d ! term %d\n", parent + 1, parent);
      }
      if (below(100) < 5) fprintf(obo, "relationship: regulates GO:%07d\n", first[s] + below(k) + 1);
    }
  }
  fprintf(obo, "\n[Typedef]\nid: part_of\nname: part of\nis_transitive: true\n");
  fclose(obo);

  // Two networks of `proteins` nodes and 5 edges a node (a ring and random ones); Network 2 is
  // Network 1 with a tenth of its edges rewired, the alignment maps H_i to M_i.
  FILE* n1 = create(files.network1);
  FILE* n2 = create(files.network2);
  for (int i = 0; i < proteins; ++i) {  // a ring: every protein in both networks
    fprintf(n1, "H%05d\tH%05d\n", i, (i + 1) % proteins);
    fprintf(n2, "M%05d\tM%05d\n", i, (i + 1) % proteins);
  }
  for (int e = 0; e < proteins * 4; ++e) {
    const int u = below(proteins), v = below(proteins);
    if (u == v) continue;
    fprintf(n1, "H%05d\tH%05d\n", u, v);
    const int w = below(10) ? u : below(proteins);
    if (w != v) fprintf(n2, "M%05d\tM%05d\n", w, v);
  }
  fclose(n1);
  fclose(n2);
  FILE* a = create(files.alignment);
  for (int i = 0; i < proteins; ++i) fprintf(a, "H%05d\tM%05d\n", i, i);
  fclose(a);

  // Annotations: a protein's terms lean to the general ones (low numbers of
  // a namespace), as real annotations do; orthologues H_i and M_i share
  // half their terms. Some rows NOT, some IEA, some to alt_ids.
  FILE* gaf = create(files.annotations);
  fprintf(gaf, "!gaf-version: 2.2\n");
  const int per_protein = annotations / (2 * proteins);
  for (int i = 0; i < proteins; ++i) {
    std::vector<int> mine;
    for (int r = 0; r < per_protein; ++r) {
      const int s = below(100) < 55 ? 0 : below(100) < 60 ? 1 : 2;
      const double u = std::uniform_real_distribution<double>(0, 1)(random);
      mine.push_back(first[s] + static_cast<int>(size[s] * u * u));
    }
    for (int side = 0; side < 2; ++side) {
      for (int r = 0; r < per_protein; ++r) {
        const int t = side == 1 && r % 2 ? first[0] + below(size[0]) : mine[static_cast<size_t>(r)];
        const int id = alt[static_cast<size_t>(t)] && below(100) < 10 ? terms + t + 1 : t + 1;
        fprintf(gaf,
                "UniProtKB\t%c%05d\tSYM%c%d\t%s\tGO:%07d\tPMID:%d\t%s\t\t%c\tprotein %d\t\tprotein\t"
                "taxon:%d\t20240101\tBench\t\t\n",
                side ? 'M' : 'H', i, side ? 'm' : 'h', i, below(100) < 2 ? "NOT|enables" : "enables",
                id, i, below(100) < 30 ? "IEA" : "IDA", aspects[space_of[static_cast<size_t>(t)]], i,
                side ? 10090 : 9606);
      }
    }
  }
  fclose(gaf);
  return files;
}
