// The one place that tells a network file's format, and the readers of the
// database downloads: BioGRID TAB 2.0/3.0, PSI-MITAB 2.5/2.6/2.7 and STRING
// protein links.
#ifndef TAVRO_GRAPH_FORMATS_H
#define TAVRO_GRAPH_FORMATS_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "graph.h"

enum class network_format { edge_list, sif, gw, biogrid_tab, mitab, string_links };

// "edge list", "SIF", "LEDA graph", "BioGRID TAB", "PSI-MITAB", "STRING links".
const char* network_format_name(network_format format);

// A network file opened for reading: decompressed when its name ends in
// ".gz" or its bytes start as gzip's do (a compressed file under a plain
// name), its format told, and the lines read to tell it, which the reader
// takes first.
struct network_input {
  std::unique_ptr<FILE, int (*)(FILE*)> stream{nullptr, fclose};
  bool compressed = false;
  network_format format = network_format::edge_list;
  std::vector<std::string> head;
};

// The format by the name alone: ".gw" and ".sif" (less a final ".gz"), then
// the names the databases give their downloads (".tab2.txt", ".tab3.txt",
// ".mitab.txt", "psimitab", "protein.links", "protein.physical.links");
// edge_list for every other name.
network_format network_format_by_name(const char* path);

// Opens `path` and tells its format: ".gw" and ".sif" by the name; any other
// file by its first line holding data (a BioGRID header "#BioGRID
// Interaction ID...", a PSI-MITAB header "#ID(s) interactor A..." or row, a
// STRING header "protein1 protein2 ... combined_score"), and by the name when
// the file has no header. A file named as a download whose lines are not
// that download's is refused. Ends the run when the file does not open.
network_input network_open(const char* path);

// Fills `g` from a BioGRID, PSI-MITAB or STRING file (`in.format`), keeping
// the rows `options` ask for and counting the others by reason in
// g->reading. A damaged row ends the run, naming its line. O(file size).
void network_download_read(graph* g, network_input& in, const char* path,
                           const network_read_options& options);

// The edge-list reader with the lines already read from `stream` first.
// Warns once about a header line (skipped) and about lines of more than two
// fields (the rest ignored); refuses comma-separated lines and a table
// whose first column is an interaction id.
void graph_edge_list_read(graph* g, FILE* stream, const char* path,
                          std::vector<std::string> head);

#endif
