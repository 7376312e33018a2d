#pragma once
// One configuration of the search, as the sweep takes it on its command line
// ("mode=MUL,alpha=0.8,I=3") and as the generator writes it into Config.txt:
// the library's settings with a label. K is not set here: it is the K of the
// problem being searched.
#include <string>

#include "zentrik/recovery.h"

namespace zentrik::tools {

struct LabelledSettings {
  SearchSettings settings;    // K left at 0
  std::string label;          // curve and CSV name
  bool epsilonGiven = false;  // Eps set in the text (else the default, or the sweep's noise level)
};

// Parses "key=value,key=value"; the keys are the configuration's names (mode,
// alpha, beta, I, B, P, InitPL, Eps) plus algo (best-first, the default, SP,
// CoSaMP, IHT or BP), maxIterations (the iteration cap: SP, CoSaMP and IHT's,
// or the best-first search's expansions), engine (exact or gram, the
// best-first search's numerics) and label. Unset keys keep the library's
// defaults; without a label the label lists the mode (the algorithm's name
// for the others) and the keys given, e.g. "MUL alpha=0.8 I=3", "SP
// maxIterations=20", "BP": the rows and curves carry the algorithm in their
// label. Throws ToolError on an unknown key, a key the algorithm does not
// read (naming it), a malformed number or a value the library's rules refuse.
LabelledSettings parseSearchSettings(const std::string& text);

// Plain orthogonal matching pursuit, labelled "OMP".
LabelledSettings ompSettings();

// The settings for sparsity K.
SearchSettings atSparsity(const LabelledSettings& search, int K);

// Throws ToolError when the settings cannot search a problem with these sizes
// (I or B larger than N, InitPL larger than K).
void checkSearchSettings(const LabelledSettings& search, int K, int N, int M);

}  // namespace zentrik::tools
