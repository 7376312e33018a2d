// zentrik-mpi: the zentrik run spread over the ranks of an MPI job
// (mpirun -np R zentrik-mpi -c Config.txt). Same options, files and console
// output as zentrik; "-j N" gives the search threads of each rank.
#include <mpi.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>

#include "app/command_line.h"
#include "app/zentrik_builder.h"
#include "mpi/distributed.h"

namespace {

std::atomic<int> stopRequested{0};

extern "C" void onTerminate(int) { stopRequested.store(1); }

int chunkFromEnvironment() {
  const char* text = std::getenv("ZENTRIK_MPI_CHUNK");
  return text != nullptr ? std::atoi(text) : 0;
}

int coordinate(const zentrik::CommandLine& line, int ranks) {
  // mpirun and batch systems end a job with SIGTERM: stop handing out work
  // and close the files after the last whole vector.
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  zentrik::distributed::DispatchOptions options;
  options.chunk = chunkFromEnvironment();
  options.threadsPerRank = line.threads;
  std::unique_ptr<zentrik::distributed::Coordinator> coordinator;
  bool announced = false;
  zentrik::RunHooks hooks;
  hooks.afterSetUp = [&](zentrik::ZentrikBuilder& builder, bool setUp) -> zentrik::VectorSearcher* {
    zentrik::distributed::announceSetUp(setUp ? &builder : nullptr);
    announced = true;
    if (!setUp) return nullptr;
    coordinator = std::make_unique<zentrik::distributed::Coordinator>(builder, ranks, options, &stopRequested);
    return &coordinator->searcher();
  };
  const int status = zentrik::runZentrik(line, hooks);
  if (!announced) zentrik::distributed::announceSetUp(nullptr);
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
    if (zentrik::parseCommandLine(argc, argv, line, rank == 0 ? static_cast<std::ostream&>(std::cout) : quiet)) {
      if (ranks == 1)
        status = zentrik::runZentrik(line, zentrik::RunHooks());
      else if (rank == 0)
        status = coordinate(line, ranks);
      else
        status = zentrik::distributed::serveSearches(line.threads);
    }
  } catch (const std::bad_alloc&) {
    std::cerr << "zentrik-mpi: rank " << rank << ": out of memory" << std::endl;
    MPI_Abort(MPI_COMM_WORLD, 1);
  } catch (const std::exception& error) {
    std::cerr << "zentrik-mpi: rank " << rank << ": unexpected error: " << error.what() << std::endl;
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  MPI_Finalize();
  return status;
}
