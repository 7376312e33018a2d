/*
 * Turns an errno value into text, answering 0 itself because strerror(0) describes success.
 */
#include "io/open_failure.h"

#include <cstring>

namespace zentrik {

std::string openFailureReason(int error) {
  if (error == 0) return "the system gave no reason";
  return std::strerror(error);
}

}  // namespace zentrik
