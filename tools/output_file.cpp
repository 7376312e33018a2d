/*
 * Writes a byte string to a file through one stream, whose state carries a failure to open, write
 * or close to a single check at the end.
 */
#include "tools/output_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tools/tool_error.h"

namespace zentrik::tools {

void writeWholeFile(const std::string& path, const std::string& bytes) {
  // Cleared so that an older error is not reported as the reason of this one.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk shows here; the stream's destructor would swallow
  // the failure.
  if (out) out.close();
  if (!out) {
    const int error = errno;
    throw ToolError("cannot write " + path + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  }
}

}  // namespace zentrik::tools
