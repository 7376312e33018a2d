#pragma once
// Whether the ranks of a job go on past their command lines. Every rank
// reads its own (an MPMD launch may give each rank other arguments), and a
// rank that stopped alone would leave the others waiting for it forever, so
// the ranks settle it together before anything else is collective.
#include <string>

namespace zentrik {
namespace distributed {

// What a rank made of its arguments, mildest first.
enum class ArgumentVerdict : int { Run = 0, Done = 1, Refused = 2 };

struct ArgumentAgreement {
  ArgumentVerdict worst = ArgumentVerdict::Run;  // every rank runs only when this is Run
  int speaker = -1;                              // the lowest rank with the worst verdict; -1 when all run
  std::string said;                              // what the speaker said, on every rank
};

// Collective over MPI_COMM_WORLD: each rank gives its verdict and what it
// would say of it.
ArgumentAgreement agreeOnArguments(ArgumentVerdict verdict, const std::string& said);

}  // namespace distributed
}  // namespace zentrik
