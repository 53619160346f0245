// The cost of one round boundary of a ladder spread over MPI ranks: the
// all-gather of each rank's figures (4 doubles of its own and 6 of each of
// its replicas), timed over many rounds. Run under mpirun at 1..R ranks;
// rank 0 prints "ranks threads microseconds-per-round".
//   mpirun -np R bench_mpi_exchange [THREADS] [ROUNDS]
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const int rounds = argc > 2 ? std::max(10, std::atoi(argv[2])) : 20000;
  const int count = 4 + 6 * threads;
  std::vector<double> mine(count, rank), all(static_cast<size_t>(count) * ranks);
  // Warm the connections first, then time; the slowest rank's time counts.
  for (int k = 0; k < 200; k++)
    MPI_Allgather(mine.data(), count, MPI_DOUBLE, all.data(), count, MPI_DOUBLE, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
  const double start = MPI_Wtime();
  for (int k = 0; k < rounds; k++) {
    mine[0] = k;
    MPI_Allgather(mine.data(), count, MPI_DOUBLE, all.data(), count, MPI_DOUBLE, MPI_COMM_WORLD);
  }
  double took = MPI_Wtime() - start, slowest = 0;
  MPI_Reduce(&took, &slowest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  if (rank == 0) printf("%d %d %.2f\n", ranks, threads, 1e6 * slowest / rounds);
  MPI_Finalize();
  return 0;
}
