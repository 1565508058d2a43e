// A device server that sends texts no real installation has. Names of
// megabytes (through the simulator): the window must show about as soon as
// with names of ordinary length, in bounded memory, on the first load and on
// Refresh. Control characters, markup and long texts (through the scripted
// engine): every control, the log and every message box show them bounded,
// readable and literal.
#include "BoxAnswerer.h"
#include "PanelFixture.h"
#include "QtPrinters.h"
#include "ReliabilitySupport.h"
#include "SimulatorProcess.h"

#include "access/PeerText.h"
#include "access/tango/TangoRask.h"
#include "window/Program.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

// A name of `length` characters that starts with `start`.
QByteArray nameOf(const char* start, qsizetype length) {
    QByteArray name(start);
    name.append(QByteArray(length - name.size(), 'x'));
    return name;
}

// A small installation whose five names have `length` characters: two cameras
// on inputs, one on a dedicated server, a server on port 1 and the dedicated
// one. Written name by name: the test keeps none of them.
bool writeTopology(const QString& path, qsizetype length) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    auto table = [&](const char* kind, const char* start, const char* rest) {
        file.write(QByteArray("[[") + kind + "]]\nname = \"");
        file.write(nameOf(start, length));
        file.write(QByteArray("\"\n") + rest);
    };
    table("camera", "Gate North ", "id = \"C1\"\ninput = 1\n");
    table("camera", "Dock ", "id = \"C2\"\ninput = 2\n");
    table("camera", "Desk cam ", "id = \"D1\"\nserver = \"S2\"\n");
    table("server", "Wall ", "id = \"S1\"\noutput = 1\ncamera = \"C1\"\n");
    table("server", "Desk ", "id = \"S2\"\ndedicated = true\ncamera = \"D1\"\n");
    return file.error() == QFileDevice::NoError;
}

void resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct LoadFigures {
    qint64 loadMs = -1;
    qint64 refreshMs = -1;
    long peakKb = -1;
    QString cameraShown; // CameraList1's first entry after the refresh
};

// Loads the panel against `sim`, then refreshes it once.
LoadFigures loadAndRefresh(const SimulatorProcess& sim) {
    LoadFigures f;
    qputenv("TARNWICK_DEVICE_SERVERS", sim.directoryEntry().toUtf8());
    BoxAnswerer answerer;
    resetPeakResident();
    QElapsedTimer clock;
    clock.start();
    Program program(StartupContext{});
    {
        HangGuard guard("the load", 600s);
        if (startProgram(program).has_value()) {
            ADD_FAILURE() << "the load failed: " << answerer.texts.join('|').toStdString();
            return f;
        }
        f.loadMs = clock.elapsed();
    }
    const QPointer<Form1> first = program.form();
    clock.restart();
    {
        HangGuard guard("the refresh", 600s);
        first->controls().RefreshButton->click();
        if (!QTest::qWaitFor(
                [&] { return first.isNull() && program.form() && program.form()->isVisible(); },
                600000)) {
            ADD_FAILURE() << "the refresh did not end";
            return f;
        }
        f.refreshMs = clock.elapsed();
    }
    f.peakKb = peakResidentKb();
    f.cameraShown = program.form()->controls().CameraList1->item(0)->text();
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
    return f;
}

// Warnings of the access component, counted while it lives.
class AccessWarnings {
public:
    AccessWarnings() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                if (type == QtWarningMsg && qstrcmp(context.category, "tarnwick.access") == 0)
                    s_lines.append(text);
            });
    }
    ~AccessWarnings() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

TEST(HostilePeer, NamesOfMegabytesLoadLikeOrdinaryOnesInBoundedMemory) {
    constexpr qsizetype kHuge = 8 * 1024 * 1024;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeTopology(dir.filePath("ordinary.toml"), 30));
    ASSERT_TRUE(writeTopology(dir.filePath("huge.toml"), kHuge));
    SimulatorProcess ordinarySim({}, dir.filePath("ordinary.toml"));
    SimulatorProcess hugeSim({}, dir.filePath("huge.toml"));
    ASSERT_TRUE(ordinarySim.start()) << ordinarySim.error().toStdString();
    ASSERT_TRUE(hugeSim.start(120000)) << hugeSim.error().toStdString();
    registerTangoRask();
    AccessWarnings warnings;

    const LoadFigures normal = loadAndRefresh(ordinarySim);
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join('\n').toStdString();
    const LoadFigures big = loadAndRefresh(hugeSim);
    std::printf("[ figures  ] names of 30 characters: load %lld ms, refresh %lld ms, peak "
                "resident memory %ld kB\n",
                static_cast<long long>(normal.loadMs), static_cast<long long>(normal.refreshMs),
                normal.peakKb);
    std::printf("[ figures  ] names of 8 MB: load %lld ms, refresh %lld ms, peak resident memory "
                "%ld kB\n",
                static_cast<long long>(big.loadMs), static_cast<long long>(big.refreshMs),
                big.peakKb);

    EXPECT_EQ(normal.cameraShown,
              "Inputport: (01) " + QString::fromLatin1(nameOf("Gate North ", 30)));
    // Cut where the transport stops taking a text, and shown as cut.
    EXPECT_EQ(big.cameraShown, "Inputport: (01) " +
                                   QString::fromLatin1(nameOf("Gate North ", kMaxPeerTextLength)) +
                                   kCutMark);
    ASSERT_EQ(warnings.lines().size(), 1) << "warned once for the load and the refresh";
    EXPECT_TRUE(warnings.lines().at(0).contains("sent a text of 8388608 characters"))
        << warnings.lines().at(0).toStdString();
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(big.peakKb, 150 * 1024);
#endif
}

// One table of texts a device server may send, each shown in every control
// that shows a name, in the log line of a confirmed switch and in both boxes
// that carry the component's error text.
class HostileTexts : public PanelFixture {};

TEST_F(HostileTexts, AreShownBoundedReadableAndLiteralEverywhere) {
    const QChar cut = kCutMark;
    const QChar mark = kControlMark;
    struct Case {
        const char* what;
        QString sent;
        QString shown;
    };
    const Case cases[] = {
        {"C0 and C1 controls, line ends", QStringLiteral("Gate\x1b[31m\aNorth\u0085\t\r\n"),
         QStringLiteral("Gate") + mark + "[31m" + mark + "North" + mark + mark + mark + mark},
        {"markup", QStringLiteral("<b>Gate</b> &amp; <img src=x> <a href=\"y\">z</a>"),
         QStringLiteral("<b>Gate</b> &amp; <img src=x> <a href=\"y\">z</a>")},
        {"Latin-1 beyond the controls", QStringLiteral("S\u00fcd\u00a0Tor \u00ff"),
         QStringLiteral("S\u00fcd\u00a0Tor \u00ff")},
        {"as long as a text is taken whole", QString(kMaxPeerTextLength, 'W'),
         QString(kMaxPeerTextLength, 'W')},
        {"longer", QString(3 * kMaxPeerTextLength, 'W'), QString(kMaxPeerTextLength, 'W') + cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString& t = c.sent;
        engine.clearFaults();
        engine.addCamera(1, {t, 1, 1, "C1", ""});
        engine.addCamera(2, {t, 0, 0, "D1", "S2"});
        engine.addServer(1, {t, "S1", "C1", 1, 1});
        engine.addServer(2, {t, "S2", "D1", 0, 0});
        ASSERT_EQ(reload(), Form1::LoadResult::Loaded) << boxTexts().join('|').toStdString();
        Form1Controls& ctl = form->controls();
        const QString& shown = c.shown;
        EXPECT_EQ(ctl.CameraList1->item(0)->text(), "Inputport: (01) " + shown);
        EXPECT_EQ(ctl.ComboCameraPort[0]->currentText(), "(01) " + shown);
        EXPECT_EQ(ctl.SrvNamePort[0]->text(), shown);
        EXPECT_EQ(ctl.DedSrvName[0]->text(), shown);
        EXPECT_EQ(ctl.ComboCameraDedSrv[0]->currentText(), shown);
        EXPECT_EQ(ctl.DedicatedCameraList->item(0)->text(), shown + " -> " + shown);

        engine.scriptReadbacks({1});
        chooseEntry(ctl.ComboCameraPort[0], 0);
        // The document's own text: toPlainText() would turn a no-break space into a blank.
        const QString log = ctl.ErrorMessages->document()->toRawText();
        EXPECT_EQ(log.split(QChar::ParagraphSeparator, Qt::SkipEmptyParts).last(),
                  "12/16/26 9:30:15 AM: Switched server " + shown + " to camera (01) " + shown);

        boxes.clear();
        engine.failRead("Camera002", "Name", 1, t);
        EXPECT_EQ(reload(), Form1::LoadResult::ConfigurationFailed);
        EXPECT_EQ(boxTexts(), QStringList{"Could not access Multiplexer " + shown});
        boxes.clear();
        engine.failRead("MPServer", "NumCameras", 1, t);
        EXPECT_EQ(reload(), Form1::LoadResult::ContactFailed);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.contains("(Error was: " + shown + ")\r\n"))
            << boxes[0].text.toStdString();
        boxes.clear();
    }
}

} // namespace
