#include "numerics/kernel_level.h"

#include "numerics/atom_scores.h"

namespace zentrik {

const char* kernelLevelName(KernelLevel level) {
  switch (level) {
    case KernelLevel::Reference:
      return "reference";
    case KernelLevel::Avx2:
      return "avx2";
  }
  return "unknown";
}

std::vector<KernelLevel> availableKernelLevels() {
  std::vector<KernelLevel> levels = {KernelLevel::Reference};
  if (avx2Available()) levels.push_back(KernelLevel::Avx2);
  return levels;
}

KernelLevel activeKernelLevel() { return vectorKernelsEnabled() ? KernelLevel::Avx2 : KernelLevel::Reference; }

void setKernelLevel(KernelLevel level) { setVectorKernelsEnabled(level == KernelLevel::Avx2); }

}  // namespace zentrik
