#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// xcb's connection type, for callers that hold a connection of their own.
struct xcb_connection_t;

namespace tarnwick::platform {

// A top-level window of the X server; 0 means none.
using NativeWindow = std::uint32_t;

// A top-level window as another program sees it. Both texts are written by
// the window's own program: nothing when absent, malformed or cut off, so
// that such a window matches no name.
struct TopLevelWindow {
    NativeWindow id = 0;
    // The class part of WM_CLASS, read as UTF-8 (Qt and other toolkits
    // write their application name so) or, where it is not valid UTF-8, as
    // Latin-1 (the X conventions).
    std::optional<QString> windowClass;
    // _NET_WM_NAME (UTF-8); WM_NAME stands in only where _NET_WM_NAME is absent.
    std::optional<QString> title;
};

// The top-level windows in the window manager's order (_NET_CLIENT_LIST) or,
// where no window manager publishes that list, the root's children and
// theirs (a reparenting manager's frames), topmost first. Uses its own
// connection to the X server named by DISPLAY; empty when there is none.
QList<TopLevelWindow> topLevelWindows();
// The same through a connection the caller holds, on its screen `screenNumber`.
QList<TopLevelWindow> topLevelWindows(xcb_connection_t* connection, int screenNumber);

// The first of topLevelWindows() whose class equals `windowClass` and whose
// title equals `title`, both exactly; 0 when none does.
NativeWindow findTopLevelWindow(const QString& windowClass, const QString& title);

// Asks for the window to be brought to the foreground: a _NET_ACTIVE_WINDOW
// request (source: application) with an EWMH window manager, else raise and
// focus. Nothing asks to restore a minimised window. True when the request
// could be sent.
bool setForegroundWindow(NativeWindow window);

} // namespace tarnwick::platform
