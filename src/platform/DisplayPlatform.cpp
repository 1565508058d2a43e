#include "platform/DisplayPlatform.h"

#include <QtGlobal>

#include <cstring>

namespace tarnwick::platform {

std::optional<QByteArray> preferredPlatform(const DisplaySession& session) {
    if (!session.qpaPlatform.isEmpty() || session.platformArgument)
        return std::nullopt;
    const bool wayland = session.sessionType == "wayland" || !session.waylandDisplay.isEmpty();
    if (!wayland || session.x11Display.isEmpty())
        return std::nullopt;
    return QByteArray("xcb;wayland");
}

DisplaySession currentDisplaySession(int argc, char** argv) {
    DisplaySession session;
    session.qpaPlatform = qgetenv("QT_QPA_PLATFORM");
    session.sessionType = qgetenv("XDG_SESSION_TYPE");
    session.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    session.x11Display = qgetenv("DISPLAY");
    // Qt takes "--platform" as "-platform".
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            session.platformArgument = true;
    }
    return session;
}

void choosePlatform(int argc, char** argv) {
    if (const auto platform = preferredPlatform(currentDisplaySession(argc, argv)))
        qputenv("QT_QPA_PLATFORM", *platform);
}

} // namespace tarnwick::platform
