// The real panel (window code, TANGO transport, real pauses) against the
// simulator process when the device server stops answering, dies or is slow
// at a precise point of a load, a refresh or a switch. Every blocked call
// must end, the panel must report what it reports on that path, and nothing
// may hang. The longest blocked transfer is printed, not judged.
#include "BoxAnswerer.h"
#include "FaultRask.h"
#include "ProgramRun.h"
#include "QtPrinters.h"
#include "ReliabilitySupport.h"
#include "SimulatorProcess.h"

#include "window/Program.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

// The longest blocked transfer of the whole run, printed at the end.
std::int64_t g_longestMs = 0;
QString g_longestWhere;

class Faults : public ::testing::Test {
protected:
    explicit Faults(QStringList simArguments = {"--switch-delay-ms", "300"})
        : sim(std::move(simArguments)) {}

    void SetUp() override {
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        qputenv("TARNWICK_DEVICE_SERVERS", sim.directoryEntry().toUtf8());
        ASSERT_TRUE(waitUntilTheServerAnswers());
        instancesLeft = installFaultRask(plan, 6);
    }
    void TearDown() override {
        plan.beforeTransfer = nullptr;
        program.reset();
        sim.resume();
        sim.stop();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::printf("[ figures  ] %s.%s: longest transfer %lld ms (%s), %d transfers, %d failed\n",
                    test->test_suite_name(), test->name(),
                    static_cast<long long>(plan.longestTransferMs),
                    qPrintable(plan.longestTransfer), plan.transfers, plan.failedTransfers);
        if (plan.longestTransferMs > g_longestMs) {
            g_longestMs = plan.longestTransferMs;
            g_longestWhere =
                QString::fromUtf8(test->name()) + QStringLiteral(": ") + plan.longestTransfer;
        }
    }

    // Loads the panel; gives the exit status when the load ended it.
    std::optional<int> startPanel() {
        HangGuard guard("the load", 120s);
        program = std::make_unique<Program>(StartupContext{});
        return startProgram(*program);
    }
    void startLoadedPanel() {
        ASSERT_FALSE(startPanel().has_value()) << answerer.texts.join('|').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form()));
    }
    QString clientBase() const { return sim.deviceUrl({}).remove(QStringLiteral("#dbase=no")); }
    Form1* form() const { return program->form(); }
    Form1Controls& c() const { return form()->controls(); }
    QString log() const { return c().ErrorMessages->toPlainText(); }

    // Stops (SIGSTOP) or kills the simulator just before the n-th transfer
    // of `property` on `device` (any device when empty).
    void faultAt(const QString& device, const QString& property, int occurrence, bool kill) {
        auto seen = std::make_shared<int>(0);
        plan.beforeTransfer = [=, this](const Transfer& t) {
            if (t.property != property || (!device.isEmpty() && t.device != device))
                return;
            if (++*seen != occurrence)
                return;
            faultAtTransfer = plan.transfers;
            faultClock.start();
            if (kill) {
                sim.kill();
            } else {
                EXPECT_TRUE(sim.pause());
            }
        };
    }
    // The routing the simulator reports matches the window's, for every
    // server the window shows that shows a camera.
    bool windowFollowsTheServer(OutsideClient& client, int deadlineMs) {
        return QTest::qWaitFor(
            [&] {
                const QMap<QString, QString> shown = windowRouting(c());
                for (const auto& [server, camera] : client.routing())
                    if (!camera.isEmpty() && shown.contains(server) &&
                        shown.value(server) != camera)
                        return false;
                return !shown.isEmpty();
            },
            deadlineMs);
    }

    SimulatorProcess sim;
    FaultPlan plan;
    std::function<int()> instancesLeft;
    int faultAtTransfer = -1;
    QElapsedTimer faultClock; // started when the fault was made
    BoxAnswerer answerer;
    std::unique_ptr<Program> program;
};

// --- The server stops answering during the load ---

struct LoadStop {
    const char* name;
    const char* device;
    const char* property;
    int occurrence;
    int exitStatus;
    const char* boxTitle;
    const char* boxStart;
};

class StoppedDuringTheLoad : public Faults, public ::testing::WithParamInterface<LoadStop> {};

TEST_P(StoppedDuringTheLoad, EndsInItsBoxAndTheProgramEnds) {
    const LoadStop k = GetParam();
    faultAt(k.device, k.property, k.occurrence, false);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(startPanel(), std::optional<int>(k.exitStatus));
    std::printf("[ figures  ] load stopped at %s.%s: ended after %lld ms\n", k.device, k.property,
                static_cast<long long>(clock.elapsed()));
    EXPECT_GT(faultAtTransfer, -1);
    EXPECT_EQ(program->form(), nullptr);
    ASSERT_EQ(answerer.titles, QStringList{QString::fromUtf8(k.boxTitle)});
    EXPECT_TRUE(answerer.texts[0].startsWith(QString::fromUtf8(k.boxStart)))
        << answerer.texts[0].toStdString();
    EXPECT_TRUE(answerer.texts[0].contains("API_DeviceTimedOut"))
        << answerer.texts[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoppedDuringTheLoad,
    ::testing::Values(
        LoadStop{"FirstContact", "MPServer", "NumCameras", 1, kExitContactFailed, "Error",
                 "Tarnwick: Unable to contact Video and Multiplexer server at /ZELB/VIDMUX"},
        LoadStop{"CameraPass", "Camera005", "MPInputPort", 1, kExitConfigurationFailed, "Tarnwick",
                 "Could not access Multiplexer "},
        LoadStop{"LastPass", "Server009", "CurCamID", 2, kExitConfigurationFailed, "Tarnwick",
                 "Could not access Multiplexer "}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The server stops answering during a refresh the monitor started ---

TEST_F(Faults, StoppedDuringAMonitorRefreshIsSilentAndTheChangeIsFollowedLater) {
    startLoadedPanel();
    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    faultAt("Server001", "ServerID", 1, false);
    // The switch made elsewhere starts the refresh; the server stops at its first read.
    ASSERT_EQ(client.switchCamera("C11", "S04"), "confirmed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return faultAtTransfer >= 0; }, 20000));
    // The refresh reads two properties of each server, the stopped one included.
    const int refreshReads = 2 * program->state().ServerCount;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return plan.transfers >= faultAtTransfer + refreshReads; }, 60000));
    std::printf("[ figures  ] refresh against the stopped server ended after %lld ms\n",
                static_cast<long long>(faultClock.elapsed()));
    EXPECT_TRUE(answerer.texts.isEmpty());
    EXPECT_NE(c().ComboCameraPort[3]->currentText(), "(11) Fuel Depot");
    EXPECT_NE(program->state().HandledChangeCounter, program->state().ChangeCounter)
        << "a refresh that read nothing must leave the change to be handled";

    sim.resume();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return c().ComboCameraPort[3]->currentText() == "(11) Fuel Depot"; }, 30000));
    EXPECT_EQ(program->state().HandledChangeCounter, program->state().ChangeCounter);
    EXPECT_TRUE(answerer.texts.isEmpty());
    EXPECT_FALSE(log().contains("Switched server"));
}

// --- The server stops answering during a switch ---

struct SwitchStop {
    const char* name;
    const char* property; // stopped just before the panel's first transfer of it
};

class StoppedDuringASwitch : public Faults, public ::testing::WithParamInterface<SwitchStop> {};

TEST_P(StoppedDuringASwitch, FailsShowsTheRowAsBeforeAndWorksAgainOnceResumed) {
    startLoadedPanel();
    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    QComboBox* port1 = c().ComboCameraPort[0];
    const QString before = port1->currentText();
    faultAt("MPServer", GetParam().property, 1, false);
    {
        HangGuard guard("the switch", 120s);
        chooseEntry(port1, 4);
    }
    EXPECT_GT(faultAtTransfer, -1);
    EXPECT_EQ(answerer.texts, QStringList{"Switching failed!"});
    ASSERT_EQ(answerer.details.size(), 1);
    EXPECT_TRUE(answerer.details[0].startsWith("Row: output port 1\n"))
        << answerer.details[0].toStdString();
    EXPECT_TRUE(answerer.details[0].contains("Camera asked for: (05) "))
        << answerer.details[0].toStdString();
    EXPECT_TRUE(answerer.details[0].contains(
        "Reason: The device server did not answer: API_DeviceTimedOut"))
        << answerer.details[0].toStdString();
    // What the server carries could not be read: no entry, not the camera
    // it carried before.
    EXPECT_EQ(port1->currentIndex(), -1) << before.toStdString();
    EXPECT_TRUE(form()->isEnabled());
    EXPECT_FALSE(log().contains("Switched server"));

    // Once the server answers again the window shows what it really routes
    // (a Select that got through is carried out late), with no action.
    sim.resume();
    EXPECT_TRUE(windowFollowsTheServer(client, 30000));
    answerer.texts.clear();
    plan.beforeTransfer = nullptr;
    ASSERT_TRUE(waitUntilTheServerAnswers());
    chooseEntry(port1, 1);
    EXPECT_TRUE(answerer.texts.isEmpty());
    EXPECT_TRUE(log().contains("to camera (02) Gate South"));
}

INSTANTIATE_TEST_SUITE_P(Faults, StoppedDuringASwitch,
                         ::testing::Values(SwitchStop{"BeforeTheServerIsWritten", "NewServerID"},
                                           SwitchStop{"WhilePolling", "SelectReadback"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Faults, ASwitchNeverConfirmedSaysSoAndTheRowShowsWhatTheServerCarries) {
    startLoadedPanel();
    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.command("SimNeverConfirm", 1));
    QComboBox* port1 = c().ComboCameraPort[0];
    const QString before = port1->currentText();
    QString shownAtBox;
    answerer.answer = [&](QMessageBox&) {
        shownAtBox = port1->currentText();
        return QMessageBox::Ok;
    };
    {
        HangGuard guard("the switch", 120s);
        chooseEntry(port1, 4);
    }
    EXPECT_EQ(answerer.texts, QStringList{"Switching failed!"});
    EXPECT_EQ(answerer.titles, QStringList{"Tarnwick"});
    ASSERT_EQ(answerer.details.size(), 1);
    EXPECT_TRUE(answerer.details[0].endsWith("Reason: The multiplexer did not confirm the switch "
                                             "within the read-back's six seconds."))
        << answerer.details[0].toStdString();
    EXPECT_EQ(shownAtBox, before);
    EXPECT_TRUE(windowFollowsTheServer(client, 30000));
}

// --- The server stops answering during a Refresh: Retry ---

struct RefreshStop {
    const char* name;
    const char* device;
    const char* property;
    const char* boxTitle;
};

class StoppedDuringARefresh : public Faults, public ::testing::WithParamInterface<RefreshStop> {};

TEST_P(StoppedDuringARefresh, OffersRetryWhichReloadsOnceTheServerAnswers) {
    const RefreshStop k = GetParam();
    startLoadedPanel();
    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    // The window the Refresh replaces; its memory may be the new one's.
    const QPointer<Form1> before = form();
    faultAt(k.device, k.property, 1, false);
    // The operator waits until the server answers again, then presses Retry.
    bool hadRetry = false;
    answerer.answer = [&](QMessageBox& box) {
        hadRetry = box.button(QMessageBox::Retry) != nullptr;
        if (!hadRetry)
            return QMessageBox::Ok;
        plan.beforeTransfer = nullptr;
        EXPECT_TRUE(sim.resume());
        EXPECT_TRUE(waitUntilTheServerAnswers());
        return QMessageBox::Retry;
    };
    QTest::mouseClick(c().RefreshButton, Qt::LeftButton);
    {
        HangGuard guard("the Refresh", 180s);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return program->exitStatus().has_value() ||
                       (!answerer.titles.isEmpty() && before.isNull() && form() &&
                        form()->isVisible() && !form()->isBusy());
            },
            150000));
    }
    EXPECT_GT(faultAtTransfer, -1);
    EXPECT_TRUE(hadRetry);
    EXPECT_EQ(answerer.titles, QStringList{QString::fromUtf8(k.boxTitle)});
    EXPECT_FALSE(program->exitStatus().has_value());
    ASSERT_NE(form(), nullptr);
    EXPECT_TRUE(windowFollowsTheServer(client, 30000));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoppedDuringARefresh,
    ::testing::Values(RefreshStop{"FirstContact", "MPServer", "NumCameras", "Error"},
                      RefreshStop{"CameraPass", "Camera005", "MPInputPort", "Tarnwick"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The server is killed during a switch and started again ---

TEST_F(Faults, KilledDuringASwitchFailsCleanlyAndIsUsedAgainAfterItsRestart) {
    startLoadedPanel();
    QComboBox* port1 = c().ComboCameraPort[0];
    chooseEntry(port1, 6);
    ASSERT_TRUE(log().contains("to camera (07) Car Park"));
    // The monitor has handled the panel's own change before the next switch.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return program->state().ChangeCounter == 1 &&
                   program->state().HandledChangeCounter == 1;
        },
        10000));

    faultAt("MPServer", "SelectReadback", 1, true);
    {
        HangGuard guard("the switch", 120s);
        chooseEntry(port1, 4);
    }
    EXPECT_EQ(answerer.texts, QStringList{"Switching failed!"});
    // The server is gone: what it carries is not known, and the row says so.
    EXPECT_EQ(port1->currentIndex(), -1);
    EXPECT_TRUE(form()->isEnabled());
    EXPECT_FALSE(log().contains("(05)"));

    // Same port, a fresh server: its routing and change counter start over.
    // A switch made elsewhere at once brings the counter back to the value the
    // panel handled last; the panel must still follow it. (The other client
    // is started only now: a connection it held through the kill would keep
    // the port from being bound again.)
    plan.beforeTransfer = nullptr;
    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    ASSERT_EQ(client.switchCamera("C09", "S01"), "confirmed");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return port1->currentText() == "(09) Fence Line Rail Siding"; }, 20000));
    EXPECT_TRUE(windowFollowsTheServer(client, 20000));

    answerer.texts.clear();
    chooseEntry(port1, 1);
    EXPECT_TRUE(answerer.texts.isEmpty());
    EXPECT_TRUE(log().contains("to camera (02) Gate South"));
    EXPECT_EQ(client.routing().value(0), qMakePair(QString("S01"), QString("C02")));
}

// --- A slow server ---

class SlowServer : public Faults {
protected:
    SlowServer() : Faults({"--read-delay-ms", "40"}) {}
};

TEST_F(SlowServer, LoadsTheSameWindowAsAFastOne) {
    startLoadedPanel();
    const QStringList slow = windowDigest(c());
    EXPECT_TRUE(answerer.texts.isEmpty());
    EXPECT_EQ(plan.failedTransfers, 0);

    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.command("SimReadDelay", 0));
    program.reset();
    startLoadedPanel();
    EXPECT_EQ(windowDigest(c()), slow);
    EXPECT_EQ(slow.size(), 12 + 1 + 7 + 11);
}

} // namespace

// Prints the run's longest blocked transfer after all tests.
class Figures : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("[ figures  ] longest transfer of the run: %lld ms (%s)\n",
                    static_cast<long long>(g_longestMs), qPrintable(g_longestWhere));
    }
};
[[maybe_unused]] const auto* const g_figures = ::testing::AddGlobalTestEnvironment(new Figures);
