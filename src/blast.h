// BLAST tabular output (-outfmt 6 and 7, DIAMOND's alike) as node
// similarities: the best hit of every pair, ids with database prefixes
// matched to the networks' names.
#ifndef TAVRO_BLAST_H
#define TAVRO_BLAST_H

#include <string>
#include <vector>

#include "carrier.h"

struct graph;

// True when the file's first lines are BLAST tabular output: an "-outfmt 7"
// comment ("# BLAST", "# Fields:", DIAMOND's), or a first data line of at
// least 12 TAB-separated columns whose 3rd to 12th are numbers as BLAST
// writes them. Reads at most a few lines.
bool blast_file_is(const char* path);

// The network node an id names: the whole id, else a piece of a
// '|'-separated one ("sp|P04637|P53_HUMAN": P04637, then P53_HUMAN), each
// also without a version (".3"); -1 when none does.
int blast_find_node(const graph* g, const std::string& id);

// The similarities of a BLAST file's pairs: bitscore divided by the file's
// largest (scale max or by_format), the bitscore itself (none), or
// -log10(E-value) capped at 180 and divided by it (evalue). A pair's
// repeated HSPs keep the best. The file may list Network 2's proteins as
// queries (read swapped). The reading's summary goes to `summary`, anything
// unusual to `notes`. A damaged line ends the run naming it. O(lines).
sparse_similarity* blast_similarity_read(const char* path, const graph* network1,
                                         const graph* network2, similarity_scale scale,
                                         std::vector<std::string>* notes, std::string* summary);

// The E-values at and below which -log10(E) is capped: BLAST prints those
// below 1e-180 as 0.0.
constexpr double kBlastLogEvalueCap = 180.0;

#endif
