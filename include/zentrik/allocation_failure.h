#pragma once
// The library's out-of-memory error, AllocationFailure, lives with the other
// errors; this header stays for the code that includes it by this name.
#include "zentrik/errors.h"
