/*
 * Converts text between UTF-8 and Latin-1 and quotes Latin-1 values for the log. A Latin-1 byte
 * equals its Unicode code point, so each character takes one or two bytes in UTF-8 and the
 * conversions need no table.
 */
#include "latin1.h"

namespace vidmux {

bool utf8ToLatin1(std::string_view utf8, std::string& latin1) {
    // On a false return this holds what was converted up to the bad byte, so use it only after
    // true.
    latin1.clear();
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            latin1.push_back(static_cast<char>(b));
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            auto c = static_cast<unsigned char>(utf8[++i]);
            // The lead byte gives the top two bits and the next byte the lower six: C3 A9 becomes
            // C0 | 29 = E9. Other lead bytes would mean a character above FF or malformed text.
            latin1.push_back(static_cast<char>(((b & 0x03) << 6) | (c & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

std::string latin1ToUtf8(std::string_view latin1) {
    std::string out;
    for (char ch : latin1) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            // The reverse split: E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::string quotedForLog(std::string_view latin1) {
    std::string out = "\"";
    // The limit counts input bytes; the quoted text can be longer, as an escaped control byte
    // takes four characters.
    for (char ch : latin1.substr(0, kMaxQuotedBytes)) {
        auto b = static_cast<unsigned char>(ch);
        // Tested first so that a line break in a value cannot start a new log line: byte 0A is
        // written as \x0a.
        if (isControlByte(b)) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        } else if (ch == '"' || ch == '\\') {
            // Keeps a quote inside the value distinct from the closing one, and a real backslash
            // distinct from an escape.
            out.push_back('\\');
            out.push_back(ch);
        } else if (b >= 0xA0) {
            out += latin1ToUtf8(std::string_view(&ch, 1));
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    if (latin1.size() > kMaxQuotedBytes) {
        out += "... (" + std::to_string(latin1.size()) + " bytes)";
    }
    return out;
}

} // namespace vidmux
