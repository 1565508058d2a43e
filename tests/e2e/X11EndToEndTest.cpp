// The real executable on a real X server with a window manager: the second
// copy, the exact window titles, the fatal box answered through the X server,
// and Refresh in place.
#include "QtPrinters.h"
#include "SimulatorProcess.h"
#include "WaitUntil.h"

#include "platform/X11Windows.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

const QString kCaption = QStringLiteral("Tarnwick (v1.0 - September 7, 2006)");

QString run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

platform::NativeWindow activeWindow() {
    const QString out = run("xprop", {"-root", "_NET_ACTIVE_WINDOW"});
    const auto m = QRegularExpression("window id # (0x[0-9a-f]+)").match(out);
    return m.hasMatch() ? m.captured(1).toUInt(nullptr, 16) : 0;
}

// Outer top-left of a managed window, as the window manager placed it.
QPoint framePosition(platform::NativeWindow w) {
    const QString out = run("xdotool", {"getwindowgeometry", QString::number(w)});
    const auto m = QRegularExpression("Position: (-?\\d+),(-?\\d+)").match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

QSize clientSize(platform::NativeWindow w) {
    const QString out = run("xdotool", {"getwindowgeometry", QString::number(w)});
    const auto m = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(out);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

class X11EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("DISPLAY").isEmpty())
            GTEST_SKIP() << "no X server";
        ASSERT_TRUE(runtime.isValid());
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    }
    void TearDown() override {
        for (auto& p : panels)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }
    QProcess* startPanel(const QStringList& arguments = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNWICK_DEVICE_SERVERS", sim.directoryEntry());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.remove("QT_QPA_PLATFORM");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(TARNWICK_EXE), arguments);
        p->waitForStarted(5000);
        panels.push_back(std::move(p));
        return panels.back().get();
    }
    platform::NativeWindow waitForWindow(const QString& title, platform::NativeWindow other = 0) {
        platform::NativeWindow found = 0;
        waitUntil(
            [&] {
                found = platform::findTopLevelWindow("Tarnwick", title);
                return found != 0 && found != other;
            },
            20000);
        return found != other ? found : 0;
    }

    QTemporaryDir runtime;
    SimulatorProcess sim;
    std::vector<std::unique_ptr<QProcess>> panels;
};

TEST_F(X11EndToEnd, SecondCopyBringsTheFirstToTheFrontAndEnds) {
    QProcess* first = startPanel();
    const platform::NativeWindow window = waitForWindow(kCaption);
    ASSERT_NE(window, 0u) << first->readAllStandardError().toStdString();

    // A window of another program, same caption, other class: it is active
    // now, and the second copy must not take it for the panel.
    QWidget decoy;
    decoy.setWindowTitle(kCaption);
    decoy.resize(200, 100);
    decoy.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&decoy));
    const platform::NativeWindow decoyWindow = decoy.winId();
    platform::setForegroundWindow(decoyWindow);
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == decoyWindow; }, 5000));

    QProcess* second = startPanel();
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
    EXPECT_TRUE(second->readAllStandardError().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == window; }, 5000));
    EXPECT_EQ(first->state(), QProcess::Running);

    // The lock goes with its holder, even killed.
    ::kill(pid_t(first->processId()), SIGKILL);
    first->waitForFinished(5000);
    decoy.hide();
    // The killed copy's window goes; a new copy's may get the same identifier.
    ASSERT_TRUE(
        waitUntil([&] { return platform::findTopLevelWindow("Tarnwick", kCaption) == 0; }, 10000));
    QProcess* third = startPanel();
    EXPECT_NE(waitForWindow(kCaption), 0u)
        << "state " << third->state() << " exit " << third->exitCode() << " "
        << third->readAllStandardError().toStdString();
}

TEST_F(X11EndToEnd, FatalBoxIsTitledErrorAndEndsThePanelWhenAnswered) {
    QProcess* panel = startPanel({"NOWHERE"});
    const platform::NativeWindow box = waitForWindow("Error");
    ASSERT_NE(box, 0u);
    EXPECT_EQ(platform::findTopLevelWindow("Tarnwick", kCaption), 0u); // never shown
    run("xdotool", {"windowactivate", "--sync", QString::number(box)});
    run("xdotool", {"key", "--window", QString::number(box), "Return"});
    ASSERT_TRUE(panel->waitForFinished(15000));
    EXPECT_EQ(panel->exitCode(), 1);
}

TEST_F(X11EndToEnd, UnconfirmedSwitchShowsItsBoxTitledTarnwick) {
    SimulatorProcess refusing({"--never-confirm"});
    ASSERT_TRUE(refusing.start()) << refusing.error().toStdString();
    sim.stop();
    QProcess* panel = [&] {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNWICK_DEVICE_SERVERS", refusing.directoryEntry());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.remove("QT_QPA_PLATFORM");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(TARNWICK_EXE));
        panels.push_back(std::move(p));
        return panels.back().get();
    }();
    const platform::NativeWindow window = waitForWindow(kCaption);
    ASSERT_NE(window, 0u);
    run("xdotool", {"windowactivate", "--sync", QString::number(window)});
    // Output port 1's combo box: open its list, take the next entry.
    run("xdotool", {"mousemove", "--window", QString::number(window), "740", "74", "click", "1"});
    QTest::qWait(300);
    run("xdotool", {"key", "Down", "Return"});
    const platform::NativeWindow box = waitForWindow("Tarnwick");
    ASSERT_NE(box, 0u);
    run("xdotool", {"windowactivate", "--sync", QString::number(box)});
    run("xdotool", {"key", "--window", QString::number(box), "Return"});
    EXPECT_TRUE(waitUntil([&] { return platform::findTopLevelWindow("Tarnwick", "Tarnwick") == 0; },
                          10000));
    EXPECT_EQ(panel->state(), QProcess::Running);
    EXPECT_NE(platform::findTopLevelWindow("Tarnwick", kCaption), 0u);
}

TEST_F(X11EndToEnd, RefreshReopensTheWindowInPlaceAndInItsInitialSize) {
    QProcess* panel = startPanel();
    platform::NativeWindow window = waitForWindow(kCaption);
    ASSERT_NE(window, 0u);
    run("xdotool", {"windowmove", "--sync", QString::number(window), "137", "91"});
    run("xdotool", {"windowsize", "--sync", QString::number(window), "900", "700"});
    for (int round = 0; round < 3; ++round) {
        const QPoint before = framePosition(window);
        run("xdotool", {"windowactivate", "--sync", QString::number(window)});
        // The Refresh button's middle, in client coordinates.
        run("xdotool",
            {"mousemove", "--window", QString::number(window), "808", "548", "click", "1"});
        const platform::NativeWindow next = waitForWindow(kCaption, window);
        ASSERT_NE(next, 0u) << "round " << round;
        EXPECT_TRUE(waitUntil([&] { return framePosition(next) == before; }, 5000))
            << "round " << round;
        EXPECT_EQ(clientSize(next), QSize(846, 659));
        window = next;
    }
    EXPECT_EQ(panel->state(), QProcess::Running);
}

} // namespace

int main(int argc, char** argv) {
    if (qgetenv("DISPLAY").isEmpty())
        return 77;
    // The decoy window's class: not the panel's.
    QCoreApplication::setApplicationName(QStringLiteral("Decoy"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
