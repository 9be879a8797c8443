/*
 * Turns raw bytes into one line of printable ASCII, reading no more than `limit` of them.
 */
#include <cstdio>

#include "FuzzTarget.h"

std::string EscapedInput(const std::uint8_t* data, std::size_t size, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < size && i < limit; ++i) {
    const unsigned char c = data[i];
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char hex[8];
          // An unsigned byte gives two digits, so 7 becomes \x07: four characters and the
          // terminator, within the buffer.
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        }
    }
  }
  // Gives the full size, not the part cut: 3000 bytes at limit 2048 end in "... (3000 bytes)".
  if (size > limit) out += "... (" + std::to_string(size) + " bytes)";
  return out;
}
