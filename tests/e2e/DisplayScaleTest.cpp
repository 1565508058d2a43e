// The real panel at every display scale, measured on pictures of its window
// taken from the X server: at 1, 1.25, 1.5, 1.75 and 2, from QT_SCALE_FACTOR
// and from Xft.dpi, and with the user's own Qt scaling variables beside
// Xft.dpi, and with the user's own Qt scaling variables beside Xft.dpi, each
// window against the window as created at 96 dpi. At 1x the classic bitmap
// font and the stored raster stay; elsewhere the caption is drawn at the
// scaled size and the picture with sharp edges. A message box scales the
// same way.
#include "PanelWindow.h"
#include "ScaleMeasure.h"
#include "SimulatorProcess.h"
#include "X11Operator.h"
#include "panel/layout/ClassicLook.h"
#include "panel/layout/Form1Controls.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

constexpr int kWaitMs = 30000;

using Environment = std::vector<std::pair<QString, QString>>;

// A row of the table: how the scale is asked for, and the scale expected.
struct Row {
    const char* what;
    Environment environment;
    qreal scale;
};

// The window as created, on this process's offscreen platform at 96 dpi.
const Look& oneX() {
    static const Look look = [] {
        QWidget form;
        Form1Controls c;
        buildForm1Layout(&form, c);
        return measureLook(form.grab().toImage().convertToFormat(QImage::Format_RGB32), 1.0);
    }();
    return look;
}

// A panel started as a desktop would, with the row's environment and a
// runtime folder of its own (one panel per display session otherwise).
class ScaledPanel {
public:
    ScaledPanel(const SimulatorProcess& sim, const Environment& environment,
                const QStringList& arguments = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNWICK_DEVICE_SERVERS", sim.directoryEntry());
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.remove("QT_QPA_PLATFORM");
        for (const auto& [name, value] : environment)
            env.insert(name, value);
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(TARNWICK_EXE), arguments);
    }
    ~ScaledPanel() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Its window titled `title` (the panel, or one of its boxes), 0 past the
    // deadline.
    NativeWindow waitForWindow(const X11Operator& x, const QString& title) {
        NativeWindow found = 0;
        (void)QTest::qWaitFor(
            [&] {
                for (const auto& w : x.managed())
                    if (w.pid == m_process.processId() && w.windowClass == kClass &&
                        w.title == title)
                        found = w.id;
                return found != 0 || m_process.state() == QProcess::NotRunning;
            },
            kWaitMs);
        return found;
    }
    QString errorOutput() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
};

class DisplayScale : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.connected()) << "no X server";
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    }
    // A picture of the window as the X server holds it: brought to the
    // front and to the screen's top-left corner first, since the server
    // keeps no pixels of a covered part, and none beyond the screen.
    QImage grabWhole(NativeWindow window) {
        EXPECT_TRUE(x.activate(window));
        EXPECT_TRUE(runTool("xdotool", {"windowmove", QString::number(window), "0", "0"}));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return x.clientGeometry(window).topLeft().x() < 10; }, kWaitMs));
        QString error;
        QImage shot;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                shot = grabX11Window(window, &error);
                return shot.isNull() || painted(shot);
            },
            kWaitMs))
            << "never painted";
        EXPECT_FALSE(shot.isNull()) << error.toStdString();
        return shot;
    }
    // A window is mapped before Qt paints it: until then the server shows
    // black. Painted, its corner shows the window's grey ground.
    static bool painted(const QImage& shot) {
        const QColor corner = shot.pixelColor(2, 2);
        return corner.lightness() > 128 && corner.saturation() < 32;
    }
    // The panel's window grabbed and held against the window at 1x.
    void expectScaled(NativeWindow window, const Row& row) {
        SCOPED_TRACE(row.what);
        const QImage shot = grabWhole(window);
        ASSERT_FALSE(shot.isNull());
        const Look look = measureLook(shot, row.scale);
        std::printf("[ figures  ] %-40s window %dx%d, caption ink %dx%d, picture %.2f grey px "
                    "per edge\n",
                    row.what, look.client.width(), look.client.height(), look.caption.box.width(),
                    look.caption.box.height(), look.pictureEdges);
        EXPECT_TRUE(looksScaled(look, oneX(), row.scale));
    }
    // Sets the X resources that every later X client reads at its start.
    static ::testing::AssertionResult setXResources(const QString& text) {
        if (text.isEmpty())
            return runTool("xprop", {"-root", "-remove", "RESOURCE_MANAGER"});
        return runTool("xprop",
                       {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", text});
    }

    X11Operator x;
    SimulatorProcess sim;
};

// Scales asked for with QT_SCALE_FACTOR: every panel at once, each with a
// runtime folder of its own. Beside them, at 1 and 2, a panel whose first
// contact fails shows its fatal box.
TEST_F(DisplayScale, QtScaleFactorRows) {
    const Row rows[] = {
        {"no scale asked for", {}, 1.0},
        {"QT_SCALE_FACTOR=1.25", {{"QT_SCALE_FACTOR", "1.25"}}, 1.25},
        {"QT_SCALE_FACTOR=1.5", {{"QT_SCALE_FACTOR", "1.5"}}, 1.5},
        {"QT_SCALE_FACTOR=1.75", {{"QT_SCALE_FACTOR", "1.75"}}, 1.75},
        {"QT_SCALE_FACTOR=2", {{"QT_SCALE_FACTOR", "2"}}, 2.0},
    };
    std::vector<std::unique_ptr<ScaledPanel>> panels;
    for (const Row& row : rows)
        panels.push_back(std::make_unique<ScaledPanel>(sim, row.environment));
    ScaledPanel box1(sim, {}, {"NOWHERE"});
    ScaledPanel box2(sim, {{"QT_SCALE_FACTOR", "2"}}, {"NOWHERE"});

    // Every window first: one that opens later could cover another being
    // grabbed.
    std::vector<NativeWindow> windows;
    for (auto& panel : panels) {
        windows.push_back(panel->waitForWindow(x, kCaption));
        ASSERT_NE(windows.back(), 0u) << panel->errorOutput().toStdString();
    }
    NativeWindow boxWindows[2] = {box1.waitForWindow(x, QStringLiteral("Error")),
                                  box2.waitForWindow(x, QStringLiteral("Error"))};
    ASSERT_NE(boxWindows[0], 0u) << box1.errorOutput().toStdString();
    ASSERT_NE(boxWindows[1], 0u) << box2.errorOutput().toStdString();

    for (std::size_t i = 0; i < panels.size(); ++i)
        expectScaled(windows[i], rows[i]);

    // The box: as much larger as the scale, and its text's ink growing with
    // the area (the 1x strike spread over scaled advances would not).
    QImage shots[2];
    for (int i = 0; i < 2; ++i) {
        shots[i] = grabWhole(boxWindows[i]);
        ASSERT_FALSE(shots[i].isNull());
    }
    const int ink1 = inkIn(shots[0], shots[0].rect()).dark;
    const int ink2 = inkIn(shots[1], shots[1].rect()).dark;
    std::printf("[ figures  ] fatal box: %dx%d with %d ink px at 1, %dx%d with %d at 2\n",
                shots[0].width(), shots[0].height(), ink1, shots[1].width(), shots[1].height(),
                ink2);
    EXPECT_NEAR(shots[1].width(), 2.0 * shots[0].width(), 0.15 * 2.0 * shots[0].width());
    EXPECT_NEAR(shots[1].height(), 2.0 * shots[0].height(), 0.15 * 2.0 * shots[0].height());
    EXPECT_NEAR(ink2, 4.0 * ink1, 0.3 * 4.0 * ink1);
}

// Scales a desktop asks for with Xft.dpi, one panel after the other (each
// reads the resources at its start), and the user's own Qt variables beside
// it: QT_SCREEN_SCALE_FACTORS replaces the desktop's factor, QT_FONT_DPI
// replaces its dpi, and with QT_ENABLE_HIGHDPI_SCALING=0 the dpi sizes the
// fonts alone, and the layout follows them.
TEST_F(DisplayScale, XftDpiRows) {
    const struct {
        Row row;
        const char* dpi;
    } rows[] = {
        {{"Xft.dpi 120", {}, 1.25}, "120"},
        {{"Xft.dpi 144", {}, 1.5}, "144"},
        {{"Xft.dpi 168", {}, 1.75}, "168"},
        {{"Xft.dpi 192", {}, 2.0}, "192"},
        {{"Xft.dpi 144, QT_SCREEN_SCALE_FACTORS=2", {{"QT_SCREEN_SCALE_FACTORS", "2"}}, 2.0},
         "144"},
        {{"Xft.dpi 144, QT_FONT_DPI=96", {{"QT_FONT_DPI", "96"}}, 1.0}, "144"},
        {{"Xft.dpi 144, QT_ENABLE_HIGHDPI_SCALING=0", {{"QT_ENABLE_HIGHDPI_SCALING", "0"}}, 1.5},
         "144"},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(setXResources(QStringLiteral("Xft.dpi:\t%1\n").arg(r.dpi)));
        ScaledPanel panel(sim, r.row.environment);
        const NativeWindow window = panel.waitForWindow(x, kCaption);
        ASSERT_NE(window, 0u) << panel.errorOutput().toStdString();
        expectScaled(window, r.row);
    }
    ASSERT_TRUE(setXResources({}));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no X server (DISPLAY unset): skipped\n");
        return 77;
    }
    // This process looks at the X server through xcb itself; its own
    // widgets (the window at 1x to measure against) stay offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setApplicationName(QStringLiteral("DisplayScaleTest"));
    QApplication app(argc, argv);
    applyClassicLook(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
