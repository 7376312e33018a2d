#include "io/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

namespace zentrik {

OutputLocks::~OutputLocks() { release(); }

OutputLocks::OutputLocks(OutputLocks&& other) noexcept : held_(std::move(other.held_)) { other.held_.clear(); }

OutputLocks& OutputLocks::operator=(OutputLocks&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::move(other.held_);
    other.held_.clear();
  }
  return *this;
}

void OutputLocks::release() {
  for (const Held& h : held_) ::close(h.fd);
  held_.clear();
}

std::string OutputLocks::lock(const std::string& path, bool create) {
  if (path.empty()) return {};
  // O_NONBLOCK: a FIFO given as an output must not stop the run here.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT && create)
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return {};
  }
  const auto device = static_cast<unsigned long long>(st.st_dev);
  const auto inode = static_cast<unsigned long long>(st.st_ino);
  for (const Held& h : held_)
    if (h.device == device && h.inode == inode) {
      ::close(fd);
      return {};
    }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    // A file system without locks cannot tell two runs apart; the run goes
    // on as it did before there were locks.
    if (error != EWOULDBLOCK) return {};
    const long holder = lockHolder(device, inode);
    return path + " is in use by another run (" +
           (holder > 0 ? "process " + std::to_string(holder) : std::string("a process that cannot be named")) + ")";
  }
  held_.push_back({fd, device, inode});
  return {};
}

long lockHolder(unsigned long long device, unsigned long long inode) {
  // Lines such as "3: FLOCK  ADVISORY  WRITE 1234 fe:00:10953176 0 EOF";
  // those of waiting processes carry "->" after the number.
  std::ifstream locks("/proc/locks");
  const dev_t dev = static_cast<dev_t>(device);
  std::string line;
  long inodeOnly = 0;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, where;
    long pid = 0;
    if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (!(fields >> advisory >> access >> pid >> where) || access != "WRITE") continue;
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &ino) != 3 || ino != inode) continue;
    if (major == ::major(dev) && minor == ::minor(dev)) return pid;
    // Layered file systems report the device of the layer below.
    inodeOnly = inodeOnly == 0 ? pid : -1;
  }
  return inodeOnly > 0 ? inodeOnly : 0;
}

}  // namespace zentrik
