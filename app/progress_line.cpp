#include "app/progress_line.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace zentrik {

ProgressLine::ProgressLine(int total)
    : total_(total), active_(total > 0 && isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {
  lastDraw_ = start_;
}

std::string ProgressLine::format(int done, int total, double seconds) {
  char text[128];
  const double rate = seconds > 0.0 ? done / seconds : 0.0;
  if (rate > 0.0) {
    const long left = static_cast<long>((total - done) / rate + 0.5);
    std::snprintf(text, sizeof text, " [%d/%d vectors, %.1f vectors/s, %ld:%02ld left]", done, total, rate, left / 60,
                  left % 60);
  } else {
    std::snprintf(text, sizeof text, " [%d/%d vectors]", done, total);
  }
  return text;
}

void ProgressLine::update(int done) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(250)) return;
  lastDraw_ = now;
  const std::string note = format(done, total_, std::chrono::duration<double>(now - start_).count());
  std::cout.flush();  // the dots first, so the note sits after them
  // Erase to the end of the line, draw, and step the cursor back to where it
  // was: the next dot on standard output lands where the note began.
  std::cerr << "\033[K" << note << "\033[" << note.size() << "D" << std::flush;
  drawn_ = true;
}

void ProgressLine::clear() {
  if (!active_ || !drawn_) return;
  std::cout.flush();
  std::cerr << "\033[K" << std::flush;
  drawn_ = false;
}

}  // namespace zentrik
