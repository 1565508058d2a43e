#pragma once

#include <QString>

class QPlainTextEdit;

namespace tarnwick {

// Appends one entry to the message log: the locale's date and time, ": ",
// the text as given, CR LF. The entry follows whatever the box holds,
// operator-typed text included, and the view then ends at the newest line.
void appendLogEntry(QPlainTextEdit* log, const QString& text);

// Scrolls the box so that the end of its text is the lowest visible line.
// A box that has no native window yet is left alone.
void ScrollToLastLine(QPlainTextEdit* box);

} // namespace tarnwick
