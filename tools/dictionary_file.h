#pragma once
// Reading a user's dictionary for a sweep: N atoms of M floats, one atom
// after another, as zentrik's binary dictionary files hold them.
#include <string>
#include <vector>

namespace zentrik::tools {

// A raw file of little-endian float32 values (no header; its size must be
// M x N x 4 bytes). Other formats are chosen by the name's extension; ".npy"
// is refused until it is read. Throws ToolError naming the file: a size that
// does not fit, a value that is not finite.
std::vector<float> readDictionaryFile(const std::string& path, int M, int N);

}  // namespace zentrik::tools
