#pragma once
// One configuration of the search, as the sweep takes it on its command line
// ("mode=MUL,alpha=0.8,I=3") and as the generator writes it into Config.txt.
// K is not part of it: it is the K of the problem being searched.
#include <string>

#include "search/base_astar.h"

namespace zentrik::tools {

struct SearchSettings {
  std::string label;   // curve and CSV name
  std::string mode = "MUL";  // ADAP, MUL or ADAPMUL, the configuration words
  float alpha = 0.8f;
  float beta = 1.25f;
  int I = 3;  // initial paths
  int B = 2;  // branches per extension
  int P = 200;  // paths kept in the stack
  int initialPathLength = 1;  // InitPL
  float epsilon = 1e-6f;      // Eps
};

// Parses "key=value,key=value"; the keys are the configuration's names (mode,
// alpha, beta, I, B, P, InitPL, Eps) plus label. Unset keys keep the defaults
// above; without a label the label lists the mode and the keys given, e.g.
// "MUL alpha=0.8 I=3". Throws ToolError on an unknown key, a malformed number
// or a value out of range.
SearchSettings parseSearchSettings(const std::string& text);

// Plain orthogonal matching pursuit: one path, one branch, one atom at a time,
// ordered by residual norm alone (MUL with alpha 1).
SearchSettings ompSettings();

AuxiliaryFunctionMode modeOf(const SearchSettings& settings);

// Throws ToolError when the settings cannot search a problem with these sizes
// (I or B larger than N, InitPL larger than K).
void checkSearchSettings(const SearchSettings& settings, int K, int N);

}  // namespace zentrik::tools
