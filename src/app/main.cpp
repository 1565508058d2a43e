// tarnwick: the operator panel of the video multiplexer.
#include "access/tango/TangoRask.h"
#include "panel/Program.h"
#include "panel/layout/ClassicLook.h"
#include "platform/CommandLine.h"
#include "platform/DisplayPlatform.h"
#include "platform/InstanceLock.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace tarnwick;
    // Every word of the command line belongs to the panel: take them before
    // the toolkit removes the options it knows (-name, -display, ...).
    const QString arguments = platform::argumentString(argc, argv);
    // On a Wayland desktop, X11 through Xwayland where there is one: only
    // there can a second copy find and raise this one's window.
    platform::choosePlatform(argc, argv);

    // The application name is the main window's class, which a second copy
    // searches for. No display name: Qt would append it to every title.
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    // Taken once, before any window, and held for the whole run.
    const platform::InstanceLock lock(QStringLiteral("tarnwick"));

    try {
        QApplication app(argc, argv);
        // The panel ends where its window is unloaded, not when Qt sees the
        // last window go (a Refresh destroys the window before the new one).
        app.setQuitOnLastWindowClosed(false);
        applyClassicLook(app);
        registerTangoRask();

        Program program({arguments, lock.anotherCopyRunning()});
        if (const auto status = program.start())
            return *status;
        QObject::connect(&program, &Program::ended, &app, &QApplication::exit,
                         Qt::QueuedConnection);
        return app.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwick: %s\n", error.what());
        return kExitInternalError;
    }
}
