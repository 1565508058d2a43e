// Answers at the edges of what a device server can send: empty and very long
// texts (shown cut where the panel stops taking them), bytes above 127 in
// names and IDs, input ports 0 and 9999, a camera
// wired nowhere, more dedicated servers than rows (through the simulator);
// and the values no topology can produce (negative or huge ports, odd
// IsOnMultiplexer values) through the scripted engine.
#include "BoxAnswerer.h"
#include "PanelFixture.h"
#include "QtPrinters.h"
#include "ReliabilitySupport.h"
#include "SimulatorProcess.h"

#include "access/PeerText.h"
#include "access/RaskFactory.h"
#include "access/tango/TangoRask.h"
#include "window/Program.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

const QString kLongCamera(10000, QLatin1Char('W'));
const QString kLongServer(10000, QLatin1Char('S'));
// What the panel shows of them: the longest text it takes, marked as cut.
const QString kLongCameraShown = kLongCamera.left(kMaxPeerTextLength) + kCutMark;
const QString kLongServerShown = kLongServer.left(kMaxPeerTextLength) + kCutMark;

// Texts in the file are UTF-8; the simulator serves them as Latin-1 bytes.
QByteArray oddTopology() {
    QString t;
    t += "[[camera]]\nname = \"\"\nid = \"C\u00e91\"\ninput = 0\n";
    t += "[[camera]]\nname = \"" + kLongCamera + "\"\nid = \"C2\"\ninput = 9999\n";
    t += "[[camera]]\nname = \"\u00dcn\u00efc\u00f6d\u00e9 \u00ff\"\nid = \"C\u00ff\"\ninput = 5\n";
    t += "[[camera]]\nname = \"Desk cam\"\nid = \"D1\"\nserver = \"S\u00c4\"\n";
    t += "[[camera]]\nname = \"Unwired\"\nid = \"U1\"\nunwired = true\n";
    t += "[[camera]]\nname = \"Sixth desk cam\"\nid = \"D6\"\nserver = \"E6\"\n";
    t += "[[server]]\nname = \"" + kLongServer +
         "\"\nid = \"S\u00c4\"\ndedicated = true\n"
         "camera = \"D1\"\n";
    t += "[[server]]\nname = \"\"\nid = \"S2\"\noutput = 1\ncamera = \"C\u00e91\"\n";
    t += "[[server]]\nname = \"Port six\"\nid = \"S\u00f1\"\noutput = 6\ncamera = \"C\u00ff\"\n";
    for (int e = 2; e <= 6; ++e)
        t += QStringLiteral("[[server]]\nname = \"Desk %1\"\nid = \"E%1\"\ndedicated = true\n")
                 .arg(e);
    return t.toUtf8();
}

TEST(OddAnswersFromTheServer, AreShownAsTheyComeAndSwitchWithLatin1Ids) {
    QTemporaryFile topology;
    ASSERT_TRUE(topology.open());
    topology.write(oddTopology());
    topology.flush();
    SimulatorProcess sim({"--switch-delay-ms", "0"}, topology.fileName());
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    qputenv("TARNWICK_DEVICE_SERVERS", sim.directoryEntry().toUtf8());
    registerTangoRask();
    BoxAnswerer answerer;
    Program program(StartupContext{});
    ASSERT_FALSE(startProgram(program).has_value()) << answerer.texts.join('|').toStdString();
    Form1Controls& c = program.form()->controls();

    const QString umlauts = QString::fromUtf8("\u00dcn\u00efc\u00f6d\u00e9 \u00ff");
    ASSERT_EQ(c.CameraList1->count(), 3);
    EXPECT_EQ(c.CameraList1->item(0)->text(), "Inputport: (00) ");
    EXPECT_EQ(c.CameraList1->item(1)->text(), "Inputport: (9999) " + kLongCameraShown);
    EXPECT_EQ(c.CameraList1->item(2)->text(), "Inputport: (05) " + umlauts);
    EXPECT_EQ(c.MPlexCamIDList.entries(),
              QStringList({QString::fromUtf8("C\u00e91"), "C2", QString::fromUtf8("C\u00ff")}));
    EXPECT_EQ(c.SrvNamePort[0]->text(), "");
    EXPECT_TRUE(c.SrvNamePort[0]->isEnabled());
    EXPECT_EQ(c.ComboCameraPort[0]->currentText(), "(00) ");
    EXPECT_EQ(c.SrvNamePort[5]->text(), "Port six");
    EXPECT_EQ(c.ComboCameraPort[5]->currentText(), "(05) " + umlauts);
    EXPECT_EQ(c.DedSrvName[0]->text(), kLongServerShown);
    EXPECT_EQ(c.ComboCameraDedSrv[0]->currentText(), "Desk cam");
    EXPECT_EQ(c.DedSrvName[4]->text(), "Desk 5");
    ASSERT_EQ(c.DedicatedCameraList->count(), 2); // the unwired camera is in no list
    EXPECT_EQ(c.DedicatedCameraList->item(0)->text(), "Desk cam -> " + kLongServerShown);
    EXPECT_EQ(c.DedicatedCameraList->item(1)->text(), "Sixth desk cam -> unknown");

    // A switch whose IDs carry bytes above 127 is confirmed, and the server
    // shows exactly that camera.
    chooseEntry(c.ComboCameraPort[0], 2);
    EXPECT_TRUE(answerer.texts.isEmpty());
    EXPECT_EQ(switchLines(c), QStringList{"Switched server  to camera (05) " + umlauts});
    std::unique_ptr<Rask> reader = createRask(kRaskProgId);
    reader->DeviceContext("ZELB");
    reader->DeviceServer("VIDMUX");
    reader->DeviceName("Server002");
    reader->DeviceProperty("CurCamID");
    reader->AccessMode("READ");
    QString shown;
    ASSERT_EQ(reader->Execute(shown), 0) << reader->LastErrorText().toStdString();
    EXPECT_EQ(shown, QString::fromUtf8("C\u00ff"));
    sim.stop();
}

// Values that no topology file can give the simulator.
class OddScriptedAnswers : public PanelFixture {};

TEST_F(OddScriptedAnswers, OutOfRangeNumbersPlaceNothingAndCrashNothing) {
    engine.addCamera(1, {"Neg", 1, -3, "C1", ""});
    engine.addCamera(2, {"Max", 1, INT_MAX, "C2", ""});
    engine.addCamera(3, {"Min", 1, INT_MIN, "C3", ""});
    engine.addCamera(4, {"Odd", -1, 4, "C4", ""});   // on no list
    engine.addCamera(5, {"Odder", 7, 5, "C5", ""});  // on no list
    engine.addServer(1, {"Zero", "S1", "C1", 1, 0}); // ports outside 1..6: shown nowhere
    engine.addServer(2, {"Minus", "S2", "C1", 1, -1});
    engine.addServer(3, {"Huge", "S3", "C1", 1, INT_MAX});
    engine.addServer(4, {"Lowest", "S4", "C1", 1, INT_MIN});
    engine.addServer(5, {"Port two", "S5", "C3", 1, 2});
    engine.addServer(6, {"Not on it", "S6", "C4", -1, 0}); // any value but 1: dedicated
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    Form1Controls& c = form->controls();
    ASSERT_EQ(c.CameraList1->count(), 3);
    EXPECT_EQ(c.CameraList1->item(0)->text(), "Inputport: (0-3) Neg");
    EXPECT_EQ(c.CameraList1->item(1)->text(), "Inputport: (2147483647) Max");
    EXPECT_EQ(c.CameraList1->item(2)->text(), "Inputport: (0-2147483648) Min");
    for (int row : {0, 2, 3, 4, 5})
        EXPECT_FALSE(c.SrvNamePort[row]->isEnabled()) << "row " << row + 1;
    EXPECT_EQ(c.SrvNamePort[1]->text(), "Port two");
    EXPECT_EQ(c.ComboCameraPort[1]->currentText(), "(0-2147483648) Min");
    EXPECT_EQ(c.DedSrvName[0]->text(), "Not on it");
    EXPECT_EQ(c.DedicatedCameraList->count(), 0);
    EXPECT_TRUE(boxes.empty());
}

// After polls that failed (the device server was gone), the next delivered
// value refreshes even when it equals the value handled last: a restarted
// server counts from zero again.
TEST_F(OddScriptedAnswers, ValueHandledBeforeAnOutageIsActedOnAfterIt) {
    addSmallInstallation();
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    deliver(1);
    ASSERT_EQ(state.HandledChangeCounter, 1);
    engine.clearRecords();
    deliver(0, 4); // polls fail while the server is away
    deliver(0, 4);
    EXPECT_TRUE(engine.reads().isEmpty());
    engine.set("Server001", "CurCamID", QString("C03"));
    deliver(1);
    EXPECT_EQ(form->controls().ComboCameraPort[0]->currentText(), "(03) Dock");
    engine.clearRecords();
    deliver(1); // and then as before: the same value again does nothing
    EXPECT_TRUE(engine.reads().isEmpty());
}

} // namespace
