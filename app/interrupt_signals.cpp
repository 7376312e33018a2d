#include "app/interrupt_signals.h"

#include <signal.h>

#include <csignal>

namespace zentrik {
namespace {

volatile std::sig_atomic_t caughtSignal = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];

extern "C" void noteSignal(int signal) {
  if (caughtSignal == 0) caughtSignal = signal;
}

}  // namespace

InterruptSignals::InterruptSignals() {
  caughtSignal = 0;
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes resume: a search that stops between vectors
  // must not lose a dictionary read or a console line to EINTR.
  action.sa_flags = SA_RESTART;
  for (int k = 0; k < 3; ++k) sigaction(kSignals[k], &action, &previous[k]);
}

InterruptSignals::~InterruptSignals() {
  for (int k = 0; k < 3; ++k) sigaction(kSignals[k], &previous[k], nullptr);
}

int InterruptSignals::caught() { return caughtSignal; }

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "another signal";
  }
}

}  // namespace zentrik
