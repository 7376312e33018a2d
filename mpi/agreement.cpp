/*
 * Settles one outcome for the job: one reduction finds the worst verdict, another picks the
 * speaker, and two broadcasts carry its text.
 */
#include "mpi/agreement.h"

#include <mpi.h>

namespace zentrik {
namespace distributed {

ArgumentAgreement agreeOnArguments(ArgumentVerdict verdict, const std::string& said) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  ArgumentAgreement agreement;
  int mine = static_cast<int>(verdict), worst = 0;
  MPI_Allreduce(&mine, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  agreement.worst = static_cast<ArgumentVerdict>(worst);
  if (worst == static_cast<int>(ArgumentVerdict::Run)) return agreement;
  // ranks exceeds every real rank, so it loses the minimum: verdicts Run, Refused, Done, Refused
  // give 4, 1, 4, 3, hence speaker 1.
  int candidate = mine == worst ? rank : ranks;
  MPI_Allreduce(&candidate, &agreement.speaker, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  int length = rank == agreement.speaker ? static_cast<int>(said.size()) : 0;
  MPI_Bcast(&length, 1, MPI_INT, agreement.speaker, MPI_COMM_WORLD);
  agreement.said = rank == agreement.speaker ? said : std::string(static_cast<std::size_t>(length), '\0');
  // The length is the same everywhere by now, so the ranks all join this broadcast or all skip it.
  if (length > 0) MPI_Bcast(&agreement.said[0], length, MPI_CHAR, agreement.speaker, MPI_COMM_WORLD);
  return agreement;
}

}  // namespace distributed
}  // namespace zentrik
