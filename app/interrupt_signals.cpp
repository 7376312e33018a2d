#include "app/interrupt_signals.h"

#include <signal.h>

#include <atomic>
#include <csignal>

namespace zentrik {
namespace {

// Written by the handler, read by whichever thread polls between vectors: a
// lock-free atomic is safe in a signal handler and across threads (a volatile
// sig_atomic_t is only the former).
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];

extern "C" void noteSignal(int signal) {
  int none = 0;
  caughtSignal.compare_exchange_strong(none, signal);
}

}  // namespace

InterruptSignals::InterruptSignals() {
  caughtSignal.store(0);
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a system call that blocks (opening a FIFO, writing to a
  // pipe nobody drains) must end with EINTR when the signal comes, or the
  // program would never reach the point where it asks whether to stop.
  // Reads and writes of regular files are never interrupted, and the file
  // streams retry a read or write cut short on a slow device; a console line
  // cut short is the price of ending.
  action.sa_flags = 0;
  for (int k = 0; k < 3; ++k) sigaction(kSignals[k], &action, &previous[k]);
}

InterruptSignals::~InterruptSignals() {
  for (int k = 0; k < 3; ++k) sigaction(kSignals[k], &previous[k], nullptr);
}

int InterruptSignals::caught() { return caughtSignal.load(); }

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "another signal";
  }
}

}  // namespace zentrik
