#pragma once
// The kernel levels: the reference kernels, which follow the rounding contract
// one dot product at a time, and each vector instruction set the kernels are
// also written for. Every level gives the reference's bits; the search uses the
// best one the processor runs unless ZENTRIK_KERNELS=reference is set.
//
// A new level (AVX-512, NEON) adds an enumerator here, its kernels beside the
// AVX2 ones, a case in the dispatching entry points, and a line in
// availableKernelLevels(); the kernel tests then run it against the reference
// on every processor that has it.
#include <vector>

namespace zentrik {

enum class KernelLevel { Reference, Avx2 };

const char* kernelLevelName(KernelLevel level);  // "reference", "avx2"
// The levels this processor runs, the reference first.
std::vector<KernelLevel> availableKernelLevels();
// The level the dispatching entry points use now.
KernelLevel activeKernelLevel();
// For tests and benchmarks: use `level` from now on (the reference when this
// processor does not run it).
void setKernelLevel(KernelLevel level);

}  // namespace zentrik
