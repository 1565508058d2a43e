#include "window_parts/log/MessageLog.h"

#include "access/PeerText.h"
#include "platform/LocaleTime.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace tarnwick {

void appendLogEntry(QPlainTextEdit* log, const QString& text) {
    const QDateTime now = platform::currentLocalDateTime();
    // Entries carry names a device server sent: each is bounded, and only
    // its own line ends reach the box as control characters.
    const QString entry = platform::generalDateTimeText(now, QLocale()) + QStringLiteral(": ") +
                          readablePeerText(cutPeerText(text, kMaxLogTextLength), u"\r\n") +
                          QStringLiteral("\r\n");
    // Insert at the end rather than rewriting the whole text: the cost of an
    // entry stays the same however long the log grows, and the operator's own
    // cursor and selection are left where they are.
    // The program's entries are not the operator's edits: Ctrl+Z must not
    // take them back. Leaving them off the undo stack also ends the
    // operator's earlier undo steps, whose positions the entry would shift.
    QTextDocument* document = log->document();
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(entry);
    document->setUndoRedoEnabled(true);
    ScrollToLastLine(log);
}

void ScrollToLastLine(QPlainTextEdit* box) {
    // Not created yet: nothing to scroll (and asking for a native handle
    // would turn the widget into a native window).
    if (!box->testAttribute(Qt::WA_WState_Created))
        return;
    QScrollBar* bar = box->verticalScrollBar();
    bar->setValue(bar->maximum());
}

} // namespace tarnwick
