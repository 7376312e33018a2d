#pragma once
// ZENTRIK_ASSERT(condition): a programming error, never a user's. When the
// condition is false the process prints the condition with its file and line
// on standard error and aborts. Bad input is reported through the messages
// and exceptions of the layer that reads it; nothing a user can write in a
// configuration or a data file may reach one of these.
//
// On unless NDEBUG is defined without ZENTRIK_KEEP_ASSERTS: the CMake option
// ZENTRIK_KEEP_ASSERTS (on by default, and in every test and CI build) keeps
// them in optimised builds; a plain Release build configured with it off
// compiles them out. Checks on the search's hot path stay at one comparison.

namespace zentrik {
[[noreturn]] void assertionFailed(const char* condition, const char* file, int line);
}  // namespace zentrik

#if defined(NDEBUG) && !defined(ZENTRIK_KEEP_ASSERTS)
#define ZENTRIK_ASSERT(condition) static_cast<void>(0)
#else
#define ZENTRIK_ASSERT(condition)                                           \
  (__builtin_expect(static_cast<bool>(condition), 1) ? static_cast<void>(0) \
                                                     : ::zentrik::assertionFailed(#condition, __FILE__, __LINE__))
#endif
