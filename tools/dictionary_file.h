#pragma once
// Reading a user's dictionary for a sweep: N atoms of M floats, one atom
// after another, as zentrik's binary dictionary files hold them.
#include <string>
#include <vector>

namespace zentrik::tools {

struct DictionaryFile {
  int M = 0;
  int N = 0;
  std::vector<float> atoms;  // N atoms of M values, one after another
};

// By the name's extension: a ".npy" file holds a float32 or float64 array of
// shape (M, N), atoms as columns, and gives M and N itself (`M` and `N`, when
// above 0, must then match it); any other file is raw little-endian float32
// values, N atoms of M one after another, no header, and needs `M` and `N`.
// Throws ToolError naming the file: a shape or size that does not fit, a
// value that is not finite.
DictionaryFile readDictionaryFile(const std::string& path, int M, int N);

// True for a name that readDictionaryFile reads as .npy.
bool isNpyName(const std::string& path);

}  // namespace zentrik::tools
