// What the fatal start-up box says when the route to a database-less device
// server fails: TANGO's own reason and description, from both ends of its
// error stack, and the route the panel took in the access log.
#include "AccessLogCapture.h"
#include "BoxAnswerer.h"
#include "HangGuard.h"
#include "LoopbackPort.h"
#include "ProgramRun.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"

#include "access/tango/TangoRask.h"
#include "window/Program.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

class ErrorRoutes : public ::testing::Test {
protected:
    void SetUp() override { registerTangoRask(); }

    // Starts a panel for `words`, which must fail at its first contact, and
    // gives the error text of its fatal box.
    QString fatalError(const QString& words) {
        Program failing(StartupContext{words, false});
        EXPECT_EQ(startProgram(failing), std::optional<int>(kExitContactFailed));
        EXPECT_EQ(answerer.titles, QStringList{"Error"});
        return errorWas(answerer.texts.value(0));
    }

    BoxAnswerer answerer;
    AccessLogCapture accessLog;
};

TEST_F(ErrorRoutes, NothingListeningAtTheListedAddressIsServerNotRunning) {
    // Also what a killed database-less server leaves.
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    const QByteArray entry = "CLOSED/VIDMUX=127.0.0.1:" + QByteArray::number(port);
    ScopedEnv directory("TARNWICK_DEVICE_SERVERS", entry.constData());
    const QString text = fatalError("CLOSED VIDMUX");
    EXPECT_EQ(text,
              "API_ServerNotRunning: Failed to connect to device closed/vidmux/mpserver "
              "(API_CorbaException: TRANSIENT CORBA system exception: TRANSIENT_ConnectFailed)");
    const QString route =
        QStringLiteral(
            "directly to 127.0.0.1:%1 (device-server directory, TARNWICK_DEVICE_SERVERS)")
            .arg(port);
    EXPECT_TRUE(accessLog.infos().contains("route to CLOSED/VIDMUX " + route))
        << accessLog.infos().join('\n').toStdString();
    // Behind "Show Details...": the route, the device, TANGO's reasons and
    // its whole error stack.
    const QStringList details = answerer.details.value(0).split('\n');
    ASSERT_GE(details.size(), 7) << details.join('\n').toStdString();
    EXPECT_EQ(details.mid(0, 5),
              QStringList({"Route: " + route,
                           QStringLiteral("TANGO device: tango://127.0.0.1:%1/CLOSED/VIDMUX/"
                                          "MPServer#dbase=no, attribute NumCameras")
                               .arg(port),
                           "Reason: API_ServerNotRunning / TRANSIENT_ConnectFailed",
                           "Error: " + text, "TANGO's errors, outermost first:"}))
        << details.join('\n').toStdString();
    EXPECT_TRUE(details[5].startsWith("  API_ServerNotRunning: Failed to connect to device "))
        << details.join('\n').toStdString();
    EXPECT_TRUE(details.last().startsWith("  API_CorbaException: TRANSIENT CORBA system "
                                          "exception: TRANSIENT_ConnectFailed ("))
        << details.join('\n').toStdString();
}

TEST_F(ErrorRoutes, UnreachableHostFailsWithinTheTransportsBounds) {
    // TEST-NET-1 is never routed on the Internet: without a route the connect
    // fails at once (no route to the device server); with a default route the
    // packets go unanswered and the transport's connect timeout ends the wait.
    ScopedEnv directory("TARNWICK_DEVICE_SERVERS", "UNREACH/VIDMUX=192.0.2.1:10000");
    HangGuard guard("first contact with an unreachable host", 60s);
    const QString text = fatalError("UNREACH VIDMUX");
    EXPECT_TRUE(text.startsWith("API_ServerNotRunning: Failed to connect to device "
                                "unreach/vidmux/mpserver (API_CorbaException: ") ||
                text.startsWith("API_DeviceTimedOut: "))
        << text.toStdString();
    EXPECT_TRUE(text.contains("unreach/vidmux/mpserver", Qt::CaseInsensitive))
        << text.toStdString();
}

TEST_F(ErrorRoutes, BrokenDirectoryFileIsNamedAndNothingIsContacted) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    ASSERT_TRUE(QDir(config.path()).mkpath("tarnwick"));
    const QString path = config.filePath("tarnwick/device-servers.toml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[servers]\n\"ZELB/VIDMUX\" = \n");
    file.close();
    ScopedEnv variable("TARNWICK_DEVICE_SERVERS", static_cast<const char*>(nullptr));
    const QString configHome = config.path();
    ScopedEnv home("XDG_CONFIG_HOME", &configHome);
    const QString text = fatalError("");
    EXPECT_TRUE(text.startsWith("device-server directory (" + path + "), line 2: "))
        << text.toStdString();
    EXPECT_EQ(answerer.details.value(0), "Route: none, nothing was contacted\nError: " + text);
    // Told once, though both instances of the window read the directory.
    EXPECT_EQ(accessLog.warnings(), QStringList{text});
}

} // namespace
