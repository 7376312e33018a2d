#pragma once
// The reconstructed-vectors file, one sink per file form (.bin, .txt, .npy).
// A sink holds the file's lock for the run, writes each vector in one write
// (its buffer takes a whole vector), and after a failed write cuts the file
// back to its whole vectors, so that it loads as it stands.
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "io/matrix_files.h"
#include "io/output_lock.h"

namespace zentrik {

class VectorSink {
 public:
  // The sink for `fileName` by its form (.npy, text, else binary), for
  // `vectorCount` vectors of N values. Nothing is opened yet.
  static std::unique_ptr<VectorSink> forFile(const std::string& fileName, std::int32_t N, std::int32_t vectorCount);
  virtual ~VectorSink();
  VectorSink(const VectorSink&) = delete;
  VectorSink& operator=(const VectorSink&) = delete;

  const std::string& fileName() const { return fileName_; }
  FileForm form() const { return form_; }
  // Locks the file when it exists (a second run is refused before anything
  // is truncated); the refusal ("rec.bin is in use by another run (process
  // 12)") or empty.
  std::string lockIfPresent();
  // Locks the file (creating it) just before it is opened; the refusal or
  // empty.
  std::string lock();
  // Opens the file, truncated or (when continuing a run) appended to, and
  // writes what comes before the first vector. False when it cannot be opened.
  bool open(bool append);
  bool isOpen() const { return file_.is_open(); }
  // Why open() failed, as the system says it ("Not a directory").
  const std::string& openError() const { return openError_; }
  // Called with the line that says a write failed ("Error writing rec.bin at
  // vector 3: No space left on device"), before the file is cut back.
  using FailureReport = std::function<void(const std::string& line)>;
  // Writes vector `index` and pushes it to the file. False after a failed
  // write: the failure is reported and the file cut back to its whole vectors.
  bool write(std::int32_t index, const float* vector, const FailureReport& report);
  // Finishes and closes the file; false as for write().
  bool close(const FailureReport& report);
  bool failed() const { return failed_; }

 protected:
  VectorSink(std::string fileName, FileForm form, std::int32_t N);
  // What comes before the first vector (the .npy header); its size in bytes.
  virtual std::int64_t begin(std::ofstream&) { return 0; }
  virtual bool writeVector(std::ofstream& out, const float* vector) = 0;
  // Called before the final flush of a run that wrote without failure.
  virtual void finish(std::ofstream&) {}
  // The bytes to keep of `wholeBytes` (a whole number of vectors), with
  // whatever the form must rewrite for that; -1: keep the file as it is.
  virtual std::int64_t cutBackTo(std::int64_t wholeBytes) { return wholeBytes; }
  std::int32_t N_;

 private:
  void fail(const std::string& where, const FailureReport& report);
  void cutBack();

  std::string fileName_;
  std::string openError_;
  FileForm form_;
  OutputLocks lock_;
  static constexpr std::streamsize kBufferBytes = 1 << 20;
  std::unique_ptr<char[]> buffer_;  // outlives the stream: the stream is closed first
  std::ofstream file_;
  bool failed_ = false;
  // Bytes of the file that hold whole vectors; -1 where the file cannot be
  // cut (a device).
  std::int64_t wholeBytes_ = -1;
};

}  // namespace zentrik
