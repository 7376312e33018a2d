#pragma once
// The library's float tables (zentrik/float_matrix.h) and the tests' hooks
// into their allocation.
#include <cstdint>

#include "zentrik/float_matrix.h"

namespace zentrik {

// For tests: the table allocation that follows the next `tables` ones fails
// once, as if memory had run out; a negative count turns the failure off.
void failTableAllocationAfter(std::int64_t tables);
// Tables allocated so far in this process.
std::int64_t tableAllocationCount();

}  // namespace zentrik
