#pragma once

#include <QString>

class QPlainTextEdit;

namespace tarnwick {

// The longest message text an entry takes whole: room for a confirmed
// switch with two names of the longest a device server's text is kept
// (kMaxPeerTextLength). A longer text is cut and ends in an ellipsis.
inline constexpr qsizetype kMaxLogTextLength = 4096;

// Appends one entry to the message log: the locale's date and time, ": ",
// the text as given (cut beyond kMaxLogTextLength, and control characters
// other than CR and LF shown as U+FFFD), CR LF. The entry follows whatever
// the box holds, operator-typed text included, and the view then ends at the
// newest line.
void appendLogEntry(QPlainTextEdit* log, const QString& text);

// Scrolls the box so that the end of its text is the lowest visible line.
// A box that has no native window yet is left alone.
void ScrollToLastLine(QPlainTextEdit* box);

} // namespace tarnwick
