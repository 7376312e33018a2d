#include "io/matrix_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "io/npy_file.h"
#include "io/shown_text.h"

namespace zentrik {
namespace {

constexpr bool kBigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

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
  for (char c : token)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return false;
  errno = 0;
  char* end = nullptr;
  const float parsed = std::strtof(token.c_str(), &end);
  if (end == token.c_str() || *end != '\0') return false;
  if (errno == ERANGE && std::isinf(parsed)) return false;
  value = parsed;
  return true;
}

MatrixReadStatus readTextValues(std::istream& stream, FloatMatrix& matrix, int R, int L) {
  MatrixReadStatus status;
  status.expected = static_cast<std::int64_t>(R > 0 ? R : 0) * (L > 0 ? L : 0);
  std::string token;
  for (int i = 0; i < R; ++i) {
    float* row = matrix[i];
    for (int j = 0; j < L; ++j) {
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

void reportShortRead(const char* fileName, const MatrixReadStatus& status) {
  std::cerr << "Error reading " << fileName << ": " << status.describe() << std::endl;
}

}  // namespace

FileForm fileFormOf(const std::string& fileName) {
  if (fileName.size() >= 4 && fileName.compare(fileName.size() - 4, 4, ".npy") == 0) return FileForm::Npy;
  if (fileName.size() < 3) return FileForm::Unknown;
  const std::string tail = fileName.substr(fileName.size() - 3);
  if (tail == "bin") return FileForm::Binary;
  if (tail == "txt") return FileForm::Text;
  return FileForm::Unknown;
}

std::string MatrixReadStatus::describe() const {
  std::string text = "expected " + std::to_string(expected) + " values, read " + std::to_string(read);
  if (!badToken.empty())
    text += "; \"" + badToken + "\" (value " + std::to_string(read + 1) + ") is not a number";
  return text;
}

std::string notRegularDataFile(const std::string& fileName) {
  struct stat info;
  if (stat(fileName.c_str(), &info) != 0) return std::string();
  if (S_ISDIR(info.st_mode)) return "is a directory";
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  return std::string();
}

namespace {
// False, having said why, when the file is not one to read.
bool readableDataFile(const std::string& fileName) {
  const std::string problem = notRegularDataFile(fileName);
  if (problem.empty()) return true;
  std::cerr << shownToken(fileName) << " " << problem << std::endl;
  return false;
}
}  // namespace

bool readFromFile(const char* fileName, FloatMatrix* matrix, int L, int R) {
  if (fileName == nullptr || matrix == nullptr) {
    std::cerr << "NULL CHECK IS FAILED IN  readFromFile" << std::endl;
    return false;
  }
  if (!readableDataFile(fileName)) return false;
  std::ifstream file(fileName, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    std::cerr << fileName << " FILE OPEN FAILED" << std::endl;
    return false;
  }
  const MatrixReadStatus status = readFromBinaryStream(file, *matrix, R, L);
  if (!status.complete()) {
    reportShortRead(fileName, status);
    return false;
  }
  std::cout << fileName << " is successfully read" << std::endl;
  return true;
}

bool readFromTextFile(const char* fileName, FloatMatrix* matrix, int L, int R) {
  if (!readableDataFile(fileName)) return false;
  std::ifstream file(fileName);
  if (!file.is_open()) {
    std::cout << "Error opening output file :" << fileName << std::endl;
    return false;
  }
  const MatrixReadStatus status = readTextValues(file, *matrix, R, L);
  if (!status.complete()) {
    reportShortRead(fileName, status);
    return false;
  }
  return true;
}

bool initMatrixFromFile(const std::string& fileName, FloatMatrix* matrix, int L, int R, std::ostream* resultFile,
                        const NpyExpectation* npyShape) {
  switch (fileFormOf(fileName)) {
    case FileForm::Binary:
      return readFromFile(fileName.c_str(), matrix, L, R);
    case FileForm::Text:
      return readFromTextFile(fileName.c_str(), matrix, L, R);
    case FileForm::Npy: {
      if (matrix == nullptr) return false;
      const NpyExpectation expected = npyShape != nullptr ? *npyShape : NpyExpectation{{L, R}, 1, "(L, V)", "A"};
      std::string error;
      if (!readNpyColumns(fileName, *matrix, L, R, expected, error)) {
        std::cerr << error << std::endl;
        if (resultFile != nullptr) *resultFile << error << "\r" << std::endl;
        return false;
      }
      std::cout << fileName << " is successfully read" << std::endl;
      return true;
    }
    case FileForm::Unknown:
      break;
  }
  const std::string first =
      "Error reading " + fileName + " in ZentrikBuilder::InitMatrixFromFile : Unknown file type";
  const char* second = "File should be either binary (.bin) or text (.txt)";
  std::cerr << first << std::endl << second << std::endl;
  if (resultFile != nullptr) *resultFile << first << std::endl << second << std::endl;
  return false;
}

RawFileSize rawFileSize(const std::string& fileName) {
  RawFileSize size;
  const FileForm form = fileFormOf(fileName);
  if (form != FileForm::Binary && form != FileForm::Text) return size;
  if (!notRegularDataFile(fileName).empty()) return size;
  std::ifstream file(fileName, std::ios::in | std::ios::binary);
  if (!file.is_open()) return size;
  if (form == FileForm::Binary) {
    file.seekg(0, std::ios::end);
    const std::streamoff bytes = file.tellg();
    if (bytes < 0) return size;
    size.values = bytes / 4;
    size.extraBytes = bytes % 4;
  } else {
    // Tokens are counted, not converted: a run of non-blanks is one value.
    char buffer[1 << 16];
    bool inToken = false;
    while (file) {
      file.read(buffer, sizeof buffer);
      const std::streamsize got = file.gcount();
      for (std::streamsize i = 0; i < got; ++i) {
        const bool blank = std::isspace(static_cast<unsigned char>(buffer[i])) != 0;
        if (!blank && !inToken) ++size.values;
        inToken = !blank;
      }
    }
  }
  size.known = true;
  return size;
}

MatrixReadStatus readFromBinaryStream(std::istream& stream, FloatMatrix& matrix, int R, int L) {
  MatrixReadStatus status;
  status.expected = static_cast<std::int64_t>(R > 0 ? R : 0) * (L > 0 ? L : 0);
  if (L <= 0) return status;
  const std::streamsize rowBytes = static_cast<std::streamsize>(L) * 4;
  for (int i = 0; i < R; ++i) {
    stream.read(reinterpret_cast<char*>(matrix[i]), rowBytes);
    const std::streamsize got = stream.gcount();
    if (kBigEndianHost) swapBytes(matrix[i], static_cast<std::size_t>(got / 4));
    status.read += got / 4;
    if (got != rowBytes) return status;
  }
  return status;
}

MatrixReadStatus readFromTextStream(std::istream& stream, FloatMatrix& matrix, int R, int L) {
  return readTextValues(stream, matrix, R, L);
}

bool writeToTextStream(const float* vector, int n, std::ostream* stream) {
  if (vector == nullptr || stream == nullptr) {
    std::cerr << "NULL CHECK FAILED IN  fwrite" << std::endl;
    return false;
  }
  for (int i = 0; i < n; ++i) *stream << vector[i] << "  ";
  return static_cast<bool>(*stream);
}

bool writeToBinaryStream(const float* vector, int n, std::ostream* stream) {
  if (vector == nullptr || stream == nullptr) {
    std::cerr << "NULL CHECK FAILED IN  fwrite" << std::endl;
    return false;
  }
  if (n <= 0) return static_cast<bool>(*stream);
  if (kBigEndianHost) {
    std::vector<float> swapped(vector, vector + n);
    swapBytes(swapped.data(), swapped.size());
    stream->write(reinterpret_cast<const char*>(swapped.data()), static_cast<std::streamsize>(n) * 4);
  } else {
    stream->write(reinterpret_cast<const char*>(vector), static_cast<std::streamsize>(n) * 4);
  }
  return static_cast<bool>(*stream);
}

}  // namespace zentrik
