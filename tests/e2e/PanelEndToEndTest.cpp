// The real panel (window code, TANGO transport, real pauses) against the
// simulator process: load, switching, outside changes, faults.
#include "BoxAnswerer.h"
#include "ChooseEntry.h"
#include "ProgramRun.h"
#include "QtPrinters.h"
#include "SimulatorProcess.h"

#include "access/tango/TangoRask.h"
#include "window/Program.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Runs the panel inside the test process while the simulator runs as a process of its own, so a
// test can kill or pause the device server under a live window. Each test starts the panel, works
// the window's controls, then compares three witnesses: what the window shows and logs, the boxes
// the answerer recorded, and what the simulator reports when read directly. The simulator must be
// up before a panel starts, because its directory entry tells the panel where to connect.
class PanelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        qputenv("TARNWICK_DEVICE_SERVERS", sim.directoryEntry().toUtf8());
        registerTangoRask();
    }
    void TearDown() override {
        // The panel goes first, so that it is taken down while its device server still exists.
        program.reset();
        sim.stop();
    }
    void startPanel(const QString& arguments = {}) {
        // An empty result from startProgram means the panel is up and running; a value is the exit
        // code of a start that failed. The recorded box texts are printed then, as they hold the
        // reason.
        program = std::make_unique<Program>(StartupContext{arguments, false});
        ASSERT_FALSE(startProgram(*program).has_value()) << answerer.texts.join('|').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form()));
    }
    Form1* form() const { return program->form(); }
    Form1Controls& c() const { return form()->controls(); }
    QString log() const { return c().ErrorMessages->toPlainText(); }
    SimulatorProcess sim{{"--switch-delay-ms", "1500"}};
    BoxAnswerer answerer;
    std::unique_ptr<Program> program;
};

TEST_F(PanelEndToEnd, LoadedWindowMatchesTheDemoInstallation) {
    startPanel();
    EXPECT_EQ(form()->windowTitle(), "Tarnwick (v1.0 - September 7, 2006)");
    EXPECT_TRUE(log().contains("Using server /ZELB/VIDMUX (/device context/device server)"));
    ASSERT_EQ(c().CameraList1->count(), 12);
    EXPECT_EQ(c().CameraList1->item(0)->text(), "Inputport: (01) Gate North");
    EXPECT_EQ(c().CameraList1->item(11)->text(), "Inputport: (12) Main Hall Roof");
    EXPECT_EQ(c().SrvNamePort[0]->text(), "Control Room Monitor Wall Left");
    EXPECT_EQ(c().ComboCameraPort[1]->currentText(), "(03) Loading Bay 1");
    EXPECT_EQ(c().ComboCameraPort[4]->currentText(), "(10) Weighbridge");
    EXPECT_EQ(c().ComboCameraPort[5]->currentIndex(), -1); // Recorder B shows no camera
    EXPECT_EQ(c().DedSrvName[0]->text(), "Kiln Operator Station");
    EXPECT_EQ(c().ComboCameraDedSrv[1]->currentText(), "Press Line Outfeed");
    EXPECT_EQ(c().DedicatedCameraList->count(), 7);
    EXPECT_EQ(c().DedicatedCameraList->item(6)->text(), "Server Room Door -> IT Security Desk");
    EXPECT_FALSE(c().DedSrvName[3]->isEnabled());
    EXPECT_TRUE(answerer.texts.isEmpty());
}

TEST_F(PanelEndToEnd, ChosenCameraIsSwitchedConfirmedAndLogged) {
    startPanel();
    // Entries count from 0 while the labels count from 1: entry 6 is "(07) Car Park", which the
    // simulator must then report as C07.
    chooseEntry(c().ComboCameraPort[0], 6); // (07) Car Park to the left monitor wall
    EXPECT_TRUE(form()->isEnabled());
    EXPECT_TRUE(
        log().contains("Switched server Control Room Monitor Wall Left to camera (07) Car Park"));
    EXPECT_EQ(sim.readText("Server001", "CurCamID"), "C07");
    EXPECT_TRUE(answerer.texts.isEmpty());

    chooseEntry(c().ComboCameraDedSrv[0], 2); // Kiln Outlet on the kiln station
    EXPECT_TRUE(log().contains("Switched server Kiln Operator Station to camera Kiln Outlet"));
    EXPECT_EQ(sim.readText("Server007", "CurCamID"), "C22");
}

TEST_F(PanelEndToEnd, RefusedSwitchAfterAConfirmedOneFailsAndShowsTheTruth) {
    startPanel();
    // Moves the row off "(03) Loading Bay 1", the camera it loads with, so that the fallback
    // checked below can only come from this confirmed switch.
    chooseEntry(c().ComboCameraPort[1], 0);
    ASSERT_TRUE(log().contains("to camera (01) Gate North"));
    // Make the next request impossible: the row's fourth entry now names a
    // camera wired to a dedicated server, which no output port can show, so
    // the multiplexer refuses the request.
    QStringList ids = c().MPlexCamIDList.entries();
    // Only the ID behind entry 3 changes. The combo box still reads "(04) Loading Bay 2", which is
    // why the log is searched for that label.
    ids[3] = "C21";
    c().MPlexCamIDList.clear();
    for (const QString& id : ids)
        c().MPlexCamIDList.append(id);
    chooseEntry(c().ComboCameraPort[1], 3);
    EXPECT_EQ(answerer.texts, QStringList{"Switching failed!"});
    EXPECT_EQ(answerer.titles, QStringList{"Tarnwick"});
    EXPECT_FALSE(log().contains("(04) Loading Bay 2"));
    // Neither the refused entry nor the camera from the first load: the row is back on what the
    // server still carries.
    EXPECT_EQ(c().ComboCameraPort[1]->currentText(), "(01) Gate North");
    EXPECT_EQ(sim.readText("Server002", "CurCamID"), "C01");
}

TEST_F(PanelEndToEnd, SwitchMadeElsewhereIsFollowed) {
    startPanel();
    bool ok = false;
    // Camera and server are written before Select, which requests the switch. S04 is the fourth
    // output-port row, index 3 below.
    sim.runClient("mp.NewCamID = 'C11'\nmp.NewServerID = 'S04'\nmp.Select = 1", &ok);
    ASSERT_TRUE(ok);
    // qWaitFor keeps the event loop running, without which the panel could not pick up the change.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return c().ComboCameraPort[3]->currentText() == "(11) Fuel Depot"; }, 10000));
    EXPECT_FALSE(log().contains("Switched server")); // not this panel's switch
}

TEST_F(PanelEndToEnd, SwitchFailsCleanlyWhileTheServerIsGoneAndWorksAfterItsRestart) {
    startPanel();
    sim.kill();
    chooseEntry(c().ComboCameraPort[0], 4);
    EXPECT_EQ(answerer.texts, QStringList{"Switching failed!"});
    // What the server carries is not known while it is gone: no entry, and
    // not the camera it was last read to carry.
    EXPECT_EQ(c().ComboCameraPort[0]->currentIndex(), -1);
    EXPECT_TRUE(form()->isEnabled());

    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    bool ok = false;
    // C09 differs from the entry 4 tried during the outage, so seeing it in the row proves that
    // the panel is reading the restarted server again before it is asked to switch.
    sim.runClient("mp.NewCamID = 'C09'\nmp.NewServerID = 'S01'\nmp.Select = 1", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return c().ComboCameraPort[0]->currentText() == "(09) Fence Line Rail Siding"; },
        15000));
    // Drops the "Switching failed!" of the outage, so that the emptiness check covers the new
    // switch alone.
    answerer.texts.clear();
    chooseEntry(c().ComboCameraPort[0], 1);
    EXPECT_TRUE(answerer.texts.isEmpty());
    EXPECT_TRUE(log().contains("to camera (02) Gate South"));
}

TEST_F(PanelEndToEnd, UnknownContextEndsInTheFatalBoxNamingIt) {
    Program failing(StartupContext{"NOWHERE VIDMUX", false});
    EXPECT_EQ(startProgram(failing), std::optional<int>(kExitContactFailed));
    ASSERT_EQ(answerer.titles, QStringList{"Error"});
    EXPECT_TRUE(answerer.texts[0].startsWith(
        "Tarnwick: Unable to contact Video and Multiplexer server at /NOWHERE/VIDMUX"));
}

TEST_F(PanelEndToEnd, RefreshAndCloseWhileTheServerHangsEndPromptly) {
    startPanel();
    ASSERT_TRUE(sim.pause());
    // The monitor's next poll goes out and waits at the stopped server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.requestPending(); }, 20000));
    // Must be connected before the click, and watches this Program object only; the panel started
    // later needs a spy of its own.
    QSignalSpy ended(program.get(), &Program::ended);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(c().RefreshButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 30000));
    std::cout << "Refresh against the stopped server ended after " << clock.elapsed() << " ms\n";
    // First emission, first argument: the exit code the panel ended with.
    EXPECT_EQ(ended.at(0).at(0).toInt(), kExitContactFailed);
    EXPECT_EQ(answerer.titles, QStringList{"Error"});

    // The transport refuses calls to a device server for a few seconds after
    // one timed out; the panel is started again once it answers.
    sim.resume();
    program.reset();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // A Program whose start failed is not reused: each try replaces it with a new one,
            // until a start returns no exit code.
            program = std::make_unique<Program>(StartupContext{});
            return !startProgram(*program).has_value();
        },
        20000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form()));
    // Failed tries above may have left boxes behind.
    answerer.texts.clear();
    answerer.titles.clear();
    ASSERT_TRUE(sim.pause());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.requestPending(); }, 20000));
    QSignalSpy closed(program.get(), &Program::ended);
    clock.restart();
    QTest::mouseClick(c().CloseButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 30000));
    std::cout << "Close with the poll blocked took " << clock.elapsed() << " ms\n";
    // Unlike Refresh, Close needs no answer from the server, so the same blocked poll must still
    // give the normal exit code.
    EXPECT_EQ(closed.at(0).at(0).toInt(), kExitOk);
    // Destroyed while the simulator is still paused, so taking the panel down must also cope with
    // a silent server. The simulator is resumed afterwards so that TearDown stops a running
    // process.
    program.reset();
    sim.resume();
}

} // namespace
