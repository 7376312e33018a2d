#pragma once
// The ranks of a job whose mpirun is gone (killed outright, or its node's
// daemon lost): Open MPI leaves them running, each in a process group of its
// own, for seconds, and rank 0 would go on writing outputs that a requeued
// run may already be taking over. Each rank notes its parent process (the
// launcher) at the start; once that has changed:
//   - ranks 1 .. R-1, which hold no files, end at once (a thread of theirs
//     watches);
//   - rank 0 takes it as a hang-up. Its run loop asks between vectors
//     (hangUpIfGone) and raises SIGHUP on itself, so it stops after the
//     vector being written exactly as on a real one; while it sets up, the
//     watching thread raises SIGHUP, which ends it as a hang-up does; its
//     last exchanges with the other ranks are skipped, and so is
//     MPI_Finalize. Should it still be running 20 s later (blocked in a send
//     to a rank that is gone), the watching thread ends it.
// Writes to the console that nobody reads any more then fail (SIGPIPE is
// ignored) instead of ending rank 0 before its files are closed.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zentrik {
namespace distributed {

class LauncherWatch {
 public:
  // Watches only a process a launcher started (mpirun, srun): one started
  // alone has the shell for a parent, which may well go first. Construct it
  // before MPI_Init, which may change the environment it looks at.
  LauncherWatch();
  // Starts the watch once the rank is known (after MPI_Init).
  void start(int rank);
  ~LauncherWatch();  // stops watching
  LauncherWatch(const LauncherWatch&) = delete;
  LauncherWatch& operator=(const LauncherWatch&) = delete;

  // Whether the launcher of this process has gone (as last seen).
  static bool gone();
  // Rank 0's run loop, between vectors: looks now, and once the launcher is
  // gone raises SIGHUP on the calling thread (the first time) and returns
  // true.
  static bool hangUpIfGone();

  // Rank 0 searching a batch, with the run loop's signal handlers in place:
  // the run loop itself then raises the hang-up; once the batch is over rank
  // 0 is closing its outputs and is left to.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

 private:
  void watch();

  int rank_ = 0;
  int parent_ = -1;
  bool watching_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace distributed
}  // namespace zentrik
