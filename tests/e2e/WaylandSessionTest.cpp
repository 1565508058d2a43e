// The real panel in a Wayland session: a headless Weston of the test's own
// (scripts/with-weston), with Xwayland beside it and without. With Xwayland
// the panel takes X11, so its window is an X window, shown after the load
// and found by a second start; without it the panel runs on Wayland, loads,
// and a second start ends, saying in one line that it cannot bring the
// running panel forward. At a compositor scale of 2 the panel on Wayland
// draws sharp.
#include "PanelWindow.h"
#include "ScaleMeasure.h"
#include "SimulatorProcess.h"
#include "X11Operator.h"
#include "panel/layout/ClassicLook.h"
#include "panel/layout/Form1Controls.h"
#include "panel/layout/SystemColours.h"
#include "platform/X11Windows.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdio>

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
    QProcess* startPanel(const QProcessEnvironment& extra = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNWICK_DEVICE_SERVERS", sim.directoryEntry());
        env.remove("QT_QPA_PLATFORM");
        env.insert(extra);
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(TARNWICK_EXE), {});
        EXPECT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
        panels.push_back(std::move(p));
        return panels.back().get();
    }
    // A second start: it must end at once with status 0, and say nothing
    // when it brought the running panel forward, or in one line why not.
    void expectSecondStartEnds(const QByteArray& saying = {}) {
        QProcess* second = startPanel();
        ASSERT_TRUE(second->waitForFinished(kWaitMs));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        const QByteArray error = second->readAllStandardError();
        if (saying.isEmpty()) {
            EXPECT_EQ(error, QByteArray());
        } else {
            EXPECT_TRUE(error.startsWith("tarnwick: " + saying)) << error.toStdString();
            EXPECT_EQ(error.count('\n'), 1) << error.toStdString();
            EXPECT_TRUE(error.endsWith('\n'));
        }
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

    // The compositor's output, as weston-screenshooter writes it.
    static QImage screenshot(QString* error) {
        QTemporaryDir dir;
        QProcess shooter;
        shooter.setWorkingDirectory(dir.path());
        shooter.start(QStringLiteral("weston-screenshooter"), {});
        if (!shooter.waitForFinished(kWaitMs) || shooter.exitCode() != 0) {
            *error = QStringLiteral("weston-screenshooter: ") +
                     QString::fromLocal8Bit(shooter.readAllStandardError());
            return {};
        }
        const QStringList shots = QDir(dir.path()).entryList({QStringLiteral("*.png")});
        if (shots.isEmpty()) {
            *error = QStringLiteral("weston-screenshooter wrote no picture");
            return {};
        }
        return QImage(dir.filePath(shots.first())).convertToFormat(QImage::Format_RGB32);
    }
    // Where the panel's window lies: the box of its ground colour below the
    // desktop's top bar.
    static QRect groundBox(const QImage& output) {
        const QRgb ground = systemColour(SystemColour::Menu).rgb();
        QRect box;
        for (int y = 100; y < output.height(); ++y)
            for (int x = 0; x < output.width(); ++x)
                if (output.pixel(x, y) == ground)
                    box |= QRect(x, y, 1, 1);
        return box;
    }
    // The window as created, on this process's offscreen platform at 96 dpi.
    static const Look& oneX() {
        static const Look look = [] {
            QWidget form;
            Form1Controls c;
            buildForm1Layout(&form, c);
            return measureLook(form.grab().toImage().convertToFormat(QImage::Format_RGB32), 1.0);
        }();
        return look;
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
    ASSERT_NO_FATAL_FAILURE(expectSecondStartEnds("a panel already runs on display " +
                                                  qgetenv("WAYLAND_DISPLAY") + "; Wayland"));
    EXPECT_EQ(first->state(), QProcess::Running);
}

// At a compositor scale of 2 the panel on Wayland itself draws at the
// device resolution: Weston's own picture of its output (the pixman
// renderer's) shows the window twice the size, the caption drawn at that
// size and the picture with sharp edges, held against the window as created
// at 96 dpi. (Through Xwayland, Weston can only enlarge a 1x window.)
TEST_F(WaylandSession, AtScale2TheWindowOnWaylandIsSharp) {
    QProcessEnvironment native;
    native.insert("QT_QPA_PLATFORM", "wayland");
    // Without Qt's own title bar, the window's surface is its client area.
    native.insert("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    QProcess* panel = startPanel(native);
    const int minimum = configurationReads();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return servedReads() >= minimum || panel->state() != QProcess::Running; }, kWaitMs));
    ASSERT_EQ(panel->state(), QProcess::Running) << panel->readAllStandardError().toStdString();

    // Shown after the load, then painted: the output is taken until the
    // window's ground covers its full size and the picture shows.
    const qreal scale = 2.0;
    const QSize expected(qRound(846 * scale), qRound(659 * scale));
    QImage client;
    QString error;
    const bool shown = QTest::qWaitFor(
        [&] {
            const QImage output = screenshot(&error);
            if (output.isNull())
                return true;
            client = output.copy(groundBox(output));
            return client.size() == expected &&
                   client.pixelColor(atScale(kPictureInside, scale).center()) == Qt::white;
        },
        kWaitMs);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(shown) << "window " << client.width() << "x" << client.height();
    const Look look = measureLook(client, scale);
    std::printf("[ figures  ] Weston at 2: window %dx%d, caption ink %dx%d, picture %.2f grey px "
                "per edge\n",
                look.client.width(), look.client.height(), look.caption.box.width(),
                look.caption.box.height(), look.pictureEdges);
    EXPECT_TRUE(looksScaled(look, oneX(), scale));
}

} // namespace

int main(int argc, char** argv) {
    // Not the panel's class.
    QCoreApplication::setApplicationName(QStringLiteral("WaylandSessionTest"));
    QApplication app(argc, argv);
    applyClassicLook(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
