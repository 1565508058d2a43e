#pragma once

#include "platform/X11Windows.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::testing {

using platform::NativeWindow;

// Runs a helper tool (xdotool, xprop, ...) to its end. Fails, with the tool's
// own message, when it cannot start, runs past its deadline, exits non-zero
// or writes anything to its error output; `out` receives its standard output.
::testing::AssertionResult runTool(const QString& program, const QStringList& arguments,
                                   QString* out = nullptr);

// An operator at the X server named by DISPLAY: looks at the screen through
// a connection of its own and acts through the server's input (XTEST, by
// xdotool), so keys and clicks reach whatever window has the focus, as an
// operator's do. Every key it presses it also releases.
class X11Operator {
public:
    X11Operator();
    ~X11Operator();
    X11Operator(const X11Operator&) = delete;
    X11Operator& operator=(const X11Operator&) = delete;

    bool connected() const;

    // The window manager's active window, or 0.
    NativeWindow activeWindow() const;
    // Asks the window manager to activate `window` and waits until it is the
    // active window.
    ::testing::AssertionResult activate(NativeWindow window);

    // Waits until a top-level window of class `windowClass` titled exactly
    // `title` is shown, other than `other`; 0 past the deadline.
    NativeWindow waitForWindow(const QString& windowClass, const QString& title,
                               NativeWindow other = 0, int deadlineMs = 20000) const;
    // Waits until no top-level window of that class and title is left.
    bool waitUntilGone(const QString& windowClass, const QString& title,
                       int deadlineMs = 20000) const;

    // The client area of a top-level window, in root coordinates.
    QRect clientGeometry(NativeWindow window) const;
    // Outer top-left corner of a managed window's frame, as the window
    // manager placed it.
    QPoint framePosition(NativeWindow window) const;

    // Windows shown on the screen that no window manager manages (menus,
    // the open list of a combo box) belonging to process `pid`.
    int shownPopups(qint64 pid) const;
    bool waitForPopup(qint64 pid, int deadlineMs = 20000) const;

    // Clicks the left button at `point` of the active window's client area.
    // The window must be active and the point inside it.
    ::testing::AssertionResult clickAt(NativeWindow window, QPoint point);
    // Asks the window manager to close `window` (_NET_CLOSE_WINDOW), as its
    // close box does: the manager sends the window WM_DELETE_WINDOW.
    ::testing::AssertionResult requestClose(NativeWindow window);
    // Presses and releases each key in turn (xdotool key names) on whatever
    // has the focus, then waits until the server holds no key down.
    ::testing::AssertionResult pressKeys(const QStringList& keys);

    // The keycodes the server holds down now.
    QList<int> keysDown() const;

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
};

} // namespace tarnwick::testing
