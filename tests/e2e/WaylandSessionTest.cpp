// The real panel in a Wayland session: a headless Weston of the test's own
// (scripts/with-weston), with Xwayland beside it and without. With Xwayland
// the panel takes X11, so its window is an X window, shown after the load
// and found by a second start; without it the panel runs on Wayland, loads,
// and a second start ends without a window to look for.
#include "PanelWindow.h"
#include "SimulatorProcess.h"
#include "X11Operator.h"
#include "platform/X11Windows.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

constexpr int kWaitMs = 30000;

class WaylandSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "not in a Wayland session (run through scripts/with-weston)";
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    }
    void TearDown() override {
        for (auto& p : panels)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }
    // The panel as a desktop starts it: the session's environment, no
    // platform chosen. The instance lock lives in the session's runtime
    // folder, as the Wayland socket does.
    QProcess* startPanel() {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNWICK_DEVICE_SERVERS", sim.directoryEntry());
        env.remove("QT_QPA_PLATFORM");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(TARNWICK_EXE), {});
        EXPECT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
        panels.push_back(std::move(p));
        return panels.back().get();
    }
    // A second start: it must end at once with status 0 and say nothing.
    void expectSecondStartEnds() {
        QProcess* second = startPanel();
        ASSERT_TRUE(second->waitForFinished(kWaitMs));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_EQ(second->readAllStandardError(), QByteArray());
    }
    // Attribute reads the simulator served (its own counter, which does not
    // count reads of itself), and the reads a configuration load makes at
    // least: one per camera and one per video server.
    int servedReads() const {
        return sim.runClient(QStringLiteral("print(mp.read_attribute('ServedReads').value)"))
            .toInt();
    }
    int configurationReads() const {
        return sim.runClient(QStringLiteral("print(mp.NumCameras + mp.NumServers)")).toInt();
    }

    SimulatorProcess sim;
    std::vector<std::unique_ptr<QProcess>> panels;
};

// A headless Weston has no seat: nothing there can take the keyboard focus
// or move a pointer (an XTEST pointer motion ends Xwayland), so the window
// never becomes active and no operator input can be played. What the second
// start needs, the panel's window found by its class and caption through
// Xwayland, is checked here; its activation request is left to a real desktop.
TEST_F(WaylandSession, WithXwaylandThePanelTakesX11LoadsAndIsFoundByASecondStart) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "no Xwayland in this session";
    X11Operator x;
    ASSERT_TRUE(x.connected());
    QProcess* first = startPanel();
    // An X window titled with the full caption: the panel took X11, and the
    // window is shown only once the load has read the installation.
    const NativeWindow window = x.waitForWindow(kClass, kCaption, 0, kWaitMs);
    ASSERT_NE(window, 0u) << first->readAllStandardError().toStdString();
    const int reads = servedReads();
    EXPECT_GE(reads, configurationReads());
    // The change monitor, attached at the end of the load, keeps reading.
    EXPECT_TRUE(QTest::qWaitFor([&] { return servedReads() > reads; }, kWaitMs));

    EXPECT_EQ(platform::findTopLevelWindow(kClass, kCaption), window);
    ASSERT_NO_FATAL_FAILURE(expectSecondStartEnds());
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(x.waitForWindow(kClass, kCaption, 0, kWaitMs), window);
}

TEST_F(WaylandSession, WithoutXwaylandThePanelRunsOnWaylandAndASecondStartEnds) {
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("DISPLAY")) << "this session has an X server";
    QProcess* first = startPanel();
    // No X server to look through: the load shows in the simulator's read
    // counter. The configuration reads come first; after them the change
    // monitor, attached at the end of a load, reads on once a second.
    const int minimum = configurationReads();
    ASSERT_GT(minimum, 0);
    int afterLoad = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            afterLoad = servedReads();
            return afterLoad >= minimum + 2 || first->state() != QProcess::Running;
        },
        kWaitMs));
    ASSERT_EQ(first->state(), QProcess::Running) << first->readAllStandardError().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return servedReads() > afterLoad; }, kWaitMs))
        << "the panel stopped reading: its load did not finish";
    ASSERT_EQ(first->state(), QProcess::Running);
    ASSERT_NO_FATAL_FAILURE(expectSecondStartEnds());
    EXPECT_EQ(first->state(), QProcess::Running);
}

} // namespace

int main(int argc, char** argv) {
    // Not the panel's class.
    QCoreApplication::setApplicationName(QStringLiteral("WaylandSessionTest"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
