#pragma once
// What the fuzz targets share: a private scratch folder for the files they
// hand to the readers, standard streams that swallow the tool's messages, and
// a check that turns a broken invariant into a crash the fuzzer reports.
#include <cstddef>
#include <iosfwd>
#include <streambuf>
#include <string>

namespace zentrik {
namespace fuzz {

// A folder of this process's own under $TMPDIR (or /dev/shm, or /tmp), made on
// first use and removed when the process exits normally.
const std::string& scratchFolder();
// scratchFolder() + "/" + name.
std::string scratchPath(const std::string& name);

// Replaces the file with exactly these bytes; aborts when it cannot.
void writeFile(const std::string& path, const void* data, std::size_t size);
void writeFile(const std::string& path, const std::string& bytes);

// Prints `what` to the C standard error (not through std::cerr, which may be
// silenced) and aborts.
[[noreturn]] void fail(const char* what);

// Sends everything written to std::cout, std::cerr and std::clog nowhere while
// it lives, so the fuzzer's own output stays readable. With ZENTRIK_FUZZ_VERBOSE=1
// in the environment the messages go through as usual.
class QuietStreams {
 public:
  QuietStreams();
  ~QuietStreams();
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  std::streambuf* savedOut_;
  std::streambuf* savedErr_;
  std::streambuf* savedLog_;
};

// Runs the current directory inside `folder` while it lives and goes back to
// where it was afterwards.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& folder);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  int previous_;
};

}  // namespace fuzz
}  // namespace zentrik

#define ZENTRIK_FUZZ_STRINGIFY2(x) #x
#define ZENTRIK_FUZZ_STRINGIFY(x) ZENTRIK_FUZZ_STRINGIFY2(x)
// Aborts (a crash for the fuzzer) when `condition` is false.
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::zentrik::fuzz::fail(__FILE__ ":" ZENTRIK_FUZZ_STRINGIFY(__LINE__) ": " #condition))
