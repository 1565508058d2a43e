// Two operators: two panels, each in a process of its own (panel_driver, the
// real panel code and TANGO transport), switch on the same device server at
// the same moment. Each must confirm only what its own request achieved, and
// every switch either panel logged must be a routing change the simulator
// made. Also: what the simulator exposes on the network and writes to its log.
#include "QtPrinters.h"
#include "ReliabilitySupport.h"
#include "SimulatorProcess.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace tarnwick::testing;

namespace {

// One panel_driver process with a runtime folder of its own, as each
// operator's session has.
struct Panel {
    QTemporaryDir runtime;
    QProcess process;
    QStringList output;

    void start(const SimulatorProcess& sim, const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNWICK_DEVICE_SERVERS", sim.directoryEntry());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(PANEL_DRIVER), QStringList{"--wait-go"} + arguments);
    }
    bool waitReady() {
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            if (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                output << line;
                if (line.startsWith("READY"))
                    return true;
            } else {
                process.waitForReadyRead(100);
            }
        }
        return false;
    }
    bool finish() {
        const bool done = process.waitForFinished(120000);
        output
            << QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QStringList lines(const QString& kind) const {
        QStringList found;
        for (const QString& line : output)
            if (line.startsWith(kind + ' '))
                found << line.mid(kind.size() + 1);
        return found;
    }
    QStringList switchLines() const {
        QStringList found;
        for (const QString& line : lines("LOG"))
            if (const int at = line.indexOf("Switched server "); at >= 0)
                found << line.mid(at);
        return found;
    }
};

// How many switch requests the simulator has logged with this outcome.
int requestsLogged(const SimulatorProcess& sim, const QString& outcome) {
    return int(sim.logLines().filter(QRegularExpression(": " + outcome + "$")).size());
}

TEST(TwoOperators, EachPanelConfirmsOnlyItsOwnSwitchesAndEveryOneHappened) {
    // Switches are carried out only when the test says so, once both panels'
    // requests are in: the two are in flight at the same moment for certain.
    SimulatorProcess sim({"--switch-delay-ms", "600000"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    OutsideClient client(sim.base());
    ASSERT_TRUE(client.start());
    Panel a, b;
    // Round 1: both route a camera to the same server at once; both are
    // carried out. Round 2: a's request is carried out while b's is refused
    // (b's row names a dedicated server for a multiplexer camera), so b must
    // not take a's confirmation for its own.
    a.start(sim, {"--choose", "p1:4", "--choose", "p2:3"});
    b.start(sim, {"--server-id", "p3=S07", "--choose", "p1:6", "--choose", "p3:2"});
    ASSERT_TRUE(a.waitReady()) << a.process.readAllStandardError().toStdString();
    ASSERT_TRUE(b.waitReady()) << b.process.readAllStandardError().toStdString();
    a.process.write("go\n");
    b.process.write("go\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsLogged(sim, "accepted") == 2; }, 60000))
        << sim.logLines().join('\n').toStdString();
    ASSERT_TRUE(client.command("SimCompleteSwitches"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return requestsLogged(sim, "accepted") == 3 && requestsLogged(sim, "refused") == 1; },
        60000))
        << sim.logLines().join('\n').toStdString();
    ASSERT_TRUE(client.command("SimCompleteSwitches"));
    ASSERT_TRUE(a.finish()) << a.output.join('\n').toStdString();
    ASSERT_TRUE(b.finish()) << b.output.join('\n').toStdString();

    const auto expected = [](const Panel& p) {
        QStringList lines;
        for (const QString& choice : p.lines("CHOICE"))
            lines << choice.section('|', 1);
        return lines;
    };
    EXPECT_EQ(a.switchLines(), expected(a));
    EXPECT_TRUE(a.lines("BOX").isEmpty());
    EXPECT_EQ(b.switchLines(), expected(b).mid(0, 1));
    EXPECT_EQ(b.lines("BOX"), QStringList{"Tarnwick|Switching failed!"});

    // Each logged switch is one the simulator carried out: the choice's
    // camera on the choice's server.
    const auto routing = client.routing();
    ASSERT_EQ(routing.size(), 9);
    const QStringList simLog = sim.logLines();
    for (const Panel* p : {&a, &b}) {
        for (const QString& choice : p->lines("CHOICE")) {
            const QString text = choice.section('|', 1);
            if (!p->switchLines().contains(text))
                continue;
            const QStringList ids = choice.section('|', 0, 0).split(' ');
            const QString serverId = ids.value(1), cameraId = ids.value(2);
            int index = -1;
            for (int i = 0; i < routing.size(); ++i)
                if (routing.at(i).first == serverId)
                    index = i + 1;
            ASSERT_GT(index, 0) << serverId.toStdString();
            const QString carriedOut = QStringLiteral("vidmux-sim: Server%1 CurCamID = \"%2\", ")
                                           .arg(index, 3, 10, QLatin1Char('0'))
                                           .arg(cameraId);
            EXPECT_EQ(simLog.filter(carriedOut).size(), 1) << text.toStdString() << "\n"
                                                           << simLog.join('\n').toStdString();
        }
    }
    EXPECT_EQ(simLog.filter(QRegularExpression(": accepted$")).size(), 3);
    EXPECT_EQ(simLog.filter(QRegularExpression(": refused$")).size(), 1);
}

// The simulator's log holds device names, attribute names and values only:
// no client addresses, process ids or anything else a client sent.
TEST(SimulatorExposure, ListensOnLoopbackOnlyAndLogsOnlyNamesAndValues) {
    SimulatorProcess sim({"--switch-delay-ms", "0"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    OutsideClient client(sim.base());
    ASSERT_TRUE(client.start());
    EXPECT_EQ(client.switchCamera("C07", "S01"), "confirmed");
    EXPECT_EQ(client.switchCamera("C20", "S01"), "refused");
    EXPECT_TRUE(client.command("SimReadDelay", 0));

    QProcess ss;
    ss.start("ss", {"-H", "-l", "-t", "-n", "-p"});
    ASSERT_TRUE(ss.waitForFinished(10000));
    const QString pid = QStringLiteral("pid=%1,").arg(sim.pid());
    QStringList listening;
    for (const QString& line : QString::fromUtf8(ss.readAllStandardOutput()).split('\n'))
        if (line.contains(pid))
            listening << line.simplified().section(' ', 3, 3);
    ASSERT_FALSE(listening.isEmpty()) << "ss shows no socket of the simulator";
    for (const QString& address : listening)
        EXPECT_TRUE(address.startsWith("127.0.0.1:") || address.startsWith("[::1]:"))
            << address.toStdString();

    const QList<QRegularExpression> allowed = {
        QRegularExpression(
            R"(^vidmux-sim: Server\d{3,} CurCamID = "[^"]*"(, SomethingChanged = \d+| \(unchanged\))$)"),
        QRegularExpression(
            R"(^vidmux-sim: MPServer Select = 1 with NewCamID "[^"]*", )"
            R"(NewServerID "[^"]*": (accepted|refused|accepted, never carried out)$)"),
        QRegularExpression(R"(^vidmux-sim: Sim[A-Za-z]+( [-0-9]+)?$)"),
        QRegularExpression(R"(^Ready to accept request$)")};
    const QStringList log = sim.logLines();
    EXPECT_FALSE(log.isEmpty());
    for (const QString& line : log)
        EXPECT_TRUE(std::any_of(allowed.begin(), allowed.end(), [&](const auto& form) {
            return form.match(line).hasMatch();
        })) << line.toStdString();
}

} // namespace
