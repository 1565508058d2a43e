// Bringing an already running panel to the front.
#include "panel/Form1.h"

#include "platform/X11Windows.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace tarnwick {

void Form1::SendShowToApp(const QString& sWindowTitle) {
    if (const std::uint32_t window = FindAppWindow(sWindowTitle); window != 0)
        platform::setForegroundWindow(window);
}

std::uint32_t Form1::FindAppWindow(const QString& caption) {
    // Only an X11 display has other programs' windows to find.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    // The main window's class is the application name (WM_CLASS class part).
    return platform::findTopLevelWindow(QCoreApplication::applicationName(), caption);
}

} // namespace tarnwick
