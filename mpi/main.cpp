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
#include "mpi/agreement.h"
#include "mpi/distributed.h"
#include "mpi/launcher_watch.h"

namespace {

// A batch runner searched under the watch of the launcher: rank 0 takes the
// launcher's end as a hang-up while it searches.
class WatchedBatch final : public zentrik::BatchRunner {
 public:
  explicit WatchedBatch(zentrik::BatchRunner& runner) : runner_(runner) {}
  zentrik::BatchResult run(const zentrik::BatchRequest& request) override {
    const zentrik::distributed::LauncherWatch::Batch searching;
    return runner_.run(request);
  }

 private:
  zentrik::BatchRunner& runner_;
};

// This process's own threads, stopped as on a hang-up once the launcher is
// gone.
class AloneBatch final : public zentrik::BatchRunner {
 public:
  zentrik::BatchResult run(const zentrik::BatchRequest& request) override {
    zentrik::BatchRequest watched = request;
    watched.options.interrupted = [asked = request.options.interrupted] {
      const bool hungUp = zentrik::distributed::LauncherWatch::hangUpIfGone();
      return (asked && asked()) || hungUp;
    };
    return zentrik::recoverBatch(watched);
  }
};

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
  WatchedBatch watched(batch);
  zentrik::RunHooks hooks;
  hooks.afterSetUp = [&](zentrik::ConsoleRun& run, bool setUp) {
    if (!setUp) {
      batch.cancel();
      return;
    }
    run.setBatchRunner(&watched);
  };
  const int status = zentrik::runZentrik(line, hooks);
  batch.cancel();  // when the configuration could not be read, the others still wait
  return status;
}

// One rank alone: zentrik's own batch, under the watch of the launcher.
int runAlone(const zentrik::CommandLine& line) {
  AloneBatch alone;
  WatchedBatch watched(alone);
  zentrik::RunHooks hooks;
  hooks.afterSetUp = [&watched](zentrik::ConsoleRun& run, bool setUp) {
    if (!setUp) return;
    run.setBatchRunner(&watched);
  };
  return zentrik::runZentrik(line, hooks);
}

}  // namespace

int main(int argc, char** argv) {
  // Before MPI_Init: whether a launcher started this process.
  auto watch = std::make_unique<zentrik::distributed::LauncherWatch>();
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  int status = 1;
  watch->start(rank);
  try {
    // Every rank reads its own options (an MPMD launch gives each its own),
    // and the ranks go on only if all of them can. Rank 0 says what is wrong
    // with its options as zentrik does; when only other ranks refuse theirs,
    // it passes on what the first of them says.
    zentrik::CommandLine line;
    std::ostringstream said;
    const zentrik::CommandLineEnd end = zentrik::parseCommandLine(argc, argv, "zentrik-mpi", line, said);
    using zentrik::distributed::ArgumentVerdict;
    const ArgumentVerdict verdict = end == zentrik::CommandLineEnd::Run    ? ArgumentVerdict::Run
                                    : end == zentrik::CommandLineEnd::Done ? ArgumentVerdict::Done
                                                                           : ArgumentVerdict::Refused;
    const zentrik::distributed::ArgumentAgreement agreed = zentrik::distributed::agreeOnArguments(verdict, said.str());
    if (rank == 0 && agreed.speaker == 0) std::cout << agreed.said;
    if (rank == 0 && agreed.speaker > 0)
      std::cout << "zentrik-mpi: rank " << agreed.speaker << " was given other options; it says:" << std::endl
                << agreed.said;
    switch (agreed.worst) {
      case ArgumentVerdict::Done: status = 0; break;
      case ArgumentVerdict::Refused: status = 1; break;
      case ArgumentVerdict::Run:
        if (ranks == 1)
          status = runAlone(line);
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
  watch.reset();
  // Without its launcher the job cannot finalize: the files are closed, so
  // end here.
  if (zentrik::distributed::LauncherWatch::gone()) std::_Exit(status);
  MPI_Finalize();
  return status;
}
