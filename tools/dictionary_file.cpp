#include "tools/dictionary_file.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "tools/tool_error.h"

namespace zentrik::tools {
namespace {

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<float> readRawDictionary(const std::string& path, int M, int N) {
  errno = 0;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw ToolError("cannot read " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
  const std::streamoff bytes = in.tellg();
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
    const std::uint32_t bits = static_cast<std::uint32_t>(raw[4 * i]) | static_cast<std::uint32_t>(raw[4 * i + 1]) << 8 |
                               static_cast<std::uint32_t>(raw[4 * i + 2]) << 16 |
                               static_cast<std::uint32_t>(raw[4 * i + 3]) << 24;
    std::memcpy(&values[i], &bits, sizeof bits);
    if (!std::isfinite(values[i]))
      throw ToolError(path + ": value " + std::to_string(i) + " (atom " + std::to_string(i / static_cast<std::size_t>(M)) +
                      ", entry " + std::to_string(i % static_cast<std::size_t>(M)) + ") is not finite");
  }
  return values;
}

}  // namespace

std::vector<float> readDictionaryFile(const std::string& path, int M, int N) {
  if (M < 1 || N < 1) throw ToolError("--M and --N must be at least 1 to read " + path);
  if (endsWith(path, ".npy"))
    throw ToolError(path + ": .npy dictionaries are not read yet; give a raw little-endian float32 file with --M and --N");
  return readRawDictionary(path, M, N);
}

}  // namespace zentrik::tools
