#pragma once
// A mistake in what the user asked for (an option, a value, a folder that
// cannot be written). The programs print the message after their name and exit
// non-zero; nothing else in the tools throws it.
#include <stdexcept>
#include <string>

namespace zentrik::tools {

struct ToolError : std::runtime_error {
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zentrik::tools
