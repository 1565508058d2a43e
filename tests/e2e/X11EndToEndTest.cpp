// The real executable on a real X server with a window manager: the second
// copy, the exact window titles, the fatal box answered through the X server,
// and Refresh in place.
#include "PanelWindow.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "SimulatorProcess.h"
#include "X11Operator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Client coordinates of port 1's camera box in the window as created.
const QPoint kPort1Combo(740, 74);

// Each test runs on an X server of its own (see tests/CMakeLists.txt).
class X11EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.connected()) << "no X server";
        ASSERT_TRUE(runtime.isValid());
    }
    void TearDown() override {
        for (auto& p : panels)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        EXPECT_EQ(x.keysDown(), QList<int>()) << "keys left held down";
    }
    QProcess* startPanel(const SimulatorProcess& server, const QStringList& arguments = {},
                         const QProcessEnvironment& display = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNWICK_DEVICE_SERVERS", server.directoryEntry());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.remove("QT_QPA_PLATFORM");
        env.insert(display);
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(TARNWICK_EXE), arguments);
        EXPECT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
        panels.push_back(std::move(p));
        return panels.back().get();
    }
    NativeWindow waitForWindow(const QString& title, NativeWindow other = 0) {
        return x.waitForWindow(kClass, title, other);
    }
    // Waits for the panel's window, then chooses the entry after the shown
    // one in output port 1's combo box: opens its list, takes the next entry.
    void chooseNextCameraOfPort1(const QProcess& panel, NativeWindow& window) {
        window = waitForWindow(kCaption);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(x.activate(window));
        ASSERT_TRUE(x.clickAt(window, kPort1Combo));
        ASSERT_TRUE(x.waitForPopup(panel.processId())) << "the list did not open";
        ASSERT_TRUE(x.pressKeys({"Down", "Return"}));
    }
    // Answers a message box as the operator does: brings it to the front and
    // presses Return, which its focused OK button takes.
    void answerBox(NativeWindow box) {
        ASSERT_TRUE(x.activate(box));
        ASSERT_TRUE(x.pressKeys({"Return"}));
    }

    X11Operator x;
    QTemporaryDir runtime;
    std::vector<std::unique_ptr<QProcess>> panels;
};

TEST_F(X11EndToEnd, SecondCopyBringsTheFirstToTheFrontAndEnds) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    QProcess* first = startPanel(sim);
    const NativeWindow window = waitForWindow(kCaption);
    ASSERT_NE(window, 0u) << first->readAllStandardError().toStdString();

    // A window of another program, same caption, other class: it is active
    // now, and the second copy must not take it for the panel.
    QWidget decoy;
    decoy.setWindowTitle(kCaption);
    decoy.resize(200, 100);
    decoy.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&decoy));
    ASSERT_TRUE(x.activate(NativeWindow(decoy.winId())));

    QProcess* second = startPanel(sim);
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
    EXPECT_TRUE(second->readAllStandardError().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return x.activeWindow() == window; }, 20000));
    EXPECT_EQ(first->state(), QProcess::Running);

    // The lock goes with its holder, even killed.
    ::kill(pid_t(first->processId()), SIGKILL);
    first->waitForFinished(5000);
    decoy.hide();
    // The killed copy's window goes; a new copy's may get the same identifier.
    ASSERT_TRUE(x.waitUntilGone(kClass, kCaption));
    QProcess* third = startPanel(sim);
    EXPECT_NE(waitForWindow(kCaption), 0u)
        << "state " << third->state() << " exit " << third->exitCode() << " "
        << third->readAllStandardError().toStdString();
}

// A second X server with a window manager of its own (scripts/with-x11),
// up for as long as this object lives.
class SecondDisplay {
public:
    bool start() {
        m_server.start(QStringLiteral(WITH_X11),
                       {"bash", "-c", R"(printf '%s %s\n' "$DISPLAY" "$XAUTHORITY"; exec cat)"});
        if (!m_server.waitForStarted(10000) ||
            !QTest::qWaitFor([&] { return m_server.canReadLine(); }, 30000))
            return false;
        const QStringList words =
            QString::fromLocal8Bit(m_server.readLine()).trimmed().split(QLatin1Char(' '));
        if (words.size() != 2)
            return false;
        m_environment.insert("DISPLAY", words[0]);
        m_environment.insert("XAUTHORITY", words[1]);
        return true;
    }
    ~SecondDisplay() {
        // The end of its input ends the command, and with-x11 stops the servers.
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(15000))
            m_server.kill();
    }
    const QProcessEnvironment& environment() const { return m_environment; }

private:
    QProcess m_server;
    QProcessEnvironment m_environment;
};

// One user, one runtime folder, two displays (the console and a remote X
// session): each display opens a panel of its own, and a second start on the
// first still brings that display's panel forward and ends with 0.
TEST_F(X11EndToEnd, EachDisplayOfOneUserHasItsOwnPanel) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    SecondDisplay b;
    ASSERT_TRUE(b.start()) << "no second X server";

    QProcess* onA = startPanel(sim);
    const NativeWindow windowA = waitForWindow(kCaption);
    ASSERT_NE(windowA, 0u) << onA->readAllStandardError().toStdString();
    QProcess* onB = startPanel(sim, {}, b.environment());
    std::unique_ptr<X11Operator> xb;
    {
        ScopedEnv display("DISPLAY", b.environment().value("DISPLAY").toLocal8Bit().constData());
        ScopedEnv cookie("XAUTHORITY",
                         b.environment().value("XAUTHORITY").toLocal8Bit().constData());
        xb = std::make_unique<X11Operator>();
    }
    ASSERT_TRUE(xb->connected());
    // The panels shown on the second display, by its own window manager.
    const auto panelsOnB = [&] {
        int shown = 0;
        for (const auto& w : xb->managed())
            shown += w.windowClass == kClass && w.title == kCaption;
        return shown;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelsOnB() > 0; }, 20000))
        << "state " << onB->state() << " exit " << onB->exitCode() << " "
        << onB->readAllStandardError().toStdString();
    EXPECT_EQ(onB->state(), QProcess::Running);

    // Something else active on the first display, then a second start there.
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    ASSERT_TRUE(x.activate(NativeWindow(other.winId())));
    QProcess* second = startPanel(sim);
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(second->readAllStandardError(), QByteArray());
    EXPECT_TRUE(QTest::qWaitFor([&] { return x.activeWindow() == windowA; }, 20000));
    EXPECT_EQ(onA->state(), QProcess::Running);
    EXPECT_EQ(onB->state(), QProcess::Running);
    EXPECT_EQ(panelsOnB(), 1);
}

TEST_F(X11EndToEnd, FatalBoxIsTitledErrorAndEndsThePanelWhenAnswered) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    QProcess* panel = startPanel(sim, {"NOWHERE"});
    const NativeWindow box = waitForWindow("Error");
    ASSERT_NE(box, 0u);
    EXPECT_EQ(platform::findTopLevelWindow(kClass, kCaption), 0u); // never shown
    // The panel ends on the key press, before the release: the release must
    // still reach the server.
    answerBox(box);
    ASSERT_TRUE(panel->waitForFinished(15000));
    EXPECT_EQ(panel->exitCode(), 1);
}

TEST_F(X11EndToEnd, UnconfirmedSwitchShowsItsBoxTitledTarnwick) {
    SimulatorProcess refusing({"--never-confirm"});
    ASSERT_TRUE(refusing.start()) << refusing.error().toStdString();
    QProcess* panel = startPanel(refusing);
    NativeWindow window = 0;
    ASSERT_NO_FATAL_FAILURE(chooseNextCameraOfPort1(*panel, window));
    const NativeWindow box = waitForWindow("Tarnwick");
    ASSERT_NE(box, 0u);
    answerBox(box);
    EXPECT_TRUE(x.waitUntilGone(kClass, "Tarnwick"));
    EXPECT_EQ(panel->state(), QProcess::Running);
    EXPECT_NE(platform::findTopLevelWindow(kClass, kCaption), 0u);
}

// A close request during a switch (the window manager's close, Alt+F4) is
// held as the Close button is: the panel stays whole through the switch and
// its "Switching failed!" box, and ends, with status 0, once the box is
// answered and the switch has ended.
TEST_F(X11EndToEnd, CloseRequestsDuringASwitchAreCarriedOutOnceItHasEnded) {
    SimulatorProcess refusing({"--never-confirm"});
    ASSERT_TRUE(refusing.start()) << refusing.error().toStdString();
    QProcess* panel = startPanel(refusing);
    NativeWindow window = 0;
    ASSERT_NO_FATAL_FAILURE(chooseNextCameraOfPort1(*panel, window));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !refusing.logLines().filter(QStringLiteral(": accepted")).isEmpty(); }, 20000))
        << "no switch request reached the simulator";

    // Early, midway and late in the read-back's six seconds. The moments are
    // the operator's, not a condition of the test: whenever they land, the
    // panel must not close before the switch has ended. The read-back lasts
    // at least five pauses of a second, so the first always lands in it.
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    int requests = 0;
    for (const int atMs : {500, 3000, 5500}) {
        while (sinceRequest.elapsed() < atMs)
            QTest::qWait(int(atMs - sinceRequest.elapsed()));
        if (platform::findTopLevelWindow(kClass, "Tarnwick") != 0)
            break; // the box is up already
        ASSERT_TRUE(x.requestClose(window));
        ASSERT_TRUE(x.pressKeys({"alt+F4"}));
        ++requests;
    }
    ASSERT_GT(requests, 0);

    const NativeWindow box = waitForWindow("Tarnwick");
    ASSERT_NE(box, 0u) << "no \"Switching failed!\" box";
    EXPECT_EQ(panel->state(), QProcess::Running);
    EXPECT_EQ(platform::findTopLevelWindow(kClass, kCaption), window);

    // Alt+F4 on the box answers it, as OK does; the switch ends there, and
    // the close held since then is carried out.
    ASSERT_TRUE(x.activate(box));
    ASSERT_TRUE(x.pressKeys({"alt+F4"}));
    ASSERT_TRUE(panel->waitForFinished(20000));
    EXPECT_EQ(panel->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel->exitCode(), 0) << panel->readAllStandardError().toStdString();
}

// Closing a box that ends the panel keeps the box's own ending: the panel
// ends with the box's exit status.
TEST_F(X11EndToEnd, ClosingABoxThatEndsThePanelKeepsItsExitStatus) {
    struct Case {
        const char* what;
        QStringList simulatorArguments;
        QStringList panelArguments;
        const char* boxTitle;
        int exitCode;
    };
    const Case cases[] = {
        {"fatal box of the first contact", {}, {"NOWHERE"}, "Error", 1},
        {"box of a failed configuration read",
         {"--fail-read", "Camera003/Name"},
         {},
         "Tarnwick",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatorProcess sim(c.simulatorArguments);
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        QProcess* panel = startPanel(sim, c.panelArguments);
        const NativeWindow box = waitForWindow(c.boxTitle);
        ASSERT_NE(box, 0u);
        ASSERT_TRUE(x.requestClose(box));
        ASSERT_TRUE(panel->waitForFinished(20000));
        EXPECT_EQ(panel->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(panel->exitCode(), c.exitCode) << panel->readAllStandardError().toStdString();
    }
}

// Input on a focused, closed row of output port 1, each case judged by the
// simulator's own record of the requests it took. Only a deliberate choice
// routes: the wheel and type-ahead on the closed box route nothing; the
// list opened and an entry taken, or the arrows on the closed box, route as
// chosen. A Refresh after each case is the barrier: it takes effect only
// once any switch the input started has ended, so the record is complete
// once the new window shows.
TEST_F(X11EndToEnd, OnlyADeliberateChoiceOnAFocusedRowRoutesACamera) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    QProcess* panel = startPanel(sim);
    NativeWindow window = waitForWindow(kCaption);
    ASSERT_NE(window, 0u);
    const auto wheel = [&](const char* button) {
        const QPoint at = x.clientGeometry(window).topLeft() + kPort1Combo;
        return runTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                   "click", button});
    };
    const auto typeThen = [&](const char* key) {
        if (auto r = x.pressKeys({"parenleft", "0", "7"}); !r)
            return r;
        if (!x.waitForPopup(panel->processId()))
            return ::testing::AssertionFailure() << "typing did not open the list";
        return x.pressKeys({key});
    };
    const auto clickFirstEntry = [&]() -> ::testing::AssertionResult {
        if (auto r = x.clickAt(window, kPort1Combo); !r)
            return r;
        if (!x.waitForPopup(panel->processId()))
            return ::testing::AssertionFailure() << "the click did not open the list";
        const QRect list = x.popups(panel->processId()).value(0);
        return X11Operator::clickRoot(list.topLeft() + QPoint(20, 6));
    };
    struct Case {
        const char* what;
        std::function<::testing::AssertionResult()> act;
        const char* routed; // the camera asked for, or none
    };
    // In this order, from port 1 showing (01): each routing case starts
    // from the camera the one before routed.
    const Case cases[] = {
        {"wheel up", [&] { return wheel("4"); }, nullptr},
        {"wheel down", [&] { return wheel("5"); }, nullptr},
        {"type-ahead, then Escape", [&] { return typeThen("Escape"); }, nullptr},
        {"type-ahead, then Return", [&] { return typeThen("Return"); }, "C07"},
        {"Alt+Down, Down, Return",
         [&] {
             return x.pressKeys({"alt+Down", "Down", "Return"});
         },
         "C08"},
        {"Down on the closed box", [&] { return x.pressKeys({"Down"}); }, "C09"},
        {"a click, then a click on the first entry", clickFirstEntry, "C01"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Port 1's box focused and closed: a click opens it, Escape closes it.
        ASSERT_TRUE(x.activate(window));
        ASSERT_TRUE(x.clickAt(window, kPort1Combo));
        ASSERT_TRUE(x.waitForPopup(panel->processId()));
        ASSERT_TRUE(x.pressKeys({"Escape"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return x.shownPopups(panel->processId()) == 0; }));
        const qsizetype before = sim.logLines().size();

        ASSERT_TRUE(k.act());

        ASSERT_TRUE(QTest::qWaitFor([&] { return x.shownPopups(panel->processId()) == 0; }));
        // A click while a switch runs is dropped, as all input then is: the
        // operator clicks again until the window is replaced.
        NativeWindow next = 0;
        for (int attempt = 0; attempt < 20 && next == 0; ++attempt) {
            ASSERT_TRUE(x.activate(window));
            ASSERT_TRUE(x.clickAt(window, kRefreshButton));
            next = x.waitForWindow(kClass, kCaption, window, 3000);
        }
        ASSERT_NE(next, 0u) << "the Refresh did not replace the window";
        window = next;
        const QStringList requests =
            sim.logLines().mid(before).filter(QStringLiteral("MPServer Select = 1"));
        if (!k.routed) {
            EXPECT_EQ(requests, QStringList());
        } else {
            ASSERT_EQ(requests.size(), 1) << requests.join('\n').toStdString();
            EXPECT_TRUE(requests[0].contains(
                QStringLiteral("NewCamID \"%1\", NewServerID \"S01\": accepted").arg(k.routed)))
                << requests[0].toStdString();
        }
    }
    EXPECT_EQ(panel->state(), QProcess::Running);
}

TEST_F(X11EndToEnd, RefreshReopensTheWindowInPlaceAndInItsInitialSize) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    QProcess* panel = startPanel(sim);
    NativeWindow window = waitForWindow(kCaption);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(runTool("xdotool", {"windowmove", "--sync", QString::number(window), "137", "91"}));
    ASSERT_TRUE(
        runTool("xdotool", {"windowsize", "--sync", QString::number(window), "900", "700"}));
    for (int round = 0; round < 3; ++round) {
        const QPoint before = x.framePosition(window);
        ASSERT_TRUE(x.activate(window)) << "round " << round;
        ASSERT_TRUE(x.clickAt(window, kRefreshButton)) << "round " << round;
        const NativeWindow next = waitForWindow(kCaption, window);
        ASSERT_NE(next, 0u) << "round " << round;
        EXPECT_TRUE(QTest::qWaitFor([&] { return x.framePosition(next) == before; }, 20000))
            << "round " << round;
        EXPECT_EQ(x.clientGeometry(next).size(), kClientSize);
        window = next;
    }
    EXPECT_EQ(panel->state(), QProcess::Running);
}

} // namespace

int main(int argc, char** argv) {
    // The decoy window's class: not the panel's.
    QCoreApplication::setApplicationName(QStringLiteral("Decoy"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
