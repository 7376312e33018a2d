#pragma once
// A live progress note on standard error, drawn only when standard error is a
// terminal: vectors done, rate and time left, redrawn a few times a second at
// the cursor and erased again, so redirected output never sees it.
#include <chrono>
#include <string>

namespace zentrik {

class ProgressLine {
 public:
  explicit ProgressLine(int total);
  ~ProgressLine() { clear(); }
  void update(int done);
  void clear();
  bool active() const { return active_; }

  // The note itself, e.g. " [120/500 vectors, 45.2 vectors/s, 0:08 left]".
  static std::string format(int done, int total, double seconds);

 private:
  int total_;
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace zentrik
