#pragma once
// User text quoted inside a message: at most kShownTokenLength bytes of it,
// then "..." when it was longer, with every byte outside printable ASCII
// written as \xHH, so a stray binary file or a runaway line cannot flood or
// garble the console.
#include <cstddef>
#include <string>

namespace zentrik {

constexpr std::size_t kShownTokenLength = 40;

std::string shownToken(const std::string& text);

}  // namespace zentrik
