#pragma once

#include <QString>
#include <QStringView>

// Texts that a device server sends (names, identifiers, error texts): how
// much of one the panel takes, and how it shows one. A peer decides what it
// sends; what the panel keeps and shows of it stays bounded and readable.
namespace tarnwick {

// The longest text taken whole. Real names and identifiers are far shorter,
// though they may exceed the blank prefills of the reads (11, 39, 71), which
// are no limit.
inline constexpr qsizetype kMaxPeerTextLength = 1024;

// Marks the end of a text that was cut.
inline constexpr QChar kCutMark = QChar(0x2026); // HORIZONTAL ELLIPSIS
// Stands for a control character in a text that is shown.
inline constexpr QChar kControlMark = QChar(0xFFFD); // REPLACEMENT CHARACTER

// A text longer than `limit` keeps its first `limit` characters and ends in
// kCutMark; a shorter one is returned unchanged.
QString cutPeerText(QString text, qsizetype limit = kMaxPeerTextLength);

// C0 controls, DEL and C1 controls (U+0000 to U+001F, U+007F to U+009F).
constexpr bool isControlCharacter(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// The text with every control character replaced by kControlMark, except
// those in `kept` (a log keeps its own line ends).
QString readablePeerText(QString text, QStringView kept = {});

// A text from a peer as a control or a message box shows it: cut, then
// readable.
QString shownPeerText(QString text);

} // namespace tarnwick
