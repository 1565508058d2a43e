// The panel's word against the server's truth. The real panel (window code,
// TANGO transport, real pauses) switches output port 1 while the simulator is
// stopped for a while at a precise point of the switch, never confirms,
// fails the read-back, or is switched by another client at the same time.
// Whatever the panel concludes, a "Switched server" line must name a switch
// the server carried out (its own log says so, and another client reads that
// camera when the line appears), and once settled every row of the window
// must show what the server carries. Also: a short stop of the server
// followed by Refresh must reload the window, not end the panel.
//
// Each row has a simulator and a panel of its own, and mostly waits for
// stops and timeouts to run out; CTest runs Concurrently.* only, which hands
// the rows out to worker processes of this executable (GoogleTest sharding).
// One row alone: reliability_switch_truth --gtest_filter='Table/SwitchTruth.*/StoppedSelect_3000ms'
#include "BoxAnswerer.h"
#include "FaultRask.h"
#include "ProgramRun.h"
#include "QtPrinters.h"
#include "ReliabilitySupport.h"
#include "SimulatorProcess.h"

#include "window/Program.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

// Sends SIGCONT to a stopped process `after` from now, from a thread of its
// own: the event thread may then be blocked in a call to that very process.
// The process is resumed at the latest when this object goes, also when the
// test failed before.
class ResumeLater {
public:
    ResumeLater(qint64 pid, std::chrono::milliseconds after)
        : m_thread([this, pid, after] {
              std::unique_lock lock(m_mutex);
              m_cancel.wait_for(lock, after, [this] { return m_cancelled; });
              ::kill(pid_t(pid), SIGCONT);
          }) {}
    ~ResumeLater() {
        {
            const std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_cancel.notify_all();
        m_thread.join();
    }
    ResumeLater(const ResumeLater&) = delete;
    ResumeLater& operator=(const ResumeLater&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_cancel;
    bool m_cancelled = false;
    std::thread m_thread; // last: it uses the members above
};

// How long a window is disabled, from the EnabledChange events it receives.
class FreezeMeter : public QObject {
public:
    explicit FreezeMeter(QWidget* window) : QObject(window) {
        window->installEventFilter(this);
        m_clock.start();
    }
    qint64 totalMs = 0; // since the last reset, a freeze still running included
    qint64 frozenTotalMs() const {
        return totalMs + (m_since >= 0 ? m_clock.elapsed() - m_since : 0);
    }
    void reset() {
        totalMs = 0;
        if (m_since >= 0)
            m_since = m_clock.elapsed();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            const bool enabled = static_cast<QWidget*>(watched)->isEnabled();
            if (!enabled && m_since < 0) {
                m_since = m_clock.elapsed();
            } else if (enabled && m_since >= 0) {
                totalMs += m_clock.elapsed() - m_since;
                m_since = -1;
            }
        }
        return false;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_since = -1;
};

// What the window's rows show against what the server carries, for every
// video server the window shows (a server showing no camera has a row with
// no entry); empty when they agree.
QString routingMismatch(Form1Controls& c, OutsideClient& client) {
    const auto routing = client.routing();
    if (routing.isEmpty())
        return QStringLiteral("the server's routing could not be read");
    const QMap<QString, QString> shown = windowRouting(c);
    QStringList wrong;
    for (const auto& [server, camera] : routing)
        if (shown.contains(server) && shown.value(server) != camera)
            wrong << server + QStringLiteral(" carries ") + camera +
                         QStringLiteral(", its row shows ") +
                         shown.value(server, QStringLiteral("nothing"));
    return wrong.join(QStringLiteral("; "));
}

// The device name (Server007) of a video server, from the server's own list.
QString serverDevice(OutsideClient& client, const QString& serverId) {
    const auto routing = client.routing();
    for (int i = 0; i < routing.size(); ++i)
        if (routing.at(i).first == serverId)
            return QStringLiteral("Server%1").arg(i + 1, 3, 10, QLatin1Char('0'));
    return {};
}

// One simulator and one panel of the real program, loaded against it.
class PanelAgainstSimulator : public ::testing::Test {
protected:
    void TearDown() override {
        plan.beforeTransfer = nullptr;
        resumeLater.reset();
        program.reset();
        if (sim)
            sim->stop();
    }

    void startSimulator(int switchDelayMs = 300) {
        sim = std::make_unique<SimulatorProcess>(
            QStringList{"--switch-delay-ms", QString::number(switchDelayMs)});
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
        qputenv("TARNWICK_DEVICE_SERVERS", sim->directoryEntry().toUtf8());
        ASSERT_TRUE(waitUntilTheServerAnswers());
        installFaultRask(plan, 4); // two loads: the first and one Refresh
        client = std::make_unique<OutsideClient>(sim->base());
        ASSERT_TRUE(client->start());
    }
    void startLoadedPanel() {
        {
            HangGuard guard("the load", 120s);
            program = std::make_unique<Program>(StartupContext{});
            ASSERT_FALSE(startProgram(*program).has_value())
                << answerer.texts.join('|').toStdString();
        }
        QObject::connect(program.get(), &Program::ended,
                         [this](int status) { endedWith = status; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form()));
    }
    // Waits, with room to spare, until every row shows what the server
    // carries and the window has no operation running (a refresh after the
    // server came back may still be under way when the rows already agree);
    // the mismatch left when it never comes.
    QString waitUntilTheWindowShowsTheServer() {
        QString mismatch;
        (void)QTest::qWaitFor(
            [&] {
                mismatch = form() ? routingMismatch(c(), *client) : QStringLiteral("no window");
                return mismatch.isEmpty() && !form()->isBusy();
            },
            30000);
        return mismatch;
    }

    Form1* form() const { return program->form(); }
    Form1Controls& c() const { return form()->controls(); }

    std::unique_ptr<SimulatorProcess> sim;
    std::unique_ptr<OutsideClient> client;
    FaultPlan plan;
    BoxAnswerer answerer;
    std::unique_ptr<Program> program;
    int endedWith = -1;
    std::unique_ptr<ResumeLater> resumeLater;
};

// --- The switch truth table ---

struct SwitchCase {
    std::string name;
    // The simulator stops just before the panel's first transfer of this
    // MPServer property during the switch, for stopMs; none when empty.
    QString stopBefore;
    int stopMs = 0;
    // A fault in force during the switch, as a PyTango statement on `mp`.
    QString fault;
    // Another client routes another camera to the same server 0.3 s after
    // the panel's Select, while the switch takes 2.1 s.
    bool otherClient = false;
};

void PrintTo(const SwitchCase& k, std::ostream* os) {
    *os << k.name;
}

SwitchCase stopped(const QString& property, int ms) {
    SwitchCase k;
    k.name = "Stopped" + property.toStdString() + "_" + std::to_string(ms) + "ms";
    k.stopBefore = property;
    k.stopMs = ms;
    return k;
}

std::vector<SwitchCase> switchCases() {
    std::vector<SwitchCase> cases;
    // Between the writes the server stops before NewServerID for some
    // lengths and before Select for the others: a late NewServerID carries
    // nothing out, a late Select switches after the panel has given up.
    for (const int ms : {500, 1000, 2000, 3000, 4000, 5500, 8000}) {
        const bool beforeSelect = ms == 1000 || ms == 3000 || ms == 5500;
        cases.push_back(stopped(QStringLiteral("NewCamID"), ms));
        cases.push_back(
            stopped(beforeSelect ? QStringLiteral("Select") : QStringLiteral("NewServerID"), ms));
        cases.push_back(stopped(QStringLiteral("SelectReadback"), ms));
    }
    cases.push_back({"NeverConfirmed", {}, 0, QStringLiteral("mp.SimNeverConfirm(1)")});
    cases.push_back(
        {"ReadBackFails", {}, 0, QStringLiteral("mp.SimFailRead('MPServer/SelectReadback')")});
    cases.push_back({"AnotherClientSwitchesTheSameServer", {}, 0, {}, true});
    return cases;
}

constexpr int kPort1 = 0;         // the row of output port 1 (server S01)
constexpr int kEarlierCamera = 1; // (02) Gate South
constexpr int kChosenCamera = 3;  // (04) Loading Bay 2
const QString kOtherCamera = QStringLiteral("C09");
constexpr int kOtherClientDelayMs = 300;
constexpr int kSlowSwitchMs = 2100;

enum class Outcome { Confirmed, Failed };

class SwitchTruth : public PanelAgainstSimulator, public ::testing::WithParamInterface<SwitchCase> {
protected:
    // A "Switched server" line as it appeared, what another client read
    // from the server at that moment, and how long the server's log was then.
    struct LoggedSwitch {
        QString line;
        QString carriedThen;
        qsizetype simLogLinesThen;
    };

    // Notes every switch line the moment it is logged (the event thread may
    // still be inside the switch) and measures the window's freezes.
    void watchTheWindow(bool readTheServerAtEachLine) {
        freeze = new FreezeMeter(form());
        linesSeen = switchLines(c()).size();
        QObject::connect(c().ErrorMessages, &QPlainTextEdit::textChanged, form(),
                         [this, readTheServerAtEachLine] {
                             const QStringList lines = switchLines(c());
                             for (qsizetype i = linesSeen; i < lines.size(); ++i)
                                 logged.append({lines.at(i),
                                                readTheServerAtEachLine
                                                    ? carriedByPort1Server()
                                                    : QStringLiteral("(not read)"),
                                                sim->logLines().size()});
                             linesSeen = lines.size();
                         });
    }
    QString carriedByPort1Server() {
        for (const auto& [server, camera] : client->routing())
            if (server == port1ServerId)
                return camera;
        return QStringLiteral("(no answer)");
    }

    // Chooses a camera for output port 1 as the operator does and waits until
    // the switch has ended: a switch line or a box, and the window enabled.
    std::optional<Outcome> switchPort1(int cameraIndex) {
        const qsizetype linesBefore = logged.size();
        const qsizetype boxesBefore = answerer.texts.size();
        HangGuard guard("the switch", 120s);
        chooseEntry(c().ComboCameraPort[kPort1], cameraIndex);
        const bool ended = QTest::qWaitFor(
            [&] {
                return form() && form()->isEnabled() &&
                       (logged.size() > linesBefore || answerer.texts.size() > boxesBefore);
            },
            60000);
        if (!ended)
            return std::nullopt;
        const bool confirmed = logged.size() > linesBefore;
        const bool failed = answerer.texts.size() > boxesBefore;
        if (confirmed == failed)
            return std::nullopt;
        return confirmed ? Outcome::Confirmed : Outcome::Failed;
    }

    // The simulator stops just before the panel's next transfer of
    // `property` to MPServer, and runs again `ms` later.
    void stopBefore(const QString& property, int ms) {
        plan.beforeTransfer = [this, property, ms, done = false](const Transfer& t) mutable {
            if (done || t.device != QLatin1String("MPServer") || t.property != property)
                return;
            done = true;
            EXPECT_TRUE(sim->pause());
            resumeLater = std::make_unique<ResumeLater>(sim->pid(), std::chrono::milliseconds(ms));
        };
    }
    // Another client routes kOtherCamera to the port 1 server shortly after
    // the panel's Select.
    void otherClientSwitchesAfterTheSelect() {
        plan.beforeTransfer = [this, done = false](const Transfer& t) mutable {
            if (done || t.device != QLatin1String("MPServer") ||
                t.property != QLatin1String("Select"))
                return;
            done = true;
            otherClient->startSwitch(kOtherCamera, port1ServerId, kOtherClientDelayMs);
        };
    }

    QString port1ServerId;
    QPointer<FreezeMeter> freeze;
    qsizetype linesSeen = 0;
    QList<LoggedSwitch> logged;
    std::unique_ptr<OutsideClient> otherClient;
};

TEST_P(SwitchTruth, TheLogAndTheRowsSayWhatTheServerCarries) {
    const SwitchCase& k = GetParam();
    startSimulator(k.otherClient ? kSlowSwitchMs : 300);
    startLoadedPanel();
    const RowView port1 = rowView(c(), kPort1);
    port1ServerId = port1.serverId;
    const QString port1Device = serverDevice(*client, port1ServerId);
    ASSERT_FALSE(port1Device.isEmpty());
    watchTheWindow(!k.otherClient);

    // The panel confirmed a switch earlier: its read-back then holds 1 until
    // the server takes the next Select.
    ASSERT_EQ(switchPort1(kEarlierCamera), Outcome::Confirmed)
        << answerer.texts.join('|').toStdString();
    ASSERT_EQ(waitUntilTheWindowShowsTheServer(), QString());

    if (!k.fault.isEmpty()) {
        bool ok = false;
        sim->runClient(k.fault, &ok);
        ASSERT_TRUE(ok) << k.fault.toStdString();
    }
    if (!k.stopBefore.isEmpty())
        stopBefore(k.stopBefore, k.stopMs);
    if (k.otherClient) {
        otherClient = std::make_unique<OutsideClient>(sim->base());
        ASSERT_TRUE(otherClient->start());
        otherClientSwitchesAfterTheSelect();
    }

    const qsizetype simLogBefore = sim->logLines().size();
    const qsizetype linesBefore = logged.size();
    answerer.texts.clear();
    answerer.titles.clear();
    freeze->reset();
    QElapsedTimer clock;
    clock.start();
    const std::optional<Outcome> outcome = switchPort1(kChosenCamera);
    const qint64 freezeMs = freeze->frozenTotalMs();
    const QString mismatch = waitUntilTheWindowShowsTheServer();
    const qint64 settledMs = clock.elapsed();

    std::printf("[ figures  ] SwitchTruth/%s: %s, window disabled %lld ms, settled after %lld ms\n",
                k.name.c_str(),
                !outcome                         ? "no clear outcome"
                : *outcome == Outcome::Confirmed ? "confirmed"
                                                 : "failed",
                static_cast<long long>(freezeMs), static_cast<long long>(settledMs));

    // One outcome, as the operator sees it: a line or the failure box.
    ASSERT_TRUE(outcome.has_value()) << "lines: " << logged.size() - linesBefore
                                     << ", boxes: " << answerer.texts.join('|').toStdString();
    if (*outcome == Outcome::Failed)
        EXPECT_EQ(answerer.texts, QStringList{"Switching failed!"});
    else
        EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
    // A stop well within a call's time limit is only a slow answer.
    if (!k.stopBefore.isEmpty() && k.stopMs <= 500) {
        EXPECT_EQ(outcome, Outcome::Confirmed);
    }

    // A switch line names the operator's choice, and a switch the server
    // had carried out when the line appeared: in its own log between the
    // choice and the line, and read by another client at that moment.
    const QString expectedLine = QStringLiteral("Switched server %1 to camera %2")
                                     .arg(port1.serverName, port1.combo->itemText(kChosenCamera));
    const QString chosenId = port1.cameraIds->entry(kChosenCamera);
    const QStringList simLog = sim->logLines().mid(simLogBefore);
    const QString carriedOut =
        QStringLiteral("vidmux-sim: %1 CurCamID = \"%2\"").arg(port1Device, chosenId);
    for (qsizetype i = linesBefore; i < logged.size(); ++i) {
        EXPECT_EQ(logged.at(i).line, expectedLine);
        const QStringList simLogThen = simLog.mid(0, logged.at(i).simLogLinesThen - simLogBefore);
        EXPECT_FALSE(simLogThen.filter(carriedOut).isEmpty())
            << "the panel logged \"" << logged.at(i).line.toStdString()
            << "\" before the server carried " << chosenId.toStdString() << "; its log:\n"
            << simLog.join('\n').toStdString();
        if (!k.otherClient) {
            EXPECT_EQ(logged.at(i).carriedThen, chosenId)
                << "what the server carried when the panel logged \""
                << logged.at(i).line.toStdString() << '"';
        }
    }
    EXPECT_LE(logged.size() - linesBefore, 1);

    // Settled: every row shows what the server carries, and the window works.
    EXPECT_EQ(mismatch, QString()) << "simulator log:\n" << simLog.join('\n').toStdString();
    ASSERT_NE(form(), nullptr);
    EXPECT_TRUE(form()->isEnabled());
    EXPECT_EQ(endedWith, -1);
    if (k.otherClient) {
        EXPECT_EQ(otherClient->pendingAnswer(), "confirmed");
        EXPECT_EQ(carriedByPort1Server(), kOtherCamera);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SwitchTruth, ::testing::ValuesIn(switchCases()),
                         [](const auto& info) { return info.param.name; });

// --- A short stop of the server, then Refresh ---

struct StopThenRefresh {
    const char* name;
    int stopMs;    // how long the server is stopped once a poll waits at it
    int refreshMs; // when Refresh is clicked after the server runs again
};

void PrintTo(const StopThenRefresh& k, std::ostream* os) {
    *os << k.name;
}

class RefreshAfterStop : public PanelAgainstSimulator,
                         public ::testing::WithParamInterface<StopThenRefresh> {};

TEST_P(RefreshAfterStop, ReloadsTheWindow) {
    const StopThenRefresh k = GetParam();
    startSimulator();
    startLoadedPanel();

    // The stop counts from the moment a poll of the idle panel (its change
    // monitor asks once a second) is blocked at the stopped server. Its
    // length and the moment of the click are what the case is about, so
    // they are waited out as they are.
    ASSERT_TRUE(sim->pause()); // resumed below, or at the latest by TearDown's stop()
    QElapsedTimer blocked;
    blocked.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->requestPending(); }, 20000));
    const qint64 pendingAfterMs = blocked.elapsed();
    QTest::qWait(k.stopMs);
    ASSERT_TRUE(sim->resume());
    QTest::qWait(k.refreshMs);

    const QPointer<Form1> before = form();
    QElapsedTimer clock;
    clock.start();
    {
        HangGuard guard("the reload", 120s);
        QTest::mouseClick(c().RefreshButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return endedWith >= 0 || (form() && form() != before.data() && form()->isVisible());
            },
            60000));
    }
    std::printf("[ figures  ] RefreshAfterStop/%s: a poll blocked %lld ms after the stop, "
                "reload ended after %lld ms\n",
                k.name, static_cast<long long>(pendingAfterMs),
                static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(endedWith, -1) << "boxes: " << answerer.titles.join('|').toStdString() << ": "
                             << answerer.texts.join('|').toStdString();
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.titles.join('|').toStdString() << ": "
                                          << answerer.texts.join('|').toStdString();
    ASSERT_NE(form(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form()));
    EXPECT_EQ(waitUntilTheWindowShowsTheServer(), QString());
}

INSTANTIATE_TEST_SUITE_P(Table, RefreshAfterStop,
                         ::testing::Values(StopThenRefresh{"Stop1200ms_Refresh200ms", 1200, 200},
                                           StopThenRefresh{"Stop1600ms_Refresh300ms", 1600, 300},
                                           StopThenRefresh{"Stop1600ms_Refresh1000ms", 1600, 1000},
                                           StopThenRefresh{"Stop2500ms_Refresh500ms", 2500, 500},
                                           StopThenRefresh{"Stop2500ms_Refresh3000ms", 2500, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The rows, run side by side ---

// Every row above in worker processes of this executable, each taking a
// share through GoogleTest's sharding; passes when every worker passed. The
// workers' output follows, then the longest freeze of all rows.
TEST(Concurrently, EveryRowInWorkerProcesses) {
    // The rows mostly wait (stops, timeouts, one-second read-backs), so six
    // side by side cost little CPU and take about five rows' time.
    constexpr int kWorkers = 6;
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    std::vector<std::unique_ptr<QProcess>> workers;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kWorkers; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GTEST_FILTER", "Table/*");
        env.insert("GTEST_TOTAL_SHARDS", QString::number(kWorkers));
        env.insert("GTEST_SHARD_INDEX", QString::number(i));
        auto worker = std::make_unique<QProcess>();
        worker->setProcessEnvironment(env);
        worker->setProcessChannelMode(QProcess::MergedChannels);
        worker->setStandardOutputFile(logs.filePath(QStringLiteral("worker%1.log").arg(i)));
        worker->start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(worker->waitForStarted(10000));
        workers.push_back(std::move(worker));
    }
    const QDeadlineTimer deadline(400000);
    static const QRegularExpression freezeFigure(
        QStringLiteral(R"(\[ figures  \] (\S+): .*window disabled (\d+) ms)"));
    qint64 longestMs = -1;
    QString longestRow;
    for (int i = 0; i < kWorkers; ++i) {
        QProcess& worker = *workers[std::size_t(i)];
        const bool finished =
            worker.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)));
        if (!finished)
            worker.kill();
        worker.waitForFinished(10000);
        QFile log(logs.filePath(QStringLiteral("worker%1.log").arg(i)));
        const QString output = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll())
                                                             : QStringLiteral("(no log)\n");
        std::printf("----- worker %d -----\n%s", i, qPrintable(output));
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            if (const auto m = freezeFigure.match(line);
                m.hasMatch() && m.captured(2).toLongLong() > longestMs) {
                longestMs = m.captured(2).toLongLong();
                longestRow = m.captured(1);
            }
        }
        EXPECT_TRUE(finished) << "worker " << i << " did not end";
        EXPECT_EQ(worker.exitStatus(), QProcess::NormalExit) << "worker " << i;
        EXPECT_EQ(worker.exitCode(), 0) << "worker " << i << " had a failing row";
    }
    std::printf("[ figures  ] longest freeze of the run: %lld ms (%s); all rows took %lld ms\n",
                static_cast<long long>(longestMs), qPrintable(longestRow),
                static_cast<long long>(clock.elapsed()));
}

} // namespace
