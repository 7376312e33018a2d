#pragma once
// NumPy array files (.npy): the header, reading float32/float64 arrays into
// float matrices, and writing the reconstructed vectors.
//
// A file starts with the magic bytes "\x93NUMPY", a major and a minor version
// byte, the header length (2 bytes little-endian for version 1.0, 4 bytes for
// 2.0 and 3.0) and the header itself: a Python dictionary literal with the keys
// 'descr' (the dtype), 'fortran_order' and 'shape', padded with blanks and a
// line feed so that the data starts at a multiple of 64 bytes. The data follows
// in C (last index fastest) or Fortran (first index fastest) order.
//
// Orientation of the files this system reads and writes (one vector or one
// atom per column, as NumPy users hold them):
//   dictionary            (M, N)              atoms as columns
//   per-vector dictionary (V, M, N)           V >= NoVectors, one dictionary per vector
//   measurements          (M, V)              V >= NoVectors, one vector per column
//   targets               (N, V)              V >= NoVectors
//   reconstructed vectors (N, NoVectors) <f4  written with fortran_order True, so
//                                             that each vector's N values are
//                                             contiguous and can be appended as
//                                             soon as the vector is searched
#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "zentrik/float_matrix.h"

namespace zentrik {

using NpyShape = std::vector<std::int64_t>;

struct NpyHeader {
  int major = 0;
  int minor = 0;
  std::string descr;  // as written, e.g. "<f4"
  bool fortranOrder = false;
  NpyShape shape;
  std::int64_t dataOffset = 0;  // bytes before the first value
};

// Reads and parses the header from the start of `in`, leaving the stream at
// the first value. False with `error` set (a phrase without the file name) for
// anything that is not a well-formed version 1.0, 2.0 or 3.0 header.
bool parseNpyHeader(std::istream& in, NpyHeader& header, std::string& error);

// "(6, 8)", "(48,)", "()": the shape as Python prints a tuple.
std::string npyShapeText(const NpyShape& shape);

// A version 1.0 header for little-endian float32 data, byte for byte as NumPy
// writes it (with room for the growth axis to gain digits), padded further
// to at least `minimumBytes` when that is larger.
std::string npyFloat32Header(const NpyShape& shape, bool fortranOrder, std::size_t minimumBytes = 0);

// What a file must hold. `dims` is the expected shape; when `flexibleAxis` is
// not -1 that axis needs at least dims[flexibleAxis] entries (NoVectors) and
// may hold more. `axisNames` names the axes ("(M, N)"), `variable` is what a
// NumPy user calls the array ("D").
struct NpyExpectation {
  NpyShape dims;
  int flexibleAxis = -1;
  const char* axisNames = "";
  const char* variable = "";
};
NpyExpectation npyDictionaryShape(int M, int N);
NpyExpectation npyMultiDictionaryShape(int vectorCount, int M, int N);
NpyExpectation npyMeasurementShape(int M, int vectorCount);
NpyExpectation npyTargetShape(int N, int vectorCount);

// Empty when `shape` fits, otherwise the reason: "shape (8, 6) found, (6, 8) =
// (M, N) expected", with "; the array looks transposed: save D, not D.T" when
// the transposed array would fit.
std::string npyShapeMismatch(const NpyShape& shape, const NpyExpectation& expected);

// An open .npy file of float32 or float64 values.
class NpyInput {
 public:
  // Opens the file, parses the header and checks dtype, shape and data size.
  // False with error() set ("dict.npy: ...").
  bool open(const std::string& fileName, const NpyExpectation& expected);
  const NpyHeader& header() const { return header_; }
  // Reads `count` consecutive values starting at value index `first` (in file
  // order), converted to float. False with error() set when a float64 value
  // does not fit a float32 or the read fails.
  bool read(std::int64_t first, std::int64_t count, float* out);
  const std::string& error() const { return error_; }
  const std::string& fileName() const { return fileName_; }

 private:
  std::ifstream file_;
  std::string fileName_;
  NpyHeader header_;
  int itemSize_ = 4;
  bool swap_ = false;
  std::string error_;
  std::vector<char> scratch_;
};

// Reads a 2-D array of shape (L, V), V >= R, whose first R columns become
// rows 0 ... R-1 of `matrix` (R rows of L floats). On failure the message
// ("file: reason") is in `error` and the matrix may be partly filled.
// `chunkValues` bounds the values a Fortran-order file is read by per call.
bool readNpyColumns(const std::string& fileName, FloatMatrix& matrix, int R, int L, const NpyExpectation& expected,
                    std::string& error, std::int64_t chunkValues = 1 << 20);

// The per-vector dictionaries of a (V, M, N) array, one after another: the
// next call fills N rows of M floats (row a = column a of that vector's M x N
// dictionary).
class NpyDictionaryStream {
 public:
  // `blockFloats` bounds the floats a Fortran-order file is read ahead by
  // (at least one dictionary is).
  bool open(const std::string& fileName, int vectorCount, int M, int N, std::int64_t blockFloats = 4 << 20);
  bool isOpen() const { return open_; }
  // False with error() set when the data cannot be read or converted.
  bool readNext(FloatMatrix& matrix);
  const std::string& error() const { return input_.error(); }

 private:
  NpyInput input_;
  bool open_ = false;
  int M_ = 0, N_ = 0;
  std::int64_t count_ = 0;  // first axis of the file
  std::int64_t next_ = 0;
  // C order: one dictionary as stored. Fortran order: blockCount_ dictionaries
  // from blockStart_ on, entry (m, n) of all of them together.
  std::vector<float> block_;
  std::int64_t blockCapacity_ = 0;
  std::int64_t blockStart_ = 0;
  std::int64_t blockCount_ = 0;
};

// The reconstructed-vectors file as an (N, V) float32 array in Fortran order:
// the header first, then one vector of N values after another. The header is
// sized for `vectorCount` vectors; finish() rewrites it in place when fewer
// were written, so the file always loads with the shape it holds.
class NpyVectorWriter {
 public:
  // Writes the header to `out` (which must be at its start).
  bool begin(std::ostream& out, int N, int vectorCount);
  bool write(std::ostream& out, const float* vector);
  // Rewrites the header when the count written differs from the one begun with.
  bool finish(std::ostream& out);
  std::int64_t written() const { return written_; }
  std::size_t headerBytes() const { return headerBytes_; }
  // The header of the first `vectors` vectors, as long as the one begun with
  // (shorter when it cannot be: then it cannot replace it).
  std::string headerFor(std::int64_t vectors) const;

 private:
  int N_ = 0;
  std::int64_t planned_ = 0;
  std::int64_t written_ = 0;
  std::size_t headerBytes_ = 0;
};

}  // namespace zentrik
