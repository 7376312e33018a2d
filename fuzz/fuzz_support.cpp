/*
 * Gives a fuzz target a temporary folder, whole-file writes, silenced C++ streams and a scoped
 * change of working folder. The folder is made on the first call of scratchFolder() and shared by
 * later calls. QuietStreams and WorkingFolder save process-wide state when constructed and put it
 * back when destroyed, so nested objects must end in reverse order. Failed system calls and writes
 * end in fail(), which aborts.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace zentrik {
namespace fuzz {
namespace {

class NullBuffer : public std::streambuf {
 protected:
  // Returning eof would signal a failed write and set badbit on the stream; not_eof maps eof
  // itself to another value.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

NullBuffer& nullBuffer() {
  static NullBuffer buffer;
  return buffer;
}

struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    // Memory-backed when possible: every input rewrites files here, and on a
    // disk file system truncating them costs more than the input itself.
    const char* base = std::getenv("TMPDIR");
    std::error_code error;
    // An empty TMPDIR counts as unset. The error_code overload makes a failed look at /dev/shm
    // yield false instead of throwing.
    std::string folder = base != nullptr && *base != '\0'                   ? base
                         : std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm"
                                                                            : "/tmp";
    std::string pattern = folder + "/zentrik-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) fail("cannot create the scratch folder");
    path = buffer.data();
  }
  // Runs at normal exit only: abort() skips static destructors, so a failed check leaves the
  // folder behind.
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& scratchFolder() {
  static ScratchFolder folder;
  return folder.path;
}

std::string scratchPath(const std::string& name) { return scratchFolder() + "/" + name; }

void writeFile(const std::string& path, const void* data, std::size_t size) {
  std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (size != 0) file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the buffered bytes, so the test below also catches errors that surface only
  // then.
  file.close();
  if (!file) fail(("cannot write " + path).c_str());
}

void writeFile(const std::string& path, const std::string& bytes) { writeFile(path, bytes.data(), bytes.size()); }

void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

namespace {
// ZENTRIK_FUZZ_VERBOSE=1 keeps the tool's messages, to follow one input by hand.
std::streambuf* quietBuffer(std::ostream& stream) {
  static const bool verbose = [] {
    const char* setting = std::getenv("ZENTRIK_FUZZ_VERBOSE");
    return setting != nullptr && *setting != '\0' && *setting != '0';
  }();
  // When verbose, the stream gets its own buffer back, so the swap changes nothing.
  return verbose ? stream.rdbuf() : &nullBuffer();
}
}  // namespace

QuietStreams::QuietStreams()
    : savedOut_(std::cout.rdbuf(quietBuffer(std::cout))),
      savedErr_(std::cerr.rdbuf(quietBuffer(std::cerr))),
      savedLog_(std::clog.rdbuf(quietBuffer(std::clog))) {}

QuietStreams::~QuietStreams() {
  std::cout.rdbuf(savedOut_);
  std::cerr.rdbuf(savedErr_);
  std::clog.rdbuf(savedLog_);
  // A stream that failed while silenced must not stay failed for the next input.
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
}

// An open descriptor, unlike a saved path, still leads back if the previous folder is renamed.
WorkingFolder::WorkingFolder(const std::string& folder) : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (previous_ < 0 || ::chdir(folder.c_str()) != 0) fail(("cannot enter " + folder).c_str());
}

WorkingFolder::~WorkingFolder() {
  if (::fchdir(previous_) != 0) fail("cannot return to the previous working folder");
  ::close(previous_);
}

}  // namespace fuzz
}  // namespace zentrik
