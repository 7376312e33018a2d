// The progress note: its text, and what it draws on a terminal (and that it
// draws nothing anywhere else).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "app/progress_line.h"

namespace zentrik {
namespace {

TEST(ProgressLineFormat, NoteForEachStateOfTheRun) {
  struct Case {
    int done, total;
    double seconds;
    const char* note;
  };
  const Case cases[] = {
      // No rate yet: count only.
      {0, 500, 0.0, " [0/500 vectors]"},
      {0, 500, 3.0, " [0/500 vectors]"},
      {7, 500, 0.0, " [7/500 vectors]"},
      {7, 500, -1.0, " [7/500 vectors]"},
      // Rate with one decimal, time left rounded to the second.
      {120, 500, 2.0, " [120/500 vectors, 60.0 vectors/s, 0:06 left]"},
      {3, 10, 2.0, " [3/10 vectors, 1.5 vectors/s, 0:05 left]"},  // 4.67 s
      {1, 3, 3.0, " [1/3 vectors, 0.3 vectors/s, 0:06 left]"},
      {2, 10, 4.0, " [2/10 vectors, 0.5 vectors/s, 0:16 left]"},
      {1, 4, 2.0, " [1/4 vectors, 0.5 vectors/s, 0:06 left]"},  // exactly 6 s
      {500, 500, 10.0, " [500/500 vectors, 50.0 vectors/s, 0:00 left]"},
      // Minutes, and minutes past the hour (no hours field).
      {1, 1000, 1.0, " [1/1000 vectors, 1.0 vectors/s, 16:39 left]"},
      {1, 10000, 1.0, " [1/10000 vectors, 1.0 vectors/s, 166:39 left]"},
      {1, 61, 1.0, " [1/61 vectors, 1.0 vectors/s, 1:00 left]"},
      {1000, 2000, 0.5, " [1000/2000 vectors, 2000.0 vectors/s, 0:01 left]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressLine::format(c.done, c.total, c.seconds), c.note)
        << c.done << "/" << c.total << " in " << c.seconds << " s";
}

// Standard error on another file for the life of the object.
class StandardErrorOn {
 public:
  explicit StandardErrorOn(int fd) : saved_(dup(STDERR_FILENO)) {
    std::cerr.flush();
    dup2(fd, STDERR_FILENO);
  }
  ~StandardErrorOn() {
    std::cerr.flush();
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StandardErrorOn(const StandardErrorOn&) = delete;
  StandardErrorOn& operator=(const StandardErrorOn&) = delete;

 private:
  int saved_;
};

// Everything waiting on `fd`.
std::string drain(int fd) {
  std::string bytes;
  pollfd p{fd, POLLIN, 0};
  char buffer[512];
  while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN) != 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A pseudo-terminal whose output side is left raw, so the bytes read are the
// bytes written.
struct PseudoTerminal {
  PseudoTerminal() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
  }
  ~PseudoTerminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  int master = -1, slave = -1;
};

TEST(ProgressLineDrawing, DrawsEraseAndStepBackOnATerminalAtMostFourTimesASecond) {
  PseudoTerminal terminal;
  if (terminal.master < 0) GTEST_SKIP() << "no pseudo-terminal available";
  std::string drawn;
  {
    StandardErrorOn redirect(terminal.slave);
    ProgressLine progress(5);
    ASSERT_TRUE(progress.active());
    progress.update(0);  // first call draws at once
    progress.update(0);  // too soon: nothing
    drawn += drain(terminal.master);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    progress.update(0);  // a quarter of a second later: drawn again
    progress.clear();
    progress.clear();  // nothing left to erase
    drawn += drain(terminal.master);
  }  // the destructor erases nothing more
  drawn += drain(terminal.master);
  const std::string note = " [0/5 vectors]";
  const std::string draw = "\033[K" + note + "\033[" + std::to_string(note.size()) + "D";
  EXPECT_EQ(drawn, draw + draw + "\033[K");
}

TEST(ProgressLineDrawing, DestructorErasesADrawnNote) {
  PseudoTerminal terminal;
  if (terminal.master < 0) GTEST_SKIP() << "no pseudo-terminal available";
  std::string drawn;
  {
    StandardErrorOn redirect(terminal.slave);
    ProgressLine progress(3);
    progress.update(0);
  }
  drawn = drain(terminal.master);
  EXPECT_EQ(drawn, "\033[K [0/3 vectors]\033[14D\033[K");
}

TEST(ProgressLineDrawing, DrawsNothingWhenStandardErrorIsNotATerminalOrThereIsNothingToCount) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  {
    StandardErrorOn redirect(pipeEnds[1]);
    ProgressLine progress(5);
    EXPECT_FALSE(progress.active());
    progress.update(0);
    progress.update(5);
    progress.clear();
  }
  PseudoTerminal terminal;
  if (terminal.master >= 0) {
    StandardErrorOn redirect(terminal.slave);
    ProgressLine progress(0);
    EXPECT_FALSE(progress.active());
    progress.update(0);
  }
  close(pipeEnds[1]);
  EXPECT_EQ(drain(pipeEnds[0]), "");
  close(pipeEnds[0]);
  if (terminal.master >= 0) { EXPECT_EQ(drain(terminal.master), ""); }
}

}  // namespace
}  // namespace zentrik
