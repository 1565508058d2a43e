#pragma once

#include <QString>

#include <cstdint>

namespace tarnwick::platform {

// A top-level window of the X server; 0 means none.
using NativeWindow = std::uint32_t;

// The first top-level window, in the window manager's order, whose WM_CLASS
// class part equals `windowClass` and whose title (_NET_WM_NAME, else
// WM_NAME) equals `title`, both exactly. Uses its own connection to the X
// server named by DISPLAY; gives 0 when there is none or no window matches.
NativeWindow findTopLevelWindow(const QString& windowClass, const QString& title);

// Asks for the window to be brought to the foreground: a _NET_ACTIVE_WINDOW
// request (source: application) with an EWMH window manager, else raise and
// focus. Nothing asks to restore a minimised window. True when the request
// could be sent.
bool setForegroundWindow(NativeWindow window);

} // namespace tarnwick::platform
