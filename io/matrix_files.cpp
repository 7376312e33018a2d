/*
 * Moves float matrices and vectors between memory and files in raw binary, blank-separated text or
 * NumPy form. A read by name goes through initMatrixFromFile, which picks the reader from the
 * name's ending; the raw and text readers check the path, open it and fill the caller's matrix row
 * by row. The stream loops report progress as a MatrixReadStatus, and the file functions turn a
 * shortfall into a failed MatrixFileRead. Messages are returned as lines tagged with a console
 * stream, not printed here. The writers work on streams the caller has opened.
 */
#include "io/matrix_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "io/npy_file.h"
#include "io/shown_text.h"
#include "zentrik/errors.h"

namespace zentrik {
namespace {

// Raw files hold little-endian floats whatever the host, so a big-endian host swaps after reading
// and before writing.
constexpr bool kBigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Each value passes through an integer, so swapped bits that happen to form a NaN are not handled
// as a float.
void swapBytes(float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, values + i, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(values + i, &bits, 4);
  }
}

// A decimal number as formatted extraction reads it: sign, digits, point,
// exponent; the whole token must be used and the value must fit a float.
bool parseFloatToken(const std::string& token, float& value) {
  // strtof alone would also take "nan", "inf" and hexadecimal such as "0x1p3"; this filter refuses
  // them first.
  for (char c : token)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return false;
  // strtof sets errno on a range error but does not clear it on success, so a stale ERANGE has to
  // go first.
  errno = 0;
  char* end = nullptr;
  const float parsed = std::strtof(token.c_str(), &end);
  // "+" converts nothing and "1.5e" leaves the "e" behind; both are refused.
  if (end == token.c_str() || *end != '\0') return false;
  // ERANGE also reports underflow: "1e50" becomes infinity and is refused, while "1e-50" is
  // accepted as the tiny or zero value strtof gives.
  if (errno == ERANGE && std::isinf(parsed)) return false;
  value = parsed;
  return true;
}

MatrixReadStatus readTextValues(std::istream& stream, FloatMatrix& matrix, int R, int L) {
  MatrixReadStatus status;
  // Widened before multiplying: 100000 rows of 100000 values would overflow an int. A negative
  // size counts as 0.
  status.expected = static_cast<std::int64_t>(R > 0 ? R : 0) * (L > 0 ? L : 0);
  std::string token;
  for (int i = 0; i < R; ++i) {
    float* row = matrix[i];
    for (int j = 0; j < L; ++j) {
      // Running out of input leaves badToken empty, which is how describe() tells a short file
      // from a malformed value. Values already stored stay in the matrix.
      if (!(stream >> token)) return status;
      float value;
      if (!parseFloatToken(token, value)) {
        status.badToken = token;
        return status;
      }
      row[j] = value;
      ++status.read;
    }
  }
  return status;
}

MatrixFileRead failed(MatrixFileFailure failure, ConsoleStream stream, std::string text) {
  MatrixFileRead read;
  read.failure = failure;
  read.lines.push_back({stream, std::move(text)});
  return read;
}

MatrixFileRead shortRead(const std::string& fileName, const MatrixReadStatus& status) {
  return failed(MatrixFileFailure::Incomplete, ConsoleStream::Err,
                "Error reading " + fileName + ": " + status.describe());
}

// A failed read when the file is not one to read; a successful, empty one
// otherwise.
MatrixFileRead checkDataFile(const std::string& fileName) {
  const std::string problem = notRegularDataFile(fileName);
  if (problem.empty()) return {};
  return failed(MatrixFileFailure::NotRegularFile, ConsoleStream::Err, shownToken(fileName) + " " + problem);
}

}  // namespace

FileForm fileFormOf(const std::string& fileName) {
  // The dot is required for ".npy" but not for the other two forms, so "databin" counts as binary.
  // Case matters: "X.BIN" is Unknown.
  if (fileName.size() >= 4 && fileName.compare(fileName.size() - 4, 4, ".npy") == 0) return FileForm::Npy;
  if (fileName.size() < 3) return FileForm::Unknown;
  const std::string tail = fileName.substr(fileName.size() - 3);
  if (tail == "bin") return FileForm::Binary;
  if (tail == "txt") return FileForm::Text;
  return FileForm::Unknown;
}

std::string MatrixReadStatus::describe() const {
  std::string text = "expected " + std::to_string(expected) + " values, read " + std::to_string(read);
  // The position counts from 1: after three good values a bad token is reported as value 4.
  if (!badToken.empty()) text += "; \"" + badToken + "\" (value " + std::to_string(read + 1) + ") is not a number";
  return text;
}

std::string notRegularDataFile(const std::string& fileName) {
  struct stat info;
  // A path that cannot be examined yields no problem here; the open that follows reports it.
  if (stat(fileName.c_str(), &info) != 0) return std::string();
  if (S_ISDIR(info.st_mode)) return "is a directory";
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  return std::string();
}

MatrixFileRead readFromFile(const std::string& fileName, FloatMatrix& matrix, int R, int L) {
  // Checked before opening, since opening a named pipe could block until something writes to it.
  MatrixFileRead read = checkDataFile(fileName);
  if (!read.ok()) return read;
  std::ifstream file(fileName, std::ios::in | std::ios::binary);
  if (!file.is_open()) return failed(MatrixFileFailure::CannotOpen, ConsoleStream::Err, fileName + " FILE OPEN FAILED");
  // Data beyond R * L floats is left unread and goes unnoticed here; rawFileSize can tell a caller
  // the file's full size.
  const MatrixReadStatus status = readFromBinaryStream(file, matrix, R, L);
  if (!status.complete()) return shortRead(fileName, status);
  read.lines.push_back({ConsoleStream::Out, fileName + " is successfully read"});
  return read;
}

MatrixFileRead readFromTextFile(const std::string& fileName, FloatMatrix& matrix, int R, int L) {
  MatrixFileRead read = checkDataFile(fileName);
  if (!read.ok()) return read;
  std::ifstream file(fileName);
  if (!file.is_open())
    return failed(MatrixFileFailure::CannotOpen, ConsoleStream::Out, "Error opening output file :" + fileName);
  const MatrixReadStatus status = readTextValues(file, matrix, R, L);
  if (!status.complete()) return shortRead(fileName, status);
  return read;
}

MatrixFileRead initMatrixFromFile(const std::string& fileName, FloatMatrix& matrix, int R, int L,
                                  const NpyExpectation* npyShape) {
  if (fileName.empty())
    return failed(MatrixFileFailure::EmptyName, ConsoleStream::Err, "No data file is named: the file name is empty");
  switch (fileFormOf(fileName)) {
    case FileForm::Binary: return readFromFile(fileName, matrix, R, L);
    case FileForm::Text: return readFromTextFile(fileName, matrix, R, L);
    case FileForm::Npy: {
      // The default shape is L by R, the reverse of the matrix's R rows of L, because the array
      // holds the vectors as columns.
      const NpyExpectation expected = npyShape != nullptr ? *npyShape : NpyExpectation{{L, R}, 1, "(L, V)", "A"};
      std::string error;
      if (!readNpyColumns(fileName, matrix, R, L, expected, error)) {
        MatrixFileRead read = failed(MatrixFileFailure::NpyRefused, ConsoleStream::Err, error);
        // Refusals made in this function for the file's form also carry text for the result file;
        // failures from the binary and text readers bring console lines only.
        read.resultFileText = error + "\r\n";
        return read;
      }
      MatrixFileRead read;
      read.lines.push_back({ConsoleStream::Out, fileName + " is successfully read"});
      return read;
    }
    case FileForm::Unknown: break;
  }
  // A folder's name seldom ends in a file form: say what it is rather than
  // that its type is unknown.
  if (const std::string problem = notRegularDataFile(fileName); !problem.empty()) {
    const std::string line = "Error reading " + shownToken(fileName) + ": the name " + problem +
                             ", not a binary (.bin), text (.txt) or NumPy (.npy) data file";
    MatrixFileRead read = failed(MatrixFileFailure::NotRegularFile, ConsoleStream::Err, line);
    read.resultFileText = line + "\r\n";
    return read;
  }
  const std::string first = "Error reading " + fileName + " in ZentrikBuilder::InitMatrixFromFile : Unknown file type";
  const std::string second = "File should be either binary (.bin) or text (.txt)";
  MatrixFileRead read = failed(MatrixFileFailure::UnknownForm, ConsoleStream::Err, first);
  read.lines.push_back({ConsoleStream::Err, second});
  read.resultFileText = first + "\n" + second + "\n";
  return read;
}

RawFileSize rawFileSize(const std::string& fileName) {
  RawFileSize size;
  const FileForm form = fileFormOf(fileName);
  // Every early return leaves known unset, so a caller must test it before using the counts. NumPy
  // files end here too.
  if (form != FileForm::Binary && form != FileForm::Text) return size;
  if (!notRegularDataFile(fileName).empty()) return size;
  std::ifstream file(fileName, std::ios::in | std::ios::binary);
  if (!file.is_open()) return size;
  if (form == FileForm::Binary) {
    file.seekg(0, std::ios::end);
    const std::streamoff bytes = file.tellg();
    if (bytes < 0) return size;
    // A file of 4002 bytes gives 1000 values and 2 extra bytes.
    size.values = bytes / 4;
    size.extraBytes = bytes % 4;
  } else {
    // Tokens are counted, not converted: a run of non-blanks is one value.
    char buffer[1 << 16];
    // Kept across buffers, so a value that straddles two reads is counted once.
    bool inToken = false;
    while (file) {
      file.read(buffer, sizeof buffer);
      // The last read usually falls short and fails the stream, yet its bytes still have to be
      // counted.
      const std::streamsize got = file.gcount();
      for (std::streamsize i = 0; i < got; ++i) {
        // isspace is undefined for negative values, which a plain char may hold.
        const bool blank = std::isspace(static_cast<unsigned char>(buffer[i])) != 0;
        if (!blank && !inToken) ++size.values;
        inToken = !blank;
      }
    }
  }
  size.known = true;
  return size;
}

// Reads row by row because a FloatMatrix row may be padded beyond its L values. The matrix must
// already have R rows of at least L floats.
MatrixReadStatus readFromBinaryStream(std::istream& stream, FloatMatrix& matrix, int R, int L) {
  MatrixReadStatus status;
  status.expected = static_cast<std::int64_t>(R > 0 ? R : 0) * (L > 0 ? L : 0);
  if (L <= 0) return status;
  const std::streamsize rowBytes = static_cast<std::streamsize>(L) * 4;
  for (int i = 0; i < R; ++i) {
    stream.read(reinterpret_cast<char*>(matrix[i]), rowBytes);
    const std::streamsize got = stream.gcount();
    if (kBigEndianHost) swapBytes(matrix[i], static_cast<std::size_t>(got / 4));
    // Only whole floats count: 10 bytes of a 16-byte row add 2 values, and the short row ends the
    // read.
    status.read += got / 4;
    if (got != rowBytes) return status;
  }
  return status;
}

MatrixReadStatus readFromTextStream(std::istream& stream, FloatMatrix& matrix, int R, int L) {
  return readTextValues(stream, matrix, R, L);
}

const char kNullVectorText[] = "NULL CHECK FAILED IN  fwrite";

bool writeToTextStream(std::ostream& stream, const float* vector, int n) {
  // Null throws even when n is 0, whereas a failed write is reported by returning false.
  if (vector == nullptr) throw InvalidArgument(kNullVectorText);
  // Digits follow the stream's precision, six by default, so the caller must raise it for values
  // to survive a round trip. No line end is written.
  for (int i = 0; i < n; ++i) stream << vector[i] << "  ";
  return static_cast<bool>(stream);
}

bool writeToBinaryStream(std::ostream& stream, const float* vector, int n) {
  if (vector == nullptr) throw InvalidArgument(kNullVectorText);
  if (n <= 0) return static_cast<bool>(stream);
  if (kBigEndianHost) {
    // The swap is made in a copy because the caller's vector must stay unchanged.
    std::vector<float> swapped(vector, vector + n);
    swapBytes(swapped.data(), swapped.size());
    stream.write(reinterpret_cast<const char*>(swapped.data()), static_cast<std::streamsize>(n) * 4);
  } else {
    stream.write(reinterpret_cast<const char*>(vector), static_cast<std::streamsize>(n) * 4);
  }
  return static_cast<bool>(stream);
}

}  // namespace zentrik
