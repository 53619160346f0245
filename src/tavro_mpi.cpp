// tavro-mpi: one polish search whose replicas are spread over the processes
// of an MPI job (mpirun -np R, srun -n R), each running --threads of them.
// Same options, messages and files as tavro-cli polish; only rank 0 prints
// and writes. Exit status as tavro-cli's.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "cli.h"
#include "polish.h"
#include "run_record.h"
#include "tavro_version.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

class mpi_link final : public polish_link {
 public:
  explicit mpi_link(MPI_Comm comm) : comm_(comm) {
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &ranks_);
  }
  int rank() const override { return rank_; }
  int ranks() const override { return ranks_; }
  // A rank that arrives first at a collective waits asleep in short naps
  // instead of spinning in MPI, so that on a shared node it leaves the
  // processors to the replicas of the ranks still moving, and after a stop
  // to rank 0 writing the files; a nap is far below a round's length.
  void all_gather(const double* mine, int count, double* all) override {
    MPI_Request request;
    MPI_Iallgather(mine, count, MPI_DOUBLE, all, count, MPI_DOUBLE, comm_, &request);
    wait_napping(request);
  }
  void broadcast(void* data, size_t bytes, int root) override {
    auto* p = static_cast<char*>(data);
    for (size_t done = 0; done < bytes;) {
      const int n = static_cast<int>(std::min<size_t>(bytes - done, INT_MAX / 2));
      MPI_Request request;
      MPI_Ibcast(p + done, n, MPI_BYTE, root, comm_, &request);
      wait_napping(request);
      done += static_cast<size_t>(n);
    }
  }
  void gather(const void* mine, size_t bytes, void* all, int root) override {
    if (bytes > static_cast<size_t>(INT_MAX)) {
      tv_error("A saved polish state of %zu bytes per process is more than MPI can gather.", bytes);
      tv_quit(1);
    }
    MPI_Request request;
    MPI_Igather(mine, static_cast<int>(bytes), MPI_BYTE, all, static_cast<int>(bytes), MPI_BYTE,
                root, comm_, &request);
    wait_napping(request);
  }

 private:
  static void wait_napping(MPI_Request& request) {
    for (int done = 0;;) {
      MPI_Test(&request, &done, MPI_STATUS_IGNORE);
      if (done) return;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  MPI_Comm comm_;
  int rank_ = 0, ranks_ = 1;
};

void print_failure(int rank, const std::string& text) {
  fflush(stdout);
  if (rank == 0) fprintf(stderr, "%s\n", text.c_str());
  else fprintf(stderr, "Rank %d: %s\n", rank, text.c_str());
}

int run(int argc, char** argv, mpi_link& link) {
  run_record_set_command_line(argc, argv);
  CLI::App app{"TAVRO++ network aligner over MPI: one polish search across the processes of a job"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "tavro-mpi " TAVRO_VERSION_FULL);
  cli_action action;
  add_polish_command(app, action, &link);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Every rank parses the same words: rank 0 answers for all.
    if (link.rank() != 0) return e.get_exit_code() == 0 ? 0 : 2;
    return answer_parse_error(app, e, argc, argv, "tavro-mpi");
  }
  if (!action) return 2;
  int status = 1;
  // The run's errors are its own, not the window's process-wide channel.
  tv_run_errors errors;
  try {
    return action();
  } catch (const tv_quit_exception& e) {
    status = e.status ? e.status : 1;
    if (!e.console_message.empty()) {
      print_failure(link.rank(), e.console_message);
    } else if (!e.message.empty()) {
      print_failure(link.rank(), quit_message(e));
    } else if (link.rank() == 0 || link.started) {
      // Ranks other than 0 end without a word when another gave it.
      print_failure(link.rank(), "The run was abandoned.");
    }
  } catch (const std::bad_alloc&) {
    print_failure(link.rank(), "Error allocating memory. Not enough memory?");
  } catch (const std::exception& e) {
    print_failure(link.rank(), std::string("The run failed: ") + e.what());
  }
  // Failing alone in the search: the others wait in the next exchange.
  if (link.started && link.ranks() > 1) MPI_Abort(MPI_COMM_WORLD, status);
  return status;
}

}  // namespace

// What escapes is a fault of the program itself: std::terminate is right.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  tv_set_option_namer(cli_option_name);
  int provided = 0;
  // The last thread of a rank to reach the round barrier makes the calls:
  // one thread at a time, never the same one.
  if (MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) {
    fprintf(stderr, "MPI could not be started.\n");
    return 1;
  }
  mpi_link link(MPI_COMM_WORLD);
  if (provided < MPI_THREAD_SERIALIZED) {
    if (link.rank() == 0)
      fprintf(stderr, "This MPI library does not let threads take turns in its calls "
                      "(MPI_THREAD_SERIALIZED); it is needed for --threads.\n");
    MPI_Finalize();
    return 1;
  }
  // Only rank 0 speaks on standard output; every rank may report a failure.
  if (link.rank() != 0 && !freopen("/dev/null", "w", stdout)) return 1;
  const int status = run(argc, argv, link);
  // The search is over: from here mpirun's SIGTERM, sent when any rank ends
  // with an error, must end this one at once, not ask it to stop.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  MPI_Finalize();
  return status;
}
