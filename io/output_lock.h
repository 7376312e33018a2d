#pragma once
// Exclusive locks on a run's output files, held until the object goes away,
// so that two runs (or a run and a --resume of it) never write the same file.
// The locks are flock(2) locks: they belong to the descriptor this object
// opens, so they survive the run opening and closing the files itself, and
// they go with the process however it ends. Only regular files and folders
// are locked: /dev/null and other devices are shared by design.
#include <string>
#include <vector>

namespace zentrik {

class OutputLocks {
 public:
  OutputLocks() = default;
  ~OutputLocks();
  OutputLocks(OutputLocks&& other) noexcept;
  OutputLocks& operator=(OutputLocks&& other) noexcept;
  OutputLocks(const OutputLocks&) = delete;
  OutputLocks& operator=(const OutputLocks&) = delete;

  // Locks `path`. A missing file is created empty (never truncated) when
  // `create` says so and is otherwise left for a later call; a file this
  // object already holds, or one that cannot be opened (its writer will say
  // why), is left as it is. Returns an empty string when the run may go on,
  // or the refusal: "rec.bin is in use by another run (process 1234)".
  std::string lock(const std::string& path, bool create);
  // Lets every lock go.
  void release();

 private:
  struct Held {
    int fd;
    unsigned long long device, inode;
  };
  std::vector<Held> held_;
};

// The process holding a flock(2) lock on the file with this device and inode,
// from /proc/locks; 0 when it cannot be told.
long lockHolder(unsigned long long device, unsigned long long inode);

}  // namespace zentrik
