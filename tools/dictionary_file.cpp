/*
 * Reads a dictionary of N atoms with M entries each into one flat vector, atom after atom,
 * whichever of the two file forms it comes from. readDictionaryFile picks the reader by the file
 * name: .npy files bring their own shape, raw files need M and N from the caller. Both readers
 * refuse anything but regular data files, check the size or shape before allocating room for the
 * values, and end with the same test for finite numbers. Failures are thrown as ToolError, running
 * out of memory included.
 */
#include "tools/dictionary_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>

#include "io/matrix_files.h"
#include "io/npy_file.h"
#include "tools/tool_error.h"
#include "zentrik/float_matrix.h"

namespace zentrik::tools {
namespace {

bool endsWith(const std::string& text, const std::string& end) {
  // The length is compared first, since size() - end.size() would wrap around for a shorter text.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// M must be at least 1, as it divides the index: with M = 4, value 9 is reported as atom 2, entry
// 1.
void checkFinite(const std::string& path, const std::vector<float>& values, int M) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isfinite(values[i]))
      throw ToolError(path + ": value " + std::to_string(i) + " (atom " +
                      std::to_string(i / static_cast<std::size_t>(M)) + ", entry " +
                      std::to_string(i % static_cast<std::size_t>(M)) + ") is not finite");
}

std::vector<float> readRawDictionary(const std::string& path, int M, int N) {
  // Opening a FIFO would wait for a writer.
  if (const std::string notData = notRegularDataFile(path); !notData.empty()) throw ToolError(path + " " + notData);
  // Cleared so that an old error code is not reported as the reason for this failure.
  errno = 0;
  // Opened at its end so that tellg() gives the file's size; seekg(0) goes back before reading.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw ToolError("cannot read " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
  const std::streamoff bytes = in.tellg();
  // Widened before multiplying: 65536 x 65536 already exceeds an int.
  const std::int64_t expected = std::int64_t{M} * N;
  if (bytes < 0 || bytes % 4 != 0 || bytes / 4 != expected)
    throw ToolError(path + ": expected " + std::to_string(expected) + " float32 values (M = " + std::to_string(M) +
                    " x N = " + std::to_string(N) + "), the file holds " + std::to_string(bytes) + " bytes");
  std::vector<unsigned char> raw(static_cast<std::size_t>(bytes));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(bytes));
  if (!in) throw ToolError("cannot read " + path);
  std::vector<float> values(static_cast<std::size_t>(expected));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Built from single bytes, lowest first, so the result does not depend on the machine's byte
    // order: 00 00 80 3F gives 0x3F800000, which is 1.0.
    const std::uint32_t bits =
        static_cast<std::uint32_t>(raw[4 * i]) | static_cast<std::uint32_t>(raw[4 * i + 1]) << 8 |
        static_cast<std::uint32_t>(raw[4 * i + 2]) << 16 | static_cast<std::uint32_t>(raw[4 * i + 3]) << 24;
    std::memcpy(&values[i], &bits, sizeof bits);
  }
  checkFinite(path, values, M);
  return values;
}

// An (M, N) array, atoms as columns; M and N from its header unless given.
DictionaryFile readNpyDictionary(const std::string& path, int M, int N) {
  // Opening a FIFO would wait for a writer.
  if (const std::string notData = notRegularDataFile(path); !notData.empty()) throw ToolError(path + " " + notData);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
  NpyHeader header;
  std::string error;
  if (!parseNpyHeader(in, header, error)) throw ToolError(path + ": " + error);
  // Only the header was needed from this stream; readNpyColumns is given the path and not the
  // stream.
  in.close();
  if (header.shape.size() != 2)
    throw ToolError(path + ": shape " + npyShapeText(header.shape) + " found, a dictionary is an (M, N) array");
  // Keeps both lengths within int for the casts below.
  const std::int64_t limit = 1 << 30;
  if (header.shape[0] < 1 || header.shape[1] < 1 || header.shape[0] > limit || header.shape[1] > limit)
    throw ToolError(path + ": shape " + npyShapeText(header.shape) + " cannot be a dictionary");
  DictionaryFile dictionary;
  dictionary.M = M > 0 ? M : static_cast<int>(header.shape[0]);
  dictionary.N = N > 0 ? N : static_cast<int>(header.shape[1]);
  // One row per atom, so that atoms[a] points at M consecutive entries, which the loop below packs
  // without gaps.
  FloatMatrix atoms(dictionary.N, dictionary.M);
  if (!readNpyColumns(path, atoms, dictionary.N, dictionary.M, npyDictionaryShape(dictionary.M, dictionary.N), error))
    throw ToolError(error);
  dictionary.atoms.resize(static_cast<std::size_t>(dictionary.M) * static_cast<std::size_t>(dictionary.N));
  for (int a = 0; a < dictionary.N; ++a)
    std::copy(atoms[a], atoms[a] + dictionary.M, dictionary.atoms.data() + static_cast<std::size_t>(a) * dictionary.M);
  checkFinite(path, dictionary.atoms, dictionary.M);
  return dictionary;
}

}  // namespace

bool isNpyName(const std::string& path) { return endsWith(path, ".npy"); }

DictionaryFile readDictionaryFile(const std::string& path, int M, int N) {
  try {
    if (isNpyName(path)) return readNpyDictionary(path, M, N);
    // Only raw files need this check, as they carry no shape; for .npy a value of 0 or less means
    // "take it from the header".
    if (M < 1 || N < 1) throw ToolError("--M and --N must be at least 1 to read " + path);
    DictionaryFile dictionary;
    dictionary.M = M;
    dictionary.N = N;
    dictionary.atoms = readRawDictionary(path, M, N);
    return dictionary;
  } catch (const std::bad_alloc&) {
    // The sizes are those of the file (or --M, --N), known by now.
    std::int64_t bytes = 0;
    // Opened again just to learn the size for the message; if that fails, the message says 0
    // bytes.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (in) bytes = static_cast<std::int64_t>(in.tellg());
    throw ToolError("out of memory reading the dictionary " + path + " (" + std::to_string(bytes) +
                    " bytes; it is held twice while it is read)");
  }
}

}  // namespace zentrik::tools
