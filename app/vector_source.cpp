/*
 * Reads a run's dictionaries one by one, through a common interface, from a raw binary, text or
 * .npy file. The factory picks the reader by the file's form and hands it over only once its file
 * is open. Each reader keeps its stream between calls, so dictionaries come in file order and the
 * vector number passed in serves only the error text.
 */
#include "app/vector_source.h"

#include <utility>

#include "io/matrix_files.h"

namespace zentrik {
namespace {

// Headerless little-endian floats or whitespace-separated numbers, one
// dictionary after another.
class RawVectorSource : public VectorSource {
 public:
  RawVectorSource(std::string fileName, bool binary, std::int32_t M, std::int32_t N)
      : fileName_(std::move(fileName)), binary_(binary), M_(M), N_(N) {
    file_.open(fileName_, binary ? std::ios::in | std::ios::binary : std::ios::in);
  }
  bool isOpen() const { return file_.is_open(); }
  bool readNext(std::int32_t vector, FloatMatrix& atoms) override {
    // The sizes go in as N_ rows of M_ values, the reverse of the constructor's order, because
    // each row is one atom.
    const MatrixReadStatus status =
        binary_ ? readFromBinaryStream(file_, atoms, N_, M_) : readFromTextStream(file_, atoms, N_, M_);
    if (status.complete()) return true;
    error_ = "Error reading " + fileName_ + " for vector " + std::to_string(vector) + ": " + status.describe();
    return false;
  }

 private:
  std::string fileName_;
  bool binary_;
  std::int32_t M_, N_;
  std::ifstream file_;
};

// A (V, M, N) NumPy array.
class NpyVectorSource : public VectorSource {
 public:
  bool open(const std::string& fileName, std::int32_t vectorCount, std::int32_t M, std::int32_t N) {
    return stream_.open(fileName, vectorCount, M, N);
  }
  const std::string& openError() const { return stream_.error(); }
  bool readNext(std::int32_t vector, FloatMatrix& atoms) override {
    if (stream_.readNext(atoms)) return true;
    error_ = stream_.error() + " (dictionary for vector " + std::to_string(vector) + ")";
    return false;
  }

 private:
  NpyDictionaryStream stream_;
};

}  // namespace

std::unique_ptr<VectorSource> openVectorSource(const std::string& fileName, std::int32_t vectorCount, std::int32_t M,
                                               std::int32_t N, std::string& error) {
  error.clear();
  switch (fileFormOf(fileName)) {
    case FileForm::Npy: {
      auto source = std::make_unique<NpyVectorSource>();
      if (source->open(fileName, vectorCount, M, N)) return source;
      // The text is copied out here because openError() refers into the source, which is destroyed
      // on return.
      error = source->openError();
      return nullptr;
    }
    case FileForm::Binary:
    case FileForm::Text: {
      // vectorCount is not used for these forms, so a file with too few dictionaries still opens
      // and the shortage shows up in readNext().
      auto source = std::make_unique<RawVectorSource>(fileName, fileFormOf(fileName) == FileForm::Binary, M, N);
      if (source->isOpen()) return source;
      return nullptr;
    }
    case FileForm::Unknown: break;
  }
  return nullptr;
}

}  // namespace zentrik
