#pragma once
// Float matrices and vectors on disk. Binary form: headerless little-endian
// IEEE-754 singles, row after row. Text form: whitespace-separated decimal
// numbers in the same order. The form follows the last three characters of the
// file name: "bin" or "txt"; a name ending in ".npy" is a NumPy array file
// (io/npy_file.h).
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "zentrik/float_matrix.h"

namespace zentrik {

enum class FileForm { Binary, Text, Npy, Unknown };
FileForm fileFormOf(const std::string& fileName);

struct NpyExpectation;

// What one read from a stream achieved. A read is complete when every
// expected value arrived; otherwise `read` tells how many did and, for text,
// `badToken` holds the first token that is not a number (empty at end of data).
struct MatrixReadStatus {
  std::int64_t expected = 0;
  std::int64_t read = 0;
  std::string badToken;
  bool complete() const { return read == expected; }
  // "expected 6 values, read 4" plus the offending token when there is one.
  std::string describe() const;
};

// Why `fileName` cannot be read as a data file without opening it: "is not
// a regular file" for a FIFO, a device or a socket (opening one may block
// for ever), "is a directory"; empty for a regular file or a name that does
// not exist, whose opening then reports the failure.
std::string notRegularDataFile(const std::string& fileName);

// Whole-file readers: print their own success or error text and return false
// when the file cannot be opened or holds fewer values than R x L. Surplus data
// after the needed values is ignored.
bool readFromFile(const char* fileName, FloatMatrix* matrix, int L, int R);
bool readFromTextFile(const char* fileName, FloatMatrix* matrix, int L, int R);
// Chooses the reader by file name; an unknown type is reported on standard
// error and, when given, on `resultFile` (with bare line feeds). A .npy file
// must have the shape `npyShape` describes (by default (L, V) with V >= R);
// its columns become the rows of the matrix, and a refused file is reported on
// standard error and on `resultFile` (a CR LF line).
bool initMatrixFromFile(const std::string& fileName, FloatMatrix* matrix, int L, int R, std::ostream* resultFile,
                        const NpyExpectation* npyShape = nullptr);

// How many values a raw file holds: whole 4-byte values and the bytes left
// over for the binary form, whitespace-separated tokens for the text form.
// `known` is false when the file cannot be opened or has another form.
struct RawFileSize {
  bool known = false;
  std::int64_t values = 0;
  std::int64_t extraBytes = 0;
};
RawFileSize rawFileSize(const std::string& fileName);

// Stream readers continue from the stream's position (one per-vector
// dictionary after another), fill R rows of L floats and report how far they
// got.
MatrixReadStatus readFromBinaryStream(std::istream& stream, FloatMatrix& matrix, int R, int L);
MatrixReadStatus readFromTextStream(std::istream& stream, FloatMatrix& matrix, int R, int L);

// Writers append at the stream's position; false on a null argument or when
// the stream has failed.
bool writeToTextStream(const float* vector, int n, std::ostream* stream);
bool writeToBinaryStream(const float* vector, int n, std::ostream* stream);

}  // namespace zentrik
