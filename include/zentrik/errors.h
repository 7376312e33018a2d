#pragma once
// The library's errors. Every error the library throws derives from
// zentrik::Error, so one handler catches them all; each also keeps the
// standard type a caller already handles: InvalidSettings is a
// std::invalid_argument, AllocationFailure (and MemoryLimitExceeded) a
// std::bad_alloc, VectorSearchError a std::runtime_error. The library never
// prints: a front end catches these and chooses the stream and the words.
// Programming errors are not thrown but checked with ZENTRIK_ASSERT.
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrik {

// The mixin base of every error the library throws. what() is that of the
// standard type the error also is.
class Error {
 public:
  virtual ~Error() = default;
  virtual const char* what() const noexcept = 0;

 protected:
  Error() = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
};

// ---------------------------------------------------------------------------
// Settings.

// One broken rule: the key as the configuration file names it ("K", "alpha",
// "InitPL", ...), the value found and what is accepted.
struct SettingViolation {
  std::string key;
  std::string value;
  std::string accepted;
};

// "KEY = VALUE is out of range (accepted: ACCEPTED)".
std::string describeViolation(const SettingViolation& violation);

// Thrown by the solver and the batch call for settings that break a rule.
class InvalidSettings : public std::invalid_argument, public Error {
 public:
  explicit InvalidSettings(std::vector<SettingViolation> violations);
  const std::vector<SettingViolation>& violations() const { return violations_; }
  const char* what() const noexcept override { return std::invalid_argument::what(); }

 private:
  std::vector<SettingViolation> violations_;
};

// ---------------------------------------------------------------------------
// Memory.

// Thrown when a table's size cannot be held or allocated: a std::bad_alloc
// that carries the byte count, so the caller can name it and a handler of
// plain std::bad_alloc still catches it.
struct AllocationFailure : std::bad_alloc, Error {
  explicit AllocationFailure(std::int64_t requested) noexcept : bytes(requested) {}
  const char* what() const noexcept override { return "zentrik: allocation failure"; }
  std::int64_t bytes;  // -1 when the size itself overflows 64 bits
};

// The worst case of a batch's path state (estimateBatchMemory,
// zentrik/memory.h): each open path holds up to K basis rows of about M
// floats; a worker's stack grows to max(P, I) paths (never more than there
// are supports of at most K atoms) plus the B branches of the expansion
// under way, for each of the searches it runs side by side.
struct BatchMemoryEstimate {
  int workers = 1;            // threads the batch starts
  int searchesPerThread = 1;  // searches side by side on each
  double paths = 0;           // per worker, all its searches together
  double bytesPerPath = 0;
  double sharedBytes = 0;  // read by every worker, held once: the Gram engine's Gram matrix
  double bytes = 0;        // all workers together, and the shared bytes
};

// Thrown before any search when the batch's worst case does not fit the
// memory limit even with one search per thread. `bytes` (of
// AllocationFailure) is the estimate, rounded down.
class MemoryLimitExceeded : public AllocationFailure {
 public:
  MemoryLimitExceeded(const BatchMemoryEstimate& estimate, double limitBytes, std::int32_t K, std::int32_t M);
  const BatchMemoryEstimate& estimate() const noexcept { return estimate_; }
  double limitBytes() const noexcept { return limit_; }
  // "worst-case search memory E bytes (...) exceeds the memory limit of L bytes"
  const char* what() const noexcept override { return text_->c_str(); }

 private:
  BatchMemoryEstimate estimate_;
  double limit_;
  std::shared_ptr<const std::string> text_;  // shared: copying an exception never throws
};

// ---------------------------------------------------------------------------
// Searches.

// A search that threw (out of memory, most often), re-raised on the calling
// thread after the vectors before it were committed.
class VectorSearchError : public std::runtime_error, public Error {
 public:
  VectorSearchError(std::int32_t vector, std::int64_t bytes, bool outOfMemory, const std::string& detail);
  std::int32_t vector() const { return vector_; }
  // Bytes of the allocation that failed; -1 when unknown.
  std::int64_t bytes() const { return bytes_; }
  bool outOfMemory() const { return outOfMemory_; }
  const char* what() const noexcept override { return std::runtime_error::what(); }

 private:
  std::int32_t vector_;
  std::int64_t bytes_;
  bool outOfMemory_;
};

// Any other bad argument to the library (a missing dictionary, sizes below
// 1, a dictionary of other sizes for a solver).
class InvalidArgument : public std::invalid_argument, public Error {
 public:
  explicit InvalidArgument(const std::string& text) : std::invalid_argument(text) {}
  const char* what() const noexcept override { return std::invalid_argument::what(); }
};

}  // namespace zentrik
