#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::platform {

// What the choice of the toolkit's platform depends on.
struct DisplaySession {
    QByteArray qpaPlatform;        // QT_QPA_PLATFORM
    QByteArray sessionType;        // XDG_SESSION_TYPE
    QByteArray waylandDisplay;     // WAYLAND_DISPLAY
    QByteArray x11Display;         // DISPLAY
    bool platformArgument = false; // -platform (or --platform) on the command line
};

// The platform to ask Qt for, or nothing to leave Qt's own choice. On a
// Wayland desktop with an X server beside it (Xwayland) that is X11 first:
// finding and activating the running panel's window needs it. Wayland stays
// the fallback should the X server refuse the connection. An explicit choice
// (QT_QPA_PLATFORM, -platform) is always kept.
std::optional<QByteArray> preferredPlatform(const DisplaySession& session);

// The session of this process: its environment and command line.
DisplaySession currentDisplaySession(int argc, char** argv);

// Applies preferredPlatform() to this process. Call before the application
// object is created.
void choosePlatform(int argc, char** argv);

// The display session a panel shows on, told apart from the same user's
// other sessions (the console, a remote X session, a second Wayland
// compositor), which share the user's runtime folder.
struct DisplaySessionName {
    QString kind; // "x11", "wayland", or the name of another Qt platform
    QString name; // the display as a person names it: ":0", "host:10", "wayland-0"
};

// The session of a Qt platform (QGuiApplication::platformName()) given
// DISPLAY and WAYLAND_DISPLAY. An X display is the server it names: the
// screen number does not count (":0" and ":0.1" are one session), nor the
// local spelling ("unix:0" is ":0"); a host name stays, so that a forwarded
// "localhost:10" is a session of its own. A Wayland display is its socket's
// name, "wayland-0" when unset, as the client library takes it.
DisplaySessionName displaySessionName(const QString& platformName, const QByteArray& x11Display,
                                      const QByteArray& waylandDisplay);

// The name of the instance lock of `program` in a display session: one lock
// per session, so a copy running on another display of the same user does
// not count. The display is percent-encoded (a "/" or "%" in it cannot make
// two sessions share a file); a very long one is replaced by its hash.
QString instanceLockName(const QString& program, const DisplaySessionName& session);

} // namespace tarnwick::platform
