// zentrik-mpi: the zentrik run spread over the ranks of an MPI job
// (mpirun -np R zentrik-mpi -c Config.txt). Same options, files and console
// output as zentrik; "-j N" gives the search threads of each rank.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>

#include "app/command_line.h"
#include "app/console_run.h"
#include "mpi/distributed.h"

namespace {

int chunkFromEnvironment() {
  const char* text = std::getenv("ZENTRIK_MPI_CHUNK");
  return text != nullptr ? std::atoi(text) : 0;
}

int coordinate(const zentrik::CommandLine& line, int ranks) {
  // The run loop catches SIGINT, SIGTERM and SIGHUP itself and asks the batch
  // to stop: rank 0 then closes its files after the last whole vector.
  zentrik::distributed::DispatchOptions options;
  options.chunk = chunkFromEnvironment();
  options.threadsPerRank = line.threads;
  zentrik::distributed::DistributedBatch batch(ranks, options, nullptr);
  zentrik::RunHooks hooks;
  hooks.afterSetUp = [&](zentrik::ConsoleRun& run, bool setUp) {
    if (!setUp) {
      batch.cancel();
      return;
    }
    run.setBatchRunner(&batch);
  };
  const int status = zentrik::runZentrik(line, hooks);
  batch.cancel();  // when the configuration could not be read, the others still wait
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  int status = 1;
  try {
    // Every rank reads the options; only rank 0 says what is wrong with them.
    zentrik::CommandLine line;
    std::ostringstream quiet;
    switch (zentrik::parseCommandLine(argc, argv, "zentrik-mpi", line,
                                      rank == 0 ? static_cast<std::ostream&>(std::cout) : quiet)) {
      case zentrik::CommandLineEnd::Done: status = 0; break;
      case zentrik::CommandLineEnd::Failed: status = 1; break;
      case zentrik::CommandLineEnd::Run:
        if (ranks == 1)
          status = zentrik::runZentrik(line, zentrik::RunHooks());
        else if (rank == 0)
          status = coordinate(line, ranks);
        else
          status = zentrik::distributed::serveSearches(line.threads);
        break;
    }
  } catch (const std::bad_alloc&) {
    std::cerr << "zentrik-mpi: rank " << rank << ": out of memory" << std::endl;
    MPI_Abort(MPI_COMM_WORLD, 1);
  } catch (const std::exception& error) {
    std::cerr << "zentrik-mpi: rank " << rank << ": unexpected error: " << error.what() << std::endl;
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  // What is still buffered (a message without a line end) must reach mpirun
  // before MPI_Finalize takes the output forwarding down.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  MPI_Finalize();
  return status;
}
