#include "app/vector_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "io/npy_file.h"
#include "io/open_failure.h"
#include "zentrik/errors.h"

namespace zentrik {
namespace {

std::int64_t regularFileSize(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return -1;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

class BinaryVectorSink : public VectorSink {
 public:
  BinaryVectorSink(std::string fileName, std::int32_t N) : VectorSink(std::move(fileName), FileForm::Binary, N) {}

 protected:
  bool writeVector(std::ofstream& out, const float* vector) override { return writeToBinaryStream(out, vector, N_); }
};

// One CR LF line of numbers per vector.
class TextVectorSink : public VectorSink {
 public:
  TextVectorSink(std::string fileName, std::int32_t N) : VectorSink(std::move(fileName), FileForm::Text, N) {}

 protected:
  bool writeVector(std::ofstream& out, const float* vector) override {
    const bool written = writeToTextStream(out, vector, N_);
    out << "\r" << std::endl;
    return written;
  }
};

// An (N, NoVectors) array whose header says how many vectors it holds.
class NpyVectorSink : public VectorSink {
 public:
  NpyVectorSink(std::string fileName, std::int32_t N, std::int32_t vectorCount)
      : VectorSink(std::move(fileName), FileForm::Npy, N), vectorCount_(vectorCount) {}

 protected:
  std::int64_t begin(std::ofstream& out) override {
    writer_.begin(out, N_, vectorCount_);
    return static_cast<std::int64_t>(writer_.headerBytes());
  }
  bool writeVector(std::ofstream& out, const float* vector) override { return writer_.write(out, vector); }
  // A run that stopped early leaves fewer vectors than the header was
  // written for: say how many there are, so the file loads as it stands.
  void finish(std::ofstream& out) override { writer_.finish(out); }
  std::int64_t cutBackTo(std::int64_t wholeBytes) override {
    const std::int64_t header = static_cast<std::int64_t>(writer_.headerBytes());
    const std::int64_t vectorBytes = static_cast<std::int64_t>(N_) * 4;
    if (wholeBytes < header) return -1;  // not even the header is there: nothing loads
    const std::int64_t vectors = vectorBytes > 0 ? (wholeBytes - header) / vectorBytes : 0;
    // The header is rewritten in place: the same bytes on disk, no room needed.
    std::fstream file(fileName(), std::ios::in | std::ios::out | std::ios::binary);
    const std::string text = writer_.headerFor(vectors);
    if (file.is_open() && text.size() == writer_.headerBytes()) {
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
      file.flush();
    }
    return header + vectors * vectorBytes;
  }

 private:
  std::int32_t vectorCount_;
  NpyVectorWriter writer_;
};

}  // namespace

std::unique_ptr<VectorSink> VectorSink::forFile(const std::string& fileName, std::int32_t N, std::int32_t vectorCount) {
  switch (fileFormOf(fileName)) {
    case FileForm::Npy: return std::make_unique<NpyVectorSink>(fileName, N, vectorCount);
    case FileForm::Text: return std::make_unique<TextVectorSink>(fileName, N);
    default: return std::make_unique<BinaryVectorSink>(fileName, N);
  }
}

VectorSink::VectorSink(std::string fileName, FileForm form, std::int32_t N)
    : N_(N), fileName_(std::move(fileName)), form_(form) {}

VectorSink::~VectorSink() = default;

std::string VectorSink::lockIfPresent() { return lock_.lock(fileName_, false); }

std::string VectorSink::lock() { return lock_.lock(fileName_, true); }

bool VectorSink::open(bool append) {
  // Room for a whole vector, text form included, so that each vector reaches
  // the file in one write and a run killed part-way leaves whole vectors.
  buffer_.reset(new char[kBufferBytes]);
  file_.rdbuf()->pubsetbuf(buffer_.get(), kBufferBytes);
  errno = 0;
  file_.open(fileName_, std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!file_.is_open()) {
    openError_ = openFailureReason(errno);
    return false;
  }
  wholeBytes_ = regularFileSize(fileName_);
  const std::int64_t headerBytes = begin(file_);
  if (wholeBytes_ >= 0) wholeBytes_ += headerBytes;
  return true;
}

void VectorSink::fail(const std::string& where, const FailureReport& report) {
  const int error = errno;
  failed_ = true;
  report("Error writing " + fileName_ + " " + where + ": " + (error != 0 ? std::strerror(error) : "write failed"));
  cutBack();
}

bool VectorSink::write(std::int32_t index, const float* vector, const FailureReport& report) {
  if (!file_.is_open()) return true;
  errno = 0;
  bool written = false;
  try {
    written = writeVector(file_, vector);
  } catch (const InvalidArgument& nullVector) {
    // A caller's mistake: that vector is left out, the file stays whole.
    std::cerr << nullVector.what() << std::endl;
    return true;
  }
  file_.flush();  // so a failed write is caught at the vector it belongs to
  if (!written || !file_.good()) {
    fail("at vector " + std::to_string(index), report);
    return false;
  }
  if (wholeBytes_ >= 0) {
    const std::streampos at = file_.tellp();
    wholeBytes_ = at == std::streampos(-1) ? -1 : static_cast<std::int64_t>(at);
  }
  return true;
}

bool VectorSink::close(const FailureReport& report) {
  if (file_.is_open()) {
    errno = 0;
    if (!failed_) finish(file_);
    file_.flush();
    if (!file_.good() && !failed_) fail("on closing", report);
    file_.close();
  }
  return !failed_;
}

void VectorSink::cutBack() {
  // Closing may push out what the failed write left in the buffer; the cut
  // takes it away again.
  file_.clear();
  file_.close();
  if (wholeBytes_ < 0) return;
  const std::int64_t keep = cutBackTo(wholeBytes_);
  if (keep < 0) return;
  if (::truncate(fileName_.c_str(), static_cast<off_t>(keep)) != 0)
    std::cerr << "Cannot cut " << fileName_ << " back to its whole vectors: " << std::strerror(errno) << std::endl;
}

}  // namespace zentrik
