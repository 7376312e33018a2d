#pragma once
// SIGINT, SIGTERM and SIGHUP during a run: the handler only notes the signal;
// the run loop asks between vectors and stops there, so every vector written
// stays whole and the run can say how far it got.
namespace zentrik {

class InterruptSignals {
 public:
  // Catches the three signals until destruction, which restores what was
  // there before (so a signal after the run ends the program as usual).
  InterruptSignals();
  ~InterruptSignals();
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;

  // The first signal caught since construction, or 0.
  static int caught();
};

// "SIGINT", "SIGTERM", "SIGHUP"; "another signal" for any other number.
const char* signalName(int signal);

}  // namespace zentrik
