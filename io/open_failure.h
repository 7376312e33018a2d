#pragma once
// The system's reason for a failed open, for a message to show after the
// text that names the file.
#include <string>

namespace zentrik {

// strerror's text for `error` ("Is a directory", "Read-only file system"),
// or "the system gave no reason" when `error` is 0.
std::string openFailureReason(int error);

}  // namespace zentrik
