#pragma once
// What the ranks of a distributed run send each other, as plain bytes: the
// run's search settings, chunks of work (measurement vectors, with their
// dictionaries in per-vector mode) and chunks of results. Packing is kept
// apart from the transport so it can be tested without one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zentrik/recovery.h"

namespace zentrik {
namespace wire {

// Message tags.
enum Tag : int {
  kWork = 1,     // coordinator -> searcher: a chunk of vectors
  kResult = 2,   // searcher -> coordinator: the chunk's results
  kStop = 3,     // coordinator -> searcher: no more work
  kStopped = 4,  // searcher -> coordinator: its last message, sent once its threads are done
};

class Writer {
 public:
  void bytes(const void* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t at = buffer_.size();
    buffer_.resize(at + size);
    std::memcpy(buffer_.data() + at, data, size);
  }
  void i32(std::int32_t v) { bytes(&v, sizeof v); }
  void f32(float v) { bytes(&v, sizeof v); }
  void f64(double v) { bytes(&v, sizeof v); }
  void floats(const float* v, std::size_t n) { bytes(v, n * sizeof(float)); }
  std::vector<unsigned char>& buffer() { return buffer_; }
  void clear() { buffer_.clear(); }

 private:
  std::vector<unsigned char> buffer_;
};

// Reads what a Writer wrote; every read fails (and keeps failing) once the
// bytes run out, so a short message is caught instead of overrun.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : p_(data), left_(size) {}
  bool bytes(void* out, std::size_t size) {
    if (!ok_ || size > left_) return ok_ = false;
    if (size > 0) std::memcpy(out, p_, size);
    p_ += size;
    left_ -= size;
    return true;
  }
  bool i32(std::int32_t& v) { return bytes(&v, sizeof v); }
  bool f32(float& v) { return bytes(&v, sizeof v); }
  bool f64(double& v) { return bytes(&v, sizeof v); }
  bool floats(float* v, std::size_t n) { return bytes(v, n * sizeof(float)); }
  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && left_ == 0; }

 private:
  const unsigned char* p_;
  std::size_t left_;
  bool ok_ = true;
};

// Everything a searching rank needs besides the data.
struct RunSettings {
  SearchSettings search;
  std::int32_t N = 0, M = 0;
  std::int32_t perVectorDictionary = 0;
};
void packSettings(Writer& out, const RunSettings& settings);
bool unpackSettings(Reader& in, RunSettings& settings);

// A chunk of work: `count` consecutive vectors from `first`, each M floats,
// then (per-vector mode) each vector's N x M dictionary, atom after atom.

// One vector's result, from whichever rank searched it.
struct VectorResult {
  std::vector<float> x;  // N
  VectorOutcome outcome;
  // A search that threw: what the batch call raises at this vector.
  bool failed = false;
  bool outOfMemory = false;
  std::int64_t bytes = -1;
  std::string detail;
};

// The reconstruction travels sparse: the index and value of every entry whose
// bits are not those of +0 (so -0 and NaN arrive as they left), which for
// K-sparse results is a fraction of the N floats.
void packResult(Writer& out, std::int32_t vector, const VectorResult& result);
// Fills every field of `result` (x with N entries); false on a malformed
// message.
bool unpackResult(Reader& in, std::int32_t N, std::int32_t& vector, VectorResult& result);

}  // namespace wire
}  // namespace zentrik
