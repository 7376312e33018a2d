// NumPy array files: any bytes through the header parser, and through the
// column reader and the per-vector dictionary stream with the shape the header
// claims (when it is small), so every dtype, order and truncation path runs.
// A header the writer produces must parse back to its own shape.
//
// Input: the file itself.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "io/npy_file.h"
#include "numerics/float_matrix.h"

namespace {

constexpr std::int64_t kMaxSide = 16;

bool small(const zentrik::NpyShape& shape) {
  for (std::int64_t dim : shape)
    if (dim < 1 || dim > kMaxSide) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  static const std::string path = zentrik::fuzz::scratchPath("array.npy");
  zentrik::fuzz::writeFile(path, bytes);
  zentrik::fuzz::QuietStreams quiet;

  std::istringstream in(bytes);
  zentrik::NpyHeader header;
  std::string error;
  const bool parsed = zentrik::parseNpyHeader(in, header, error);
  if (!parsed) FUZZ_CHECK(!error.empty());
  if (parsed) {
    FUZZ_CHECK(header.dataOffset >= 10 && static_cast<std::size_t>(header.dataOffset) <= size);
    for (std::int64_t dim : header.shape) FUZZ_CHECK(dim >= 0);
    // The writer's header for this shape reads back as the same shape.
    if (header.shape.size() <= 3) {
      const std::string written = zentrik::npyFloat32Header(header.shape, header.fortranOrder);
      FUZZ_CHECK(written.size() % 64 == 0);
      std::istringstream again(written);
      zentrik::NpyHeader back;
      std::string backError;
      FUZZ_CHECK(zentrik::parseNpyHeader(again, back, backError));
      FUZZ_CHECK(back.shape == header.shape && back.fortranOrder == header.fortranOrder && back.descr == "<f4");
    }
  }

  // A fixed expectation: most inputs are refused, some on the way through the data.
  {
    zentrik::FloatMatrix m(2, 3);
    std::string readError;
    if (!zentrik::readNpyColumns(path, m, 2, 3, zentrik::npyMeasurementShape(3, 2), readError))
      FUZZ_CHECK(readError.rfind("Error reading " + path + ": ", 0) == 0);
  }
  if (!parsed || !small(header.shape)) return 0;

  if (header.shape.size() == 2) {
    const int L = static_cast<int>(header.shape[0]);
    const int R = static_cast<int>(header.shape[1]);
    zentrik::FloatMatrix m(R, L);
    std::string readError;
    const bool ok = zentrik::readNpyColumns(path, m, R, L, zentrik::npyMeasurementShape(L, R), readError);
    if (ok) {
      const std::string& d = header.descr;
      FUZZ_CHECK(d == "<f4" || d == ">f4" || d == "<f8" || d == ">f8");
    }
    // The readers write only entries 0..L-1 of each row.
    for (int r = 0; r < R; ++r)
      for (std::size_t j = static_cast<std::size_t>(L); j < m.stride(); ++j) FUZZ_CHECK(m[r][j] == 0.0f);
  } else if (header.shape.size() == 3) {
    const int V = static_cast<int>(header.shape[0]);
    const int M = static_cast<int>(header.shape[1]);
    const int N = static_cast<int>(header.shape[2]);
    zentrik::NpyDictionaryStream stream;
    if (stream.open(path, V, M, N)) {
      zentrik::FloatMatrix d(N, M);
      for (int k = 0; k < V; ++k)
        if (!stream.readNext(d)) break;
    }
  }
  return 0;
}
