#pragma once
// The one way the tools write a file: all of its bytes, or a ToolError
// naming the file and the system's reason ("cannot write DIR/dict.bin: No
// space left on device").
#include <string>

namespace zentrik::tools {

void writeWholeFile(const std::string& path, const std::string& bytes);

}  // namespace zentrik::tools
