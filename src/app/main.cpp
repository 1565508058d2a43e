// tarnwick: the operator panel of the video multiplexer.
#include "access/tango/TangoRask.h"
#include "audit/AuditTrail.h"
#include "audit/Events.h"
#include "platform/CommandLine.h"
#include "platform/DisplayPlatform.h"
#include "platform/InstanceLock.h"
#include "window/Program.h"
#include "window_parts/layout/ClassicLook.h"

#include <QApplication>

#include <X11/Xlib.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>

namespace {

// "--help" and "--version" are the only first words that no device context
// can sensibly be: they answer without contacting anything.
constexpr const char* kUsage =
    "Usage: tarnwick [CONTEXT [SERVER]]\n"
    "Operator panel of the video multiplexer served as the TANGO devices\n"
    "CONTEXT/SERVER/MPServer, CameraNNN and ServerNNN (defaults ZELB and VIDMUX).\n"
    "\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "The route to the device server: TARNWICK_DEVICE_SERVERS or\n"
    "~/.config/tarnwick/device-servers.toml for a server without a TANGO database,\n"
    "otherwise the TANGO database that TANGO_HOST names. See tarnwick(1).\n"
    "Exit status: 0 closed, 1 the device server could not be contacted,\n"
    "2 a configuration read failed, 3 the panel could not start (no display),\n"
    "4 the display went away while the panel ran.\n";


// Qt ends the process with abort() when its platform plugin cannot start
// (no display): the panel says so in one line and ends with the status of
// a panel that could not start. Other messages of that moment are kept and
// handed on once the application exists.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
QtMessageHandler g_previousHandler = nullptr;
QList<HeldMessage>* g_heldMessages = nullptr;

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type == QtFatalMsg) {
        QString reason = message.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (g_heldMessages)
            for (const HeldMessage& held : *g_heldMessages)
                if (held.category == "qt.qpa.xcb")
                    reason = held.text.section(QLatin1Char('\n'), 0, 0).trimmed();
        const QByteArray line = "tarnwick: cannot open the display: " + reason.toLocal8Bit() + "\n";
        (void)!::write(STDERR_FILENO, line.constData(), std::size_t(line.size()));
        ::_exit(tarnwick::kExitInternalError);
    }
    if (g_heldMessages)
        g_heldMessages->append({type, QByteArray(context.category), message});
}

// While the panel runs: its audit trail and its X11 connection, for an end
// that does not come back through main().
tarnwick::audit::AuditTrail* g_runningTrail = nullptr;
xcb_connection_t* g_x11 = nullptr;
std::atomic_flag g_ending = ATOMIC_FLAG_INIT;

// The display is gone: the trail gets what is queued and an `end` record with
// the status of a lost display (within the trail's bound), and the process
// ends with it. The toolkit notices the loss on more than one thread (Xlib's
// I/O error on one, Qt's own check on the event thread, each going on to
// exit(1)): the first to come here ends the process, any other waits for that.
[[noreturn]] void endOnLostDisplay() {
    using namespace tarnwick;
    if (g_ending.test_and_set()) {
        for (;;)
            ::pause();
    }
    if (audit::AuditTrail* trail = g_runningTrail) {
        trail->record(audit::ended(tarnwick::kExitDisplayLost));
        trail->close();
    }
    static const char line[] = "tarnwick: the display went away (the connection to the X server "
                               "broke); the panel ends with status 4\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(tarnwick::kExitDisplayLost);
}

// Xlib's handler of a broken connection; returning would exit(1).
int lostDisplayHandler(Display*) {
    endOnLostDisplay();
}

// Qt's X11 platform ends the process with exit(1) when the connection to the
// X server breaks, from inside the event loop: main's objects are never
// destroyed. Any other exit() while the panel runs still gets the queued
// records written (its status is not known here).
void endAtExit() {
    if (g_x11 && ::xcb_connection_has_error(g_x11) != 0)
        endOnLostDisplay();
    if (tarnwick::audit::AuditTrail* trail = std::exchange(g_runningTrail, nullptr))
        trail->close();
}

// Set for the time the panel runs, cleared before the trail and the
// application go.
struct Running {
    Running(tarnwick::audit::AuditTrail* trail, xcb_connection_t* x11) {
        g_runningTrail = trail;
        g_x11 = x11;
        if (x11)
            ::XSetIOErrorHandler(lostDisplayHandler);
        std::atexit(endAtExit);
    }
    ~Running() {
        g_runningTrail = nullptr;
        g_x11 = nullptr;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

} // namespace

int main(int argc, char** argv) {
    using namespace tarnwick;
    // A file size limit fails a write with EFBIG instead of ending the
    // process: the audit trail takes the part written back and goes on.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitInternalError;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tarnwick %s\n", TARNWICK_VERSION);
        return std::fflush(stdout) == 0 ? kExitOk : kExitInternalError;
    }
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
    // A desktop's scale is taken as it is, not rounded to a whole number:
    // Xft.dpi 144 (150 %) draws at 1.5, 120 (125 %) at 1.25. This is Qt 6's
    // own default, fixed here because the layout and the dialog font are
    // made for it; QT_SCALE_FACTOR_ROUNDING_POLICY still wins when set.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    try {
        QList<HeldMessage> held;
        g_heldMessages = &held;
        g_previousHandler = qInstallMessageHandler(startupMessageHandler);
        QApplication app(argc, argv);
        qInstallMessageHandler(g_previousHandler);
        g_heldMessages = nullptr;
        for (const HeldMessage& message : held) {
            const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
            qt_message_output(message.type, context, message.text);
        }
        // The panel ends where its window is unloaded, not when Qt sees the
        // last window go (a Refresh destroys the window before the new one).
        app.setQuitOnLastWindowClosed(false);
        applyClassicLook(app);
        registerTangoRask();

        // One panel per display session: the lock names the display the
        // toolkit has connected to, so a copy on another display of the same
        // user (who shares the runtime folder) does not count. Taken once,
        // before any window, and held for the whole run.
        const platform::DisplaySessionName session = platform::displaySessionName(
            QGuiApplication::platformName(), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
        const platform::InstanceLock lock(
            platform::instanceLockName(QStringLiteral("tarnwick"), session));

        // A copy that only hands over to a running one does nothing worth a
        // record; every other run leaves its trail.
        std::optional<audit::AuditTrail> trail;
        if (!lock.anotherCopyRunning())
            trail.emplace(audit::AuditSettings::fromEnvironment(),
                          audit::SessionFacts::ofThisProcess(QStringLiteral(TARNWICK_VERSION)));
        const auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
        const Running running(trail ? &*trail : nullptr, x11 ? x11->connection() : nullptr);
        Program program(
            {arguments, lock.anotherCopyRunning(), trail ? &*trail : nullptr, true, session.name});
        QObject::connect(&program, &Program::ended, &app, &QApplication::exit,
                         Qt::QueuedConnection);
        program.start();
        return app.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwick: %s\n", error.what());
        return kExitInternalError;
    }
}
