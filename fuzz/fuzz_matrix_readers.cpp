// Matrix and vector files: any bytes through the whole-file readers (binary and
// text), the per-vector stream readers called until a read comes up short, and
// the two vector writers read back.
//
// Input: byte 0 picks the row count R, byte 1 the row length L (both 0..16);
// the rest is the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/matrix_files.h"
#include "numerics/float_matrix.h"

namespace {

using zentrik::FloatMatrix;
using zentrik::MatrixReadStatus;

constexpr int kMaxSide = 16;

// The R x L values of a matrix as the bytes a binary file would hold.
std::string matrixBytes(const FloatMatrix& m, int R, int L) {
  std::string bytes;
  for (int r = 0; r < R; ++r) bytes.append(reinterpret_cast<const char*>(m[r]), static_cast<std::size_t>(L) * 4);
  return bytes;
}

// The readers write only entries 0..L-1 of each row: the padding to the row
// stride stays zero.
void checkPadding(const FloatMatrix& m) {
  for (int r = 0; r < m.rows(); ++r)
    for (std::size_t j = static_cast<std::size_t>(m.cols()); j < m.stride(); ++j) FUZZ_CHECK(m[r][j] == 0.0f);
}

bool sameValues(const FloatMatrix& a, const FloatMatrix& b, int R, int L) {
  return matrixBytes(a, R, L) == matrixBytes(b, R, L);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int R = data[0] % (kMaxSide + 1);
  const int L = data[1] % (kMaxSide + 1);
  const std::string payload(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t matrixSize = static_cast<std::size_t>(R) * static_cast<std::size_t>(L) * 4;

  static const std::string binaryPath = zentrik::fuzz::scratchPath("matrix.bin");
  static const std::string textPath = zentrik::fuzz::scratchPath("matrix.txt");
  static const std::string otherPath = zentrik::fuzz::scratchPath("matrix.dat");
  zentrik::fuzz::writeFile(binaryPath, payload);
  zentrik::fuzz::writeFile(textPath, payload);
  zentrik::fuzz::writeFile(otherPath, payload);

  zentrik::fuzz::QuietStreams quiet;

  // Binary file: the file's bytes in order, then zeros; true exactly when the
  // file holds all R x L values.
  FloatMatrix fromBinaryFile(R, L);
  const bool binaryOk = zentrik::readFromFile(binaryPath, fromBinaryFile, R, L).ok();
  FUZZ_CHECK(binaryOk == (payload.size() >= matrixSize));
  {
    const std::size_t present = payload.size() < matrixSize ? payload.size() : matrixSize;
    std::string expected = payload.substr(0, present);
    expected.resize(matrixSize, '\0');
    FUZZ_CHECK(matrixBytes(fromBinaryFile, R, L) == expected);
  }
  checkPadding(fromBinaryFile);

  // Text file. When it succeeds every value is a finite number.
  FloatMatrix fromTextFile(R, L);
  const bool textOk = zentrik::readFromTextFile(textPath, fromTextFile, R, L).ok();
  if (textOk)
    for (int r = 0; r < R; ++r)
      for (int j = 0; j < L; ++j) FUZZ_CHECK(std::isfinite(fromTextFile[r][j]));
  checkPadding(fromTextFile);

  // The dispatch by file name gives the same answers; an unknown type is
  // refused with text for the result file, two lines with bare line feeds.
  {
    FloatMatrix m(R, L);
    const zentrik::MatrixFileRead binary = zentrik::initMatrixFromFile(binaryPath, m, R, L);
    FUZZ_CHECK(binary.ok() == binaryOk && binary.resultFileText.empty());
    FUZZ_CHECK(sameValues(m, fromBinaryFile, R, L));
    FloatMatrix t(R, L);
    const zentrik::MatrixFileRead text = zentrik::initMatrixFromFile(textPath, t, R, L);
    FUZZ_CHECK(text.ok() == textOk && text.resultFileText.empty());
    FUZZ_CHECK(sameValues(t, fromTextFile, R, L));
    FloatMatrix u(R, L);
    const zentrik::MatrixFileRead other = zentrik::initMatrixFromFile(otherPath, u, R, L);
    FUZZ_CHECK(!other.ok() && other.failure == zentrik::MatrixFileFailure::UnknownForm);
    const std::string& report = other.resultFileText;
    FUZZ_CHECK(!report.empty() && report.back() == '\n' && report.find('\r') == std::string::npos);
  }

  // Binary stream, one matrix after another until a read is short: the
  // matrices are the stream's bytes in order.
  {
    std::istringstream stream(payload, std::ios::in | std::ios::binary);
    std::string seen;
    std::size_t completeReads = 0;
    const std::size_t maxReads = matrixSize == 0 ? 1 : payload.size() / matrixSize + 1;
    for (std::size_t call = 0; call < maxReads; ++call) {
      FloatMatrix m(R, L);
      const MatrixReadStatus status = zentrik::readFromBinaryStream(stream, m, R, L);
      FUZZ_CHECK(status.expected == static_cast<std::int64_t>(R) * L);
      FUZZ_CHECK(status.read >= 0 && status.read <= status.expected);
      checkPadding(m);
      if (!status.complete()) {
        FUZZ_CHECK(status.read == static_cast<std::int64_t>((payload.size() - seen.size()) / 4));
        break;
      }
      seen += matrixBytes(m, R, L);
      ++completeReads;
    }
    FUZZ_CHECK(payload.compare(0, seen.size(), seen) == 0);
    if (matrixSize != 0) FUZZ_CHECK(completeReads == payload.size() / matrixSize);
  }

  // Text stream, likewise; the first read agrees with the text file reader.
  {
    std::istringstream stream(payload);
    const std::size_t maxReads = R * L == 0 ? 1 : payload.size() + 1;  // a complete read takes a token
    for (std::size_t call = 0; call < maxReads; ++call) {
      FloatMatrix m(R, L);
      const MatrixReadStatus status = zentrik::readFromTextStream(stream, m, R, L);
      FUZZ_CHECK(status.expected == static_cast<std::int64_t>(R) * L);
      FUZZ_CHECK(status.read >= 0 && status.read <= status.expected);
      checkPadding(m);
      if (call == 0) {
        FUZZ_CHECK(status.complete() == textOk);
        FUZZ_CHECK(sameValues(m, fromTextFile, R, L));
      }
      if (!status.complete()) {
        (void)status.describe();
        break;
      }
      FUZZ_CHECK(status.expected == 0 || call + 1 < maxReads);
    }
  }

  // Writers. Binary: the row bytes as they are. Text: rows read back by the
  // text reader, to six significant digits, up to the first value that is not
  // finite (its text is not a number).
  {
    std::ostringstream binary(std::ios::out | std::ios::binary);
    std::ostringstream text;
    // A row of no entries has no storage (a null row pointer), which the
    // writers throw for; the tool never writes one (N >= 1).
    for (int r = 0; r < R && L > 0; ++r) {
      FUZZ_CHECK(zentrik::writeToBinaryStream(binary, fromBinaryFile[r], L));
      FUZZ_CHECK(zentrik::writeToTextStream(text, fromBinaryFile[r], L));
      text << "\r\n";
    }
    FUZZ_CHECK(binary.str() == matrixBytes(fromBinaryFile, R, L));

    std::int64_t firstNotFinite = -1;
    for (int r = 0; r < R && firstNotFinite < 0; ++r)
      for (int j = 0; j < L; ++j)
        if (!std::isfinite(fromBinaryFile[r][j])) {
          firstNotFinite = static_cast<std::int64_t>(r) * L + j;
          break;
        }
    std::istringstream back(text.str());
    FloatMatrix m(R, L);
    const MatrixReadStatus status = zentrik::readFromTextStream(back, m, R, L);
    if (firstNotFinite < 0) {
      FUZZ_CHECK(status.complete());
      for (int r = 0; r < R; ++r)
        for (int j = 0; j < L; ++j) {
          const double written = fromBinaryFile[r][j];
          const double read = m[r][j];
          FUZZ_CHECK(std::fabs(read - written) <= 1e-5 * std::fabs(written) + 1e-45);
        }
    } else {
      FUZZ_CHECK(status.read == firstNotFinite);
      FUZZ_CHECK(!status.badToken.empty());
    }
  }
  return 0;
}
