#include "mpi/launcher_watch.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace zentrik {
namespace distributed {
namespace {

std::atomic<bool> launcherGone{false};
std::atomic<int> launcherPid{-1};
std::atomic<bool> hungUp{false};  // SIGHUP raised once

// Where rank 0 is: who raises the hang-up, and whether at all.
enum class Phase { SettingUp, Searching, Closing };
std::mutex phaseMutex;
Phase phase = Phase::SettingUp;

bool launcherLost() {
  if (launcherGone.load()) return true;
  const int launcher = launcherPid.load();  // -1: not watched
  if (launcher < 0 || static_cast<int>(getppid()) == launcher) return false;
  launcherGone = true;
  return true;
}

// raise() delivers to the calling thread before it returns.
void hangUp() {
  signal(SIGPIPE, SIG_IGN);
  if (!hungUp.exchange(true)) raise(SIGHUP);
}

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kGrace = std::chrono::seconds(20);

}  // namespace

LauncherWatch::LauncherWatch() : parent_(static_cast<int>(getppid())) {
  for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"})
    if (std::getenv(name) != nullptr) watching_ = true;
}

void LauncherWatch::start(int rank) {
  if (!watching_ || thread_.joinable()) return;
  rank_ = rank;
  launcherPid = parent_;
  thread_ = std::thread([this] { watch(); });
}

LauncherWatch::~LauncherWatch() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool LauncherWatch::gone() { return launcherGone.load(); }

bool LauncherWatch::hangUpIfGone() {
  if (!launcherLost()) return false;
  hangUp();
  return true;
}

LauncherWatch::Batch::Batch() {
  std::lock_guard<std::mutex> lock(phaseMutex);
  phase = Phase::Searching;
}

LauncherWatch::Batch::~Batch() {
  std::lock_guard<std::mutex> lock(phaseMutex);
  phase = Phase::Closing;
}

void LauncherWatch::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kPoll, [this] { return stopping_; })) {
    if (!launcherLost()) continue;
    if (rank_ != 0) _exit(1);
    signal(SIGPIPE, SIG_IGN);
    {
      // A batch that starts meanwhile finds the hang-up noted by its
      // handlers, or the process is gone.
      std::lock_guard<std::mutex> phaseLock(phaseMutex);
      if (phase == Phase::SettingUp) hangUp();
    }
    if (!wake_.wait_for(lock, kGrace, [this] { return stopping_; })) _exit(128 + SIGHUP);
    return;
  }
}

}  // namespace distributed
}  // namespace zentrik
