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
#include <vector>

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

// What a whole-file read achieved and what the user is to be told about it.
// The readers print nothing: a front end shows `lines` in order, each on its
// stream and followed by a line end, and writes `resultFileText` (line ends
// included) to its result file when it has one.
enum class ConsoleStream { Out, Err };
struct ShownLine {
  ConsoleStream stream;
  std::string text;  // without its line end
};
enum class MatrixFileFailure {
  None,
  EmptyName,       // no file is named at all
  NotRegularFile,  // a directory, a FIFO, a device or a socket
  CannotOpen,
  Incomplete,   // fewer values than R x L, or a token that is not a number
  NpyRefused,   // a .npy file of another shape or type, or a broken one
  UnknownForm,  // the name ends in none of "bin", "txt" and ".npy"
};
struct MatrixFileRead {
  MatrixFileFailure failure = MatrixFileFailure::None;
  std::vector<ShownLine> lines;
  std::string resultFileText;
  bool ok() const { return failure == MatrixFileFailure::None; }
};

// Whole-file readers fill R rows of L floats from `fileName`. They fail when
// the file cannot be opened or holds fewer values than R x L; surplus data
// after the needed values is ignored. A failed read may leave the matrix
// partly filled.
MatrixFileRead readFromFile(const std::string& fileName, FloatMatrix& matrix, int R, int L);
MatrixFileRead readFromTextFile(const std::string& fileName, FloatMatrix& matrix, int R, int L);
// Chooses the reader by file name. An unknown type is to be reported on
// standard error and in the result file (with bare line feeds). A .npy file
// must have the shape `npyShape` describes (by default (L, V) with V >= R);
// its columns become the rows of the matrix, and a refused file is reported
// on standard error and in the result file (a CR LF line).
MatrixFileRead initMatrixFromFile(const std::string& fileName, FloatMatrix& matrix, int R, int L,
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

// Writers append n values at the stream's position; false when the stream has
// failed. A null vector is a caller's mistake: InvalidArgument, whose text is
// kNullVectorText.
extern const char kNullVectorText[];
bool writeToTextStream(std::ostream& stream, const float* vector, int n);
bool writeToBinaryStream(std::ostream& stream, const float* vector, int n);

}  // namespace zentrik
