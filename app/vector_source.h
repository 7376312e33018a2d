#pragma once
// The per-vector dictionaries of a multi-dictionary run, read one after
// another from their file: one source per file form (.bin, .txt, .npy).
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "io/npy_file.h"
#include "zentrik/float_matrix.h"

namespace zentrik {

class VectorSource {
 public:
  virtual ~VectorSource() = default;
  // Fills `atoms` (N rows of M floats: row a is atom a) with the dictionary
  // of vector `vector`, the next one in the file. False with error() set
  // ("Error reading dict.bin for vector 3: expected 48 values, read 12").
  virtual bool readNext(std::int32_t vector, FloatMatrix& atoms) = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// The source for `fileName` by its form, opened, with dictionaries of N atoms
// of M values for `vectorCount` vectors. Null when the file cannot be opened
// or has no known form; `error` then holds what a .npy file was refused for
// (empty for the other forms: the caller says the file cannot be opened).
std::unique_ptr<VectorSource> openVectorSource(const std::string& fileName, std::int32_t vectorCount, std::int32_t M,
                                               std::int32_t N, std::string& error);

}  // namespace zentrik
