// Bringing an already running panel to the front.
#include "panel/Form1.h"

#include "platform/X11Windows.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>

namespace tarnwick {

namespace {

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// One line on standard error: a second start that cannot show the running
// panel must not end as if it had.
void tellWhy(const QString& display, const QString& why) {
    const QByteArray line = QStringLiteral("tarnwick: a panel already runs on display %1; %2\n")
                                .arg(display.isEmpty() ? QStringLiteral("(unnamed)") : display, why)
                                .toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

} // namespace

void Form1::SendShowToApp(const QString& sWindowTitle) {
    const QString& display = m_startup.displayName;
    if (!onX11()) {
        tellWhy(display, QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
                             ? QStringLiteral("Wayland lets no program bring another's window "
                                              "forward: switch to it on the desktop")
                             : QStringLiteral("on the %1 platform no program can find another's "
                                              "window")
                                   .arg(QGuiApplication::platformName()));
        return;
    }
    const std::uint32_t window = FindAppWindow(sWindowTitle);
    if (window == 0) {
        tellWhy(display, QStringLiteral("its window was not found (it may still be loading)"));
        return;
    }
    // Whether the window manager grants the request is its own affair.
    if (!platform::setForegroundWindow(window))
        tellWhy(display, QStringLiteral("its window could not be asked to come forward"));
}

std::uint32_t Form1::FindAppWindow(const QString& caption) {
    // Only an X11 display has other programs' windows to find.
    if (!onX11())
        return 0;
    // The main window's class is the application name (WM_CLASS class part).
    return platform::findTopLevelWindow(QCoreApplication::applicationName(), caption);
}

} // namespace tarnwick
