// The real panel (window code, TANGO transport) in a TANGO facility with a
// database: the pair is in no directory of the panel, so every name goes
// through the TANGO database that TANGO_HOST names, where the simulator is
// registered. Needs root and the packages mariadb-server and tango-db; exits
// 77 (skipped) without them.
#include "AccessLogCapture.h"
#include "BoxAnswerer.h"
#include "ChooseEntry.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TangoFacility.h"

#include "access/tango/TangoRask.h"
#include "panel/Program.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

class DatabaseEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        facility = std::make_unique<TangoFacility>();
        started = facility->start();
        if (!started)
            return;
        // Nothing listed in the panel's own directory (set but empty also
        // keeps a user's directory file out): the database answers for all.
        qputenv("TARNWICK_DEVICE_SERVERS", QByteArray(""));
        qputenv("TANGO_HOST", facility->tangoHost().toUtf8());
        registerTangoRask();
    }
    static void TearDownTestSuite() { facility.reset(); }

    void SetUp() override { ASSERT_TRUE(started) << facility->error().toStdString(); }
    void TearDown() override {
        program.reset();
        // A test that stopped or killed the facility's simulator leaves it
        // served again for the next.
        if (started && !facility->simulator().isRunning()) {
            ASSERT_TRUE(facility->simulator().start(30000))
                << facility->simulator().error().toStdString();
        }
    }

    void startPanel(const QString& words = {}) {
        program = std::make_unique<Program>(StartupContext{words, false});
        ASSERT_FALSE(program->start().has_value()) << answerer.texts.join('|').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(program->form()));
    }
    Form1* form() const { return program->form(); }
    Form1Controls& c() const { return form()->controls(); }
    QString log() const { return c().ErrorMessages->toPlainText(); }
    QString currentCamera(const QString& server) const {
        return facility->runClient(
            QStringLiteral("print(tango.DeviceProxy('ZELB/VIDMUX/%1').CurCamID)").arg(server));
    }

    static inline std::unique_ptr<TangoFacility> facility;
    static inline bool started = false;
    BoxAnswerer answerer;
    std::unique_ptr<Program> program;

    // Starts a panel for `words`, which must fail at its first contact, and
    // gives the error text of its fatal box.
    QString fatalError(const QString& words) {
        answerer.titles.clear();
        answerer.texts.clear();
        Program failing(StartupContext{words, false});
        EXPECT_EQ(failing.start(), std::optional<int>(kExitContactFailed));
        EXPECT_EQ(answerer.titles, QStringList{"Error"});
        return errorWas(answerer.texts.value(0));
    }
};

TEST_F(DatabaseEndToEnd, LoadsAndSwitchesThroughPlainNames) {
    startPanel();
    EXPECT_TRUE(log().contains("Using server /ZELB/VIDMUX (/device context/device server)"));
    ASSERT_EQ(c().CameraList1->count(), 12);
    EXPECT_EQ(c().CameraList1->item(0)->text(), "Inputport: (01) Gate North");
    EXPECT_EQ(c().SrvNamePort[0]->text(), "Control Room Monitor Wall Left");
    EXPECT_EQ(c().ComboCameraPort[1]->currentText(), "(03) Loading Bay 1");
    EXPECT_EQ(c().DedicatedCameraList->count(), 7);
    EXPECT_EQ(c().ComboCameraDedSrv[1]->currentText(), "Press Line Outfeed");

    chooseEntry(c().ComboCameraPort[0], 6); // (07) Car Park to the left monitor wall
    EXPECT_TRUE(form()->isEnabled());
    EXPECT_TRUE(
        log().contains("Switched server Control Room Monitor Wall Left to camera (07) Car Park"));
    EXPECT_EQ(currentCamera("Server001"), "C07");
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
}

TEST_F(DatabaseEndToEnd, SwitchMadeByAnotherClientIsFollowed) {
    startPanel();
    bool ok = false;
    facility->runClient("mp.NewCamID = 'C11'\nmp.NewServerID = 'S04'\nmp.Select = 1", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return c().ComboCameraPort[3]->currentText() == "(11) Fuel Depot"; }, 15000));
    EXPECT_FALSE(log().contains("Switched server")); // not this panel's switch
}

// Pairs that no directory entry and no registration name: the first contact
// fails and the fatal box says that the database does not know the device.
TEST_F(DatabaseEndToEnd, PairKnownNowhereEndsInTheFatalBoxSayingSo) {
    AccessLogCapture accessLog;
    for (const QString& pair : {QStringLiteral("NOWHERE/VIDMUX"), QStringLiteral("ZELB/MUX2")}) {
        SCOPED_TRACE(pair.toStdString());
        const QString device = pair.toLower() + "/mpserver";
        EXPECT_EQ(fatalError(QString(pair).replace('/', ' ')),
                  "API_DeviceNotDefined: Can't connect to device " + device +
                      " (DB_DeviceNotDefined: device " + device +
                      " not defined in the database !)");
        EXPECT_EQ(answerer.texts.value(0).section('\n', 0, 0).trimmed(),
                  "Tarnwick: Unable to contact Video and Multiplexer server at /" + pair);
        EXPECT_TRUE(accessLog.infos().contains("route to " + pair +
                                               " through the TANGO database at " +
                                               facility->tangoHost() + " (TANGO_HOST)"))
            << accessLog.infos().join('\n').toStdString();
    }
}

TEST_F(DatabaseEndToEnd, RegisteredServerNeverStartedIsNotExported) {
    ASSERT_TRUE(
        facility->registerDevices("vidmux-sim/unstarted", "VidmuxMultiplexer", "LAB/MUX2/MPServer"))
        << facility->error().toStdString();
    EXPECT_EQ(fatalError("LAB MUX2"), "API_DeviceNotExported: Device lab/mux2/mpserver is not "
                                      "exported (hint: try starting the device server)");
}

TEST_F(DatabaseEndToEnd, KilledServerThenRefreshCannotBeConnected) {
    startPanel();
    facility->simulator().kill(); // still exported, with a dead process id
    c().RefreshButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 30000));
    EXPECT_EQ(answerer.titles, QStringList{"Error"});
    EXPECT_EQ(errorWas(answerer.texts[0]),
              "API_CantConnectToDevice: Failed to connect to device zelb/vidmux/mpserver "
              "(API_CorbaException: TRANSIENT CORBA system exception: TRANSIENT_ConnectFailed)");
}

TEST_F(DatabaseEndToEnd, StoppedServerUnexportsItsDevices) {
    EXPECT_EQ(facility->simulator().stop(), 0);
    bool ok = false;
    EXPECT_EQ(facility->runClient("print(tango.Database().get_device_info("
                                  "'ZELB/VIDMUX/MPServer').exported)",
                                  &ok),
              "0");
    EXPECT_TRUE(ok);
    EXPECT_EQ(fatalError(""), "API_DeviceNotExported: Device zelb/vidmux/mpserver is not exported "
                              "(hint: try starting the device server)");
}

TEST_F(DatabaseEndToEnd, PairInTheDirectoryAndTheDatabaseWarnsThatTheDirectoryWins) {
    ASSERT_TRUE(
        facility->registerDevices("vidmux-sim/both", "VidmuxMultiplexer", "BOTH/VIDMUX/MPServer"))
        << facility->error().toStdString();
    SimulatorProcess direct({"--context", "BOTH"});
    ASSERT_TRUE(direct.start()) << direct.error().toStdString();
    const QByteArray entry = direct.directoryEntry("BOTH", "VIDMUX").toUtf8();
    ScopedEnv directory("TARNWICK_DEVICE_SERVERS", entry.constData());
    AccessLogCapture accessLog;
    startPanel("BOTH");
    EXPECT_EQ(c().CameraList1->count(), 12); // served by the database-less simulator
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(direct.port());
    EXPECT_TRUE(accessLog.infos().contains("route to BOTH/VIDMUX directly to " + endpoint +
                                           " (device-server directory, TARNWICK_DEVICE_SERVERS)"))
        << accessLog.infos().join('\n').toStdString();
    // The database is asked beside the first contact: on a slow machine its
    // answer may come after the load.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !accessLog.warnings().isEmpty(); }, 15000));
    EXPECT_EQ(accessLog.warnings(),
              QStringList{"BOTH/VIDMUX is both in the device-server directory "
                          "(TARNWICK_DEVICE_SERVERS) as " +
                          endpoint + " and registered in the TANGO database at " +
                          facility->tangoHost() +
                          " (TANGO_HOST) - the directory entry wins; remove it to use the "
                          "database"});
}

// What another TANGO client (PyTango) sees of the simulator served through
// the database.
TEST_F(DatabaseEndToEnd, ClientSubscribesToSomethingChangedWithoutConfiguration) {
    bool ok = false;
    const QString out = facility->runClient(R"(import queue
values = queue.Queue()
def changed(event):
    values.put('error ' + event.errors[0].reason if event.err else event.attr_value.value)
subscription = mp.subscribe_event('SomethingChanged', tango.EventType.CHANGE_EVENT, changed)
first = values.get(timeout=20)
other = tango.DeviceProxy('ZELB/VIDMUX/MPServer')
shown = tango.DeviceProxy('ZELB/VIDMUX/Server003').CurCamID
other.NewCamID = 'C09' if shown == 'C08' else 'C08'
other.NewServerID = 'S03'
other.Select = 1
later = values.get(timeout=20)
mp.unsubscribe_event(subscription)
print(first, later, mp.SomethingChanged))",
                                            &ok);
    ASSERT_TRUE(ok) << out.toStdString();
    const QStringList values = out.split(' ');
    ASSERT_EQ(values.size(), 3) << out.toStdString();
    // The first event carries the value at subscription; the next one the
    // counter the outside switch moved on.
    EXPECT_EQ(values[1].toInt(), values[0].toInt() + 1) << out.toStdString();
    EXPECT_EQ(values[1], values[2]);
}

TEST_F(DatabaseEndToEnd, ClientReadsLabelsDescriptionsAndRanges) {
    bool ok = false;
    const QString out = facility->runClient(R"(
print(mp.description())
for device, name in (('MPServer', 'Select'), ('MPServer', 'SomethingChanged'),
                     ('MPServer', 'NumCameras'), ('Server001', 'MPOutputPort'),
                     ('Camera001', 'IsOnMultiplexer')):
    q = tango.DeviceProxy('ZELB/VIDMUX/' + device).attribute_query(name)
    print('|'.join((name, q.label, q.description, q.unit, q.min_value, q.max_value))))",
                                            &ok);
    ASSERT_TRUE(ok) << out.toStdString();
    const QStringList lines = out.split('\n');
    ASSERT_EQ(lines.size(), 6) << out.toStdString();
    EXPECT_EQ(lines[0], "Simulated video multiplexer ZELB/VIDMUX (vidmux-sim): routes 20 cameras "
                        "to 9 video servers");
    EXPECT_EQ(lines[1], "Select|Select|Writing 1 carries out the switch that NewCamID and "
                        "NewServerID request||0|1");
    EXPECT_EQ(lines[2], "SomethingChanged|Change counter|Grows by one whenever a video server "
                        "shows another camera; pushes change events||Not specified|Not specified");
    EXPECT_EQ(lines[3], "NumCameras|Number of cameras|How many camera devices CameraNNN this "
                        "device server has|cameras|0|100000");
    EXPECT_TRUE(lines[4].startsWith("MPOutputPort|Multiplexer output port|")) << out.toStdString();
    EXPECT_TRUE(lines[4].endsWith("||0|6")) << out.toStdString();
    EXPECT_TRUE(lines[5].endsWith("||0|2")) << out.toStdString();
}

TEST_F(DatabaseEndToEnd, StateIsAlarmWhileAFaultIsSet) {
    bool ok = false;
    const QString out = facility->runClient(R"(
print(mp.state(), mp.status())
mp.SimNeverConfirm(1)
print(mp.state(), mp.status())
mp.SimClearFaults()
print(mp.state(), mp.status()))",
                                            &ok);
    ASSERT_TRUE(ok) << out.toStdString();
    EXPECT_EQ(out.split('\n'),
              QStringList({"ON The simulated multiplexer works normally.",
                           "ALARM Fault set on purpose: switches are accepted but never carried "
                           "out nor confirmed (SimClearFaults ends it).",
                           "ON The simulated multiplexer works normally."}));
}

TEST_F(DatabaseEndToEnd, SimulatorRefusesToStartWhenNothingIsRegisteredForIt) {
    // The instance exists, but its devices belong to another context.
    ASSERT_TRUE(facility->registerDevices("vidmux-sim/elsewhere", "VidmuxMultiplexer",
                                          "OTHER/PLACE/MPServer"))
        << facility->error().toStdString();
    ASSERT_TRUE(facility->registerDevices("vidmux-sim/elsewhere", "VidmuxCamera",
                                          "OTHER/PLACE/Camera001,OTHER/PLACE/Camera002,"
                                          "OTHER/PLACE/Camera003,OTHER/PLACE/Camera004"))
        << facility->error().toStdString();
    SimulatorProcess unmatched({"--database", "elsewhere"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TANGO_HOST", facility->tangoHost());
    unmatched.setEnvironment(env);
    EXPECT_FALSE(unmatched.start(30000));
    EXPECT_EQ(unmatched.exitCode(), 1);
    // One line shows the mismatch, however many devices are registered.
    const QStringList lines = unmatched.logLines().filter("OTHER/PLACE");
    ASSERT_EQ(lines.size(), 1) << unmatched.logLines().join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains("none of the topology's devices (ZELB/VIDMUX/MPServer, ...) is "
                                  "registered for vidmux-sim/elsewhere in the TANGO database "))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(", which registers 5 devices: OTHER/PLACE/MPServer, "
                                  "OTHER/PLACE/Camera001, OTHER/PLACE/Camera002 and 2 more: "))
        << lines[0].toStdString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    if (const QString why = TangoFacility::missingPrerequisite(); !why.isEmpty()) {
        std::fprintf(stderr, "database_e2e skipped: %s\n", qPrintable(why));
        return 77;
    }
    return RUN_ALL_TESTS();
}
