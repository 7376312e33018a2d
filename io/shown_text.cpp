/*
 * Escapes a bounded prefix byte by byte; the limit counts input bytes, so 40 escaped ones give 160
 * characters.
 */
#include "io/shown_text.h"

namespace zentrik {

std::string shownToken(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  const std::size_t length = text.size() < kShownTokenLength ? text.size() : kShownTokenLength;
  for (std::size_t k = 0; k < length; ++k) {
    // Unsigned, so that c >> 4 stays within kHex for high bytes: 0xE9 gives E, then 9.
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c >= 0x20 && c < 0x7f) {
      shown.push_back(static_cast<char>(c));
    } else {
      shown += "\\x";
      shown.push_back(kHex[c >> 4]);
      shown.push_back(kHex[c & 15]);
    }
  }
  if (text.size() > kShownTokenLength) shown += "...";
  return shown;
}

}  // namespace zentrik
