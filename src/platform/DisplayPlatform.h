#pragma once

#include <QByteArray>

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

} // namespace tarnwick::platform
