// Tarnwick multiplexer simulator: the devices serve texts as Latin-1 bytes;
// topology files are UTF-8 and log lines are read as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vidmux {

// False when the text holds a character outside Latin-1 or is not UTF-8.
bool utf8ToLatin1(std::string_view utf8, std::string& latin1);
std::string latin1ToUtf8(std::string_view latin1);
// The most bytes of one value that a log line quotes.
constexpr size_t kMaxQuotedBytes = 64;

// A value for a log line: Latin-1 bytes shown as UTF-8, control bytes escaped,
// quoted. Of a longer value only the first kMaxQuotedBytes are quoted,
// followed by "... (N bytes)".
std::string quotedForLog(std::string_view latin1);

// C0 controls, DEL and C1 controls.
constexpr bool isControlByte(unsigned char b) {
    return b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0);
}

} // namespace vidmux
