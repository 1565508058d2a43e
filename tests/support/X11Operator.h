#pragma once

#include "platform/X11Windows.h"

#include <QElapsedTimer>
#include <QList>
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
    // A window the window manager manages, read as the panel reads it
    // (platform::TopLevelWindow); a text it cannot read is empty here.
    struct ManagedWindow {
        NativeWindow id = 0;
        QString windowClass; // the class part of WM_CLASS
        QString title;       // _NET_WM_NAME, else WM_NAME
        qint64 pid = 0;      // _NET_WM_PID, 0 when absent
    };

    // How a close request reaches the window.
    enum class CloseVia {
        WindowManager, // _NET_CLOSE_WINDOW to the root: the close box
        Client,        // WM_DELETE_WINDOW straight to the window, as a pager may
    };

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

    // The window manager's client list (_NET_CLIENT_LIST), in its order:
    // platform::topLevelWindows() on this operator's display.
    QList<ManagedWindow> managed() const;
    // False once the window has been destroyed.
    bool exists(NativeWindow window) const;

    // The client area of a top-level window, in root coordinates.
    QRect clientGeometry(NativeWindow window) const;
    // Outer top-left corner of a managed window's frame, as the window
    // manager placed it.
    QPoint framePosition(NativeWindow window) const;

    // Windows shown on the screen that no window manager manages (menus,
    // the open list of a combo box) belonging to process `pid`, in root
    // coordinates.
    QList<QRect> popups(qint64 pid) const;
    int shownPopups(qint64 pid) const { return int(popups(pid).size()); }
    bool waitForPopup(qint64 pid, int deadlineMs = 20000) const;

    // Clicks the left button at `point` of the active window's client area.
    // The window must be active and the point inside it.
    ::testing::AssertionResult clickAt(NativeWindow window, QPoint point);
    // Moves the pointer to `at` (root coordinates) and clicks the left
    // button; clickArguments is that request as xdotool arguments, for a
    // call that sends several inputs at once.
    static ::testing::AssertionResult clickRoot(QPoint at);
    static QStringList clickArguments(QPoint at);
    // Asks `window` to close: by default through the window manager
    // (_NET_CLOSE_WINDOW), as its close box does, so that the manager sends
    // the window WM_DELETE_WINDOW; or with WM_DELETE_WINDOW straight from
    // this client.
    ::testing::AssertionResult requestClose(NativeWindow window,
                                            CloseVia via = CloseVia::WindowManager);
    // Presses and releases each key in turn (xdotool key names) on whatever
    // has the focus, then waits until the server holds no key down.
    ::testing::AssertionResult pressKeys(const QStringList& keys);

    // The keycodes the server holds down now.
    QList<int> keysDown() const;

    // A _NET_WM_PING measures the event loop that owns the window: Qt
    // answers it from there and from nowhere else. One ping is out at a time.
    bool sendPing(NativeWindow window);
    bool pingOutstanding() const { return m_pingWindow != 0; }
    NativeWindow pingWindow() const { return m_pingWindow; }
    // Milliseconds since the outstanding ping went out.
    qint64 pingAgeMs() const { return m_pingSent.elapsed(); }
    // Reads every event that has arrived; true when the answer to the
    // outstanding ping is among them (the ping is then no longer outstanding).
    bool pingAnswered();
    // Forgets the outstanding ping (its window went away unanswered).
    void dropPing() { m_pingWindow = 0; }

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
    NativeWindow m_pingWindow = 0;
    quint32 m_pingSerial = 0;
    QElapsedTimer m_pingSent;
};

} // namespace tarnwick::testing
