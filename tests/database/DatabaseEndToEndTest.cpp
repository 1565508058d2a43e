// The real panel (window code, TANGO transport) in a TANGO facility with a
// database: the pair is in no directory of the panel, so every name goes
// through the TANGO database that TANGO_HOST names, where the simulator is
// registered. Needs root and the packages mariadb-server and tango-db; exits
// 77 (skipped) without them.
#include "AccessLogCapture.h"
#include "BoxAnswerer.h"
#include "ChooseEntry.h"
#include "LoopbackPort.h"
#include "ProgramRun.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TangoFacility.h"

#include "access/tango/TangoRask.h"
#include "window/Program.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// A loopback listener that is no device server: one that accepts each
// connection and closes it at once without a word (as a firewall or proxy
// answering in an unreachable host's place does), or one that never accepts,
// so that a request waits unanswered (a hung server, as far as a client can
// tell).
class Listener {
public:
    enum class Kind { ClosesAtOnce, NeverAnswers };

    explicit Listener(Kind kind) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        if (kind == Kind::ClosesAtOnce)
            m_thread = std::thread([fd = m_fd] {
                for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;)
                    ::close(client);
            });
    }
    ~Listener() {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR); // ends a waiting accept()
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(m_port); }
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
    std::thread m_thread;
};

// The option under which this program runs one panel start (firstContact).
constexpr const char* kFirstContact = "--first-contact";

// A panel start for `words` in a process of its own (this program with
// --first-contact), which reads the environment afresh: TANGO reads
// TANGO_HOST once per process. wait() gives what it showed.
struct PanelStart {
    PanelStart(const QString& words, const QProcessEnvironment& environment) {
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(kFirstContact), words});
        clock.start();
    }

    void wait() {
        if (finished)
            return;
        finished = true;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        milliseconds = clock.elapsed();
        output = process.readAllStandardOutput();
        const QJsonObject result = QJsonDocument::fromJson(output).object();
        status = result.value("status").toInt(-1);
        title = result.value("title").toString();
        text = errorWas(result.value("text").toString());
        details = result.value("details").toString();
    }

    QProcess process;
    QElapsedTimer clock;
    bool finished = false;
    qint64 milliseconds = 0;
    QByteArray output;
    int status = -1;
    QString title;
    QString text; // the error text of its box
    QString details;
};

// A row of the troubleshooting guide's table of connection failures.
struct GuideRow {
    QString reason; // as the box's details give it
    QString text;   // how the error text begins; "…" stands for names and numbers
    QString cause;
};

QString withoutBackticks(const QString& cell) {
    return QString(cell).remove(QLatin1Char('`')).trimmed();
}

QList<GuideRow> connectionFailureRows() {
    QFile file(QStringLiteral(TROUBLESHOOTING_GUIDE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<GuideRow> rows;
    bool inTable = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("## ")))
            inTable = line == QLatin1String("## Connection failures");
        const QStringList cells = line.split(QLatin1Char('|'));
        if (inTable && line.startsWith(QLatin1String("| `")) && cells.size() >= 5)
            rows.append(
                {withoutBackticks(cells[1]), withoutBackticks(cells[2]), cells[3].trimmed()});
    }
    return rows;
}

// Whether `text` begins as `pattern` says, each "…" standing for anything.
bool beginsAs(const QString& text, const QString& pattern) {
    const QStringList pieces = pattern.split(QChar(0x2026));
    qsizetype at = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const qsizetype found = text.indexOf(pieces[i], at);
        if (found < 0 || (i == 0 && found != 0))
            return false;
        at = found + pieces[i].size();
    }
    return true;
}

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
        ASSERT_FALSE(startProgram(*program).has_value()) << answerer.texts.join('|').toStdString();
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
        answerer.details.clear();
        Program failing(StartupContext{words, false});
        EXPECT_EQ(startProgram(failing), std::optional<int>(kExitContactFailed));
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

// Each way the first contact fails, provoked for real: the reason behind
// "Show Details...", the route there, and the troubleshooting guide's row
// for that reason, which must name the cause provoked. Each case is a panel
// start of its own; the slow ones run side by side. Under
// scripts/with-private-network (as CTest runs it) a dropping route and a
// resolver that finds nothing outside /etc/hosts make the network cases
// certain; elsewhere they are left out.
TEST_F(DatabaseEndToEnd, ConnectionFailuresNameTheirCauseInTheBoxAndTheGuide) {
    const QList<GuideRow> guide = connectionFailureRows();
    ASSERT_FALSE(guide.isEmpty()) << "no table of connection failures in " TROUBLESHOOTING_GUIDE;
    QFile integratorGuide(QStringLiteral(INTEGRATOR_GUIDE));
    ASSERT_TRUE(integratorGuide.open(QIODevice::ReadOnly));
    EXPECT_TRUE(integratorGuide.readAll().contains(
        "| a call while connecting (the first call to a device server included) | 1 s | "
        "`Timeout (1000 mS) exceeded` |"));

    // Device servers that never answer: one whose reads hang (it connects),
    // one stopped outright (it does not even connect).
    SimulatorProcess hanging({"--context", "HANGING"});
    SimulatorProcess stopped({"--context", "STOPPED"});
    ASSERT_TRUE(hanging.start()) << hanging.error().toStdString();
    ASSERT_TRUE(stopped.start()) << stopped.error().toStdString();
    QProcess hang;
    hang.start("/usr/bin/python3", {"-c", "import tango; tango.DeviceProxy('" +
                                              QString(hanging.base()).replace("ZELB/", "HANGING/") +
                                              "MPServer#dbase=no').SimHang(120000)"});
    ASSERT_TRUE(hang.waitForFinished(30000) && hang.exitCode() == 0)
        << hang.readAllStandardError().toStdString();
    ASSERT_TRUE(stopped.pause());
    const Listener closing(Listener::Kind::ClosesAtOnce);
    const Listener silent(Listener::Kind::NeverAnswers);
    ASSERT_GT(closing.port(), 0);
    ASSERT_GT(silent.port(), 0);
    ASSERT_TRUE(facility->registerDevices("vidmux-sim/notexported", "VidmuxMultiplexer",
                                          "UNSTARTED/VIDMUX/MPServer"))
        << facility->error().toStdString();
    facility->simulator().kill(); // still exported, with a dead address
    const QByteArray freePort = QByteArray::number(freeLoopbackPort());

    struct Case {
        const char* cause; // in bold in the guide's row
        QString words;
        QByteArray directory = {}; // TARNWICK_DEVICE_SERVERS; nothing listed when empty
        QByteArray tangoHost = {}; // the facility's database when empty
        QStringList reasons = {};  // what the details may give
        QString textHolds = {};
        bool slow = false;
        bool needsPrivateNetwork = false;
    };
    const Case cases[] = {
        {.cause = "refused port",
         .words = "REFUSED VIDMUX",
         .directory = "REFUSED/VIDMUX=127.0.0.1:" + freePort,
         .reasons = {"API_ServerNotRunning / TRANSIENT_ConnectFailed"}},
        {.cause = "unresolvable name",
         .words = "NONAME VIDMUX",
         .directory = "NONAME/VIDMUX=no-such-host.invalid:10000",
         .reasons = {"API_ServerNotRunning / TRANSIENT_NoUsableProfile"},
         .needsPrivateNetwork = true},
        // Connecting gives up after about 0.3 s; when that took half a
        // second on a loaded machine, it counts as no answer.
        {.cause = "unreachable host",
         .words = "DROPPED VIDMUX",
         .directory = "DROPPED/VIDMUX=198.51.100.7:10000",
         .reasons = {"API_DeviceTimedOut / API_ServerNotRunning / TRANSIENT_CallTimedout",
                     "API_DeviceTimedOut"},
         .slow = true,
         .needsPrivateNetwork = true},
        {.cause = "unreachable host",
         .words = "CLOSING VIDMUX",
         .directory = "CLOSING/VIDMUX=" + closing.address(),
         .reasons = {"API_CantConnectToDevice / COMM_FAILURE_WaitingForReply"}},
        {.cause = "hung server",
         .words = "HANGING VIDMUX",
         .directory = hanging.directoryEntry("HANGING", "VIDMUX").toUtf8(),
         .reasons = {"API_DeviceTimedOut / TRANSIENT_CallTimedout"},
         // The wait that really happened, which the integrator guide states.
         .textHolds = "Timeout (1000 mS) exceeded on device hanging/vidmux/mpserver",
         .slow = true},
        {.cause = "hung server",
         .words = "STOPPED VIDMUX",
         .directory = stopped.directoryEntry("STOPPED", "VIDMUX").toUtf8(),
         .reasons = {"API_DeviceTimedOut"},
         .slow = true},
        {.cause = "not exported",
         .words = "UNSTARTED VIDMUX",
         .reasons = {"API_DeviceNotExported"}},
        {.cause = "not defined",
         .words = "UNDEFINED VIDMUX",
         .reasons = {"API_DeviceNotDefined / DB_DeviceNotDefined"}},
        {.cause = "killed server",
         .words = "",
         .reasons = {"API_CantConnectToDevice / TRANSIENT_ConnectFailed"}},
        {.cause = "database down",
         .words = "DOWN VIDMUX",
         .tangoHost = "127.0.0.1:" + freePort,
         .reasons = {"API_CantConnectToDatabase / TRANSIENT_ConnectFailed"}},
        {.cause = "hung database",
         .words = "DBHUNG VIDMUX",
         .tangoHost = silent.address(),
         .reasons = {"API_DeviceTimedOut / API_CantConnectToDatabase / TRANSIENT_CallTimedout"},
         .slow = true},
    };

    const bool privateNetwork = qEnvironmentVariableIsSet("PRIVATE_NETWORK");
    auto start = [&](const Case& c) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNWICK_DEVICE_SERVERS", QString::fromUtf8(c.directory));
        env.insert("TANGO_HOST",
                   c.tangoHost.isEmpty() ? facility->tangoHost() : QString::fromUtf8(c.tangoHost));
        return std::make_unique<PanelStart>(c.words, env);
    };
    // The slow cases wait side by side; the quick ones then run one by one,
    // so that no start is slowed by the others.
    std::vector<std::unique_ptr<PanelStart>> starts(std::size(cases));
    for (bool slow : {true, false}) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            if (c.slow != slow || (c.needsPrivateNetwork && !privateNetwork))
                continue;
            starts[i] = start(c);
            if (!slow)
                starts[i]->wait();
        }
        for (auto& started : starts)
            if (started)
                started->wait();
    }

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.cause) + ": " + c.words.toStdString());
        if (!starts[i]) {
            std::printf("[ skipped  ] %s: needs scripts/with-private-network\n", c.cause);
            continue;
        }
        const PanelStart& shown = *starts[i];
        std::printf("[ figures  ] %s (%s): the panel ended after %lld ms\n", c.cause,
                    qPrintable(c.words), static_cast<long long>(shown.milliseconds));
        EXPECT_EQ(shown.status, kExitContactFailed) << shown.output.toStdString();
        EXPECT_EQ(shown.title, "Error");
        const QString& text = shown.text;
        const QStringList details = shown.details.split(QLatin1Char('\n'));
        const std::string detailsText = shown.details.toStdString();
        EXPECT_TRUE(details.value(0).startsWith(c.directory.isEmpty()
                                                    ? "Route: through the TANGO database at "
                                                    : "Route: directly to "))
            << detailsText;
        const QStringList reasonLines = details.filter(QRegularExpression("^Reason: "));
        ASSERT_EQ(reasonLines.size(), 1) << detailsText;
        const QString reason = reasonLines[0].mid(8);
        EXPECT_TRUE(c.reasons.contains(reason)) << detailsText;
        EXPECT_TRUE(details.contains("Error: " + text)) << detailsText;
        EXPECT_TRUE(text.contains(c.textHolds)) << text.toStdString();

        QList<GuideRow> rows;
        for (const GuideRow& row : guide)
            if (row.reason == reason && beginsAs(text, row.text))
                rows.append(row);
        ASSERT_EQ(rows.size(), 1) << "rows of the guide for reason " << reason.toStdString()
                                  << " and text " << text.toStdString();
        EXPECT_TRUE(rows[0].cause.contains(QStringLiteral("**%1**").arg(c.cause)))
            << rows[0].cause.toStdString();
    }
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

// The panel's start in this process for the words after --first-contact:
// prints its exit status and the box it showed, as JSON, to standard output.
int firstContact(const QString& words) {
    registerTangoRask();
    BoxAnswerer answerer;
    Program program(StartupContext{words, false});
    const std::optional<int> status = startProgram(program);
    const QJsonObject result{{"status", status.value_or(-1)},
                             {"title", answerer.titles.value(0)},
                             {"text", answerer.texts.value(0)},
                             {"details", answerer.details.value(0)}};
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (argc == 3 && std::strcmp(argv[1], kFirstContact) == 0)
        return firstContact(QString::fromLocal8Bit(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    if (const QString why = TangoFacility::missingPrerequisite(); !why.isEmpty()) {
        std::fprintf(stderr, "database_e2e skipped: %s\n", qPrintable(why));
        return 77;
    }
    return RUN_ALL_TESTS();
}
