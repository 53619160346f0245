// The run context and the node-similarity readers.
#ifndef TAVRO_CARRIER_H
#define TAVRO_CARRIER_H

#include <cstdint>

struct graph;

struct carrier {
  int32_t edge_measure = 2;     // 0 = EC, 1 = ICS, 2 = S3
  int32_t has_node_scores = 0;  // 1 when a similarity file was given
  float alpha = 0.5f;           // weight of the edge measure
  float* node_scores = nullptr;  // N1 x N2 row-major, owned; null without file
  carrier() = default;
  carrier(const carrier&) = delete;
  carrier& operator=(const carrier&) = delete;
  ~carrier();
};

// Reads the similarity file when `path` is not null (".csv" ending: CSV).
carrier* carrier_create(const graph* network1, const graph* network2, int measure, float alpha,
                        const char* path);
void carrier_delete(carrier* c);
// New[] array of R x C floats from a plain matrix file.
float* matrix_read(const char* path, int R, int C);
// New[] array of N1 x N2 floats from a CSV list of named pairs.
float* matrix_read_csv(const char* path, const graph* network1, const graph* network2);

#endif
