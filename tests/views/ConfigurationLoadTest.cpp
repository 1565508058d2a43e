// The configuration load: order and count of reads, the filled window, and
// the cases where devices report unusual configurations or reads fail.
#include "PanelFixture.h"

#include "window_parts/layout/SystemColours.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Scripts devices into the engine, runs the load and compares the engine's reads and the window's
// controls with what those devices should give. A load reads the two counts, passes over the
// cameras, the servers and the cameras again, then reads each server's current camera to select
// the entries. A failed read does not stop the passes that can still run; it ends the load in one
// message box, with the form unloaded and no monitor attached. Devices must be added before
// load(), and rows count from 0 while ports and devices count from 1.
class ConfigurationLoadTest : public PanelFixture {
protected:
    Form1Controls& c() { return form->controls(); }
};

QStringList entries(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

QStringList entries(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Asks the widget's palette, so the colour can be checked without showing the window; Base is the
// role behind the text of a field or combo box.
QColor background(const QWidget* w, QPalette::ColorRole role) {
    return w->palette().color(role);
}

// The installation has cameras 1 to 3 on the multiplexer, cameras 4 and 5 dedicated to server D1,
// servers 1 and 2 on output ports 1 and 2, and server 3 as the dedicated one. The expected list is
// compared whole, so a read that is added, dropped or moved fails the test.
TEST_F(ConfigurationLoadTest, ReadsEveryDeviceInOrderAndFillsTheWindow) {
    addSmallInstallation();
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);

    QStringList expected = {"MPServer.NumCameras", "MPServer.NumServers"};
    for (int j = 1; j <= 5; ++j)
        for (const char* p : {"Name", "IsOnMultiplexer", "MPInputPort", "CamID"})
            expected << QStringLiteral("Camera00%1.%2").arg(j).arg(p);
    for (int j = 1; j <= 3; ++j) {
        for (const char* p : {"Name", "ServerID", "CurCamID", "IsOnMultiplexer"})
            expected << QStringLiteral("Server00%1.%2").arg(j).arg(p);
        // Only a server on the multiplexer is asked for its output port, so server 3 has four
        // reads in this pass instead of five.
        if (j < 3)
            expected << QStringLiteral("Server00%1.MPOutputPort").arg(j);
    }
    // The second camera pass comes after the servers, when the dedicated rows that
    // DedicatedServerID refers to are known.
    for (int j = 1; j <= 5; ++j)
        for (const char* p : {"Name", "IsOnMultiplexer", "CamID", "DedicatedServerID"})
            expected << QStringLiteral("Camera00%1.%2").arg(j).arg(p);
    for (int j = 1; j <= 3; ++j)
        for (const char* p : {"ServerID", "CurCamID"})
            expected << QStringLiteral("Server00%1.%2").arg(j).arg(p);
    EXPECT_EQ(engine.reads(), expected);
    // 1 + 8·C + 6·S + M after the first contact.
    EXPECT_EQ(engine.reads().size(), 1 + 1 + 8 * 5 + 6 * 3 + 2);

    EXPECT_EQ(entries(c().CameraList1), QStringList({"Inputport: (01) Gate", "Inputport: (02) Yard",
                                                     "Inputport: (03) Dock"}));
    // The identifiers stand in the same order as the combo box entries: entry 1, "(02) Yard",
    // belongs to C02. An entry out of step would select or switch the wrong camera.
    EXPECT_EQ(c().MPlexCamIDList.entries(), QStringList({"C01", "C02", "C03"}));
    for (int row : {0, 1}) {
        EXPECT_EQ(entries(c().ComboCameraPort[row]),
                  QStringList({"(01) Gate", "(02) Yard", "(03) Dock"}));
        EXPECT_TRUE(c().ComboCameraPort[row]->isEnabled());
        EXPECT_TRUE(c().SrvNamePort[row]->isEnabled());
        EXPECT_EQ(background(c().SrvNamePort[row], QPalette::Base),
                  systemColour(SystemColour::ScrollBar));
        EXPECT_EQ(background(c().ComboCameraPort[row], QPalette::Base),
                  systemColour(SystemColour::WindowBackground));
    }
    EXPECT_EQ(c().SrvNamePort[0]->text(), "Wall A");
    EXPECT_EQ(c().SrvIDPort[0].text(), "S1");
    EXPECT_EQ(c().ComboCameraPort[0]->currentIndex(), 1); // C02
    EXPECT_EQ(c().ComboCameraPort[1]->currentIndex(), 2); // C03

    // Rows nobody claimed keep their initial state.
    for (int row = 2; row < 6; ++row) {
        EXPECT_EQ(c().SrvNamePort[row]->text(), "Not assigned");
        EXPECT_FALSE(c().SrvNamePort[row]->isEnabled());
        EXPECT_FALSE(c().ComboCameraPort[row]->isEnabled());
        EXPECT_EQ(c().ComboCameraPort[row]->count(), 0);
        // An unclaimed row still holds its placeholder identifier, numbered from 1: row 2 has
        // "Text3".
        EXPECT_EQ(c().SrvIDPort[row].text(), QStringLiteral("Text%1").arg(row + 1));
    }

    EXPECT_EQ(c().DedSrvName[0]->text(), "Desk");
    EXPECT_TRUE(c().DedSrvName[0]->isEnabled());
    EXPECT_EQ(c().DedSrvID[0].text(), "D1");
    EXPECT_EQ(entries(c().ComboCameraDedSrv[0]), QStringList({"Lobby", "Roof"}));
    EXPECT_EQ(c().DedSrvCamList[0].entries(), QStringList({"C04", "C05"}));
    EXPECT_EQ(c().ComboCameraDedSrv[0]->currentIndex(), 1); // C05
    EXPECT_EQ(background(c().ComboCameraDedSrv[0], QPalette::Base),
              systemColour(SystemColour::WindowBackground));
    EXPECT_EQ(entries(c().DedicatedCameraList), QStringList({"Lobby -> Desk", "Roof -> Desk"}));
    for (int row = 1; row < 5; ++row) {
        EXPECT_EQ(c().DedSrvID[row].text(), QStringLiteral("Text%1").arg(row + 1));
        EXPECT_EQ(c().ComboCameraDedSrv[row]->currentIndex(), -1);
        EXPECT_EQ(c().DedSrvName[row]->text(), "Not assigned");
    }

    // Updating back at 0 and MonitorAttached at 1 are what SwitchCamera's guard asks for; with
    // either one different it ignores the operator's choice.
    EXPECT_EQ(state.Updating, 0);
    EXPECT_EQ(state.MonitorAttached, 1);
    EXPECT_TRUE(engine.writes().isEmpty()); // no selection made by the load switched anything
    EXPECT_TRUE(boxes.empty());
}

// The port number is padded to two digits (7 becomes "07") while the name keeps its own blanks,
// hence the three spaces before "Gate".
TEST_F(ConfigurationLoadTest, ReceiversKeepTheirBlanksAndTextsAreNotTrimmed) {
    engine.addCamera(1, {"  Gate ", 1, 7, "C1", ""});
    engine.addCamera(2, {"Far", 1, 11, "C2 ", ""});
    engine.addCamera(3, {"Zero", 1, 0, "C3", ""});
    engine.addServer(1, {"Wall", "S1", "C2 ", 1, 4});
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    EXPECT_EQ(
        entries(c().CameraList1),
        QStringList({"Inputport: (07)   Gate ", "Inputport: (11) Far", "Inputport: (00) Zero"}));
    // The server reports "C2 " with its trailing blank, as camera 2 does. Trimming only one of the
    // two would break the match and leave the row without a selection.
    EXPECT_EQ(c().ComboCameraPort[3]->currentIndex(), 1);
    // Only port 4 is claimed, and it has the full list.
    EXPECT_EQ(c().ComboCameraPort[3]->count(), 3);
    for (int row : {0, 1, 2, 4, 5})
        EXPECT_FALSE(c().ComboCameraPort[row]->isEnabled()) << row;
}

// The port row is claimed by a server, which enables it, but there is no multiplexer camera to
// list. The server's C9 matches nothing, so the index is -1.
TEST_F(ConfigurationLoadTest, NoMultiplexerCameraLeavesPortsEnabledAndEmpty) {
    engine.addCamera(1, {"Lobby", 0, 0, "C1", "D1"});
    engine.addServer(1, {"Wall", "S1", "C9", 1, 3});
    engine.addServer(2, {"Desk", "D1", "C1", 0, 0});
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    EXPECT_EQ(c().CameraList1->count(), 0);
    EXPECT_EQ(c().MPlexCamIDList.count(), 0);
    EXPECT_TRUE(c().ComboCameraPort[2]->isEnabled());
    EXPECT_EQ(c().ComboCameraPort[2]->count(), 0);
    EXPECT_EQ(c().ComboCameraPort[2]->currentIndex(), -1);
}

// Both entries match the server's camera, and the search ends on the last match: entry 1, not 0.
TEST_F(ConfigurationLoadTest, SameCameraIdTwiceSelectsTheLaterEntry) {
    engine.addCamera(1, {"A", 1, 1, "DUP", ""});
    engine.addCamera(2, {"B", 1, 2, "DUP", ""});
    engine.addServer(1, {"Wall", "S1", "DUP", 1, 1});
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    EXPECT_EQ(c().ComboCameraPort[0]->currentIndex(), 1);
}

// Servers 1 and 2 both claim port 2, and the later one replaces the name, the identifier and the
// selection. Port 7 lies beyond the six rows, so server 3 appears nowhere and must not disturb the
// others.
TEST_F(ConfigurationLoadTest, LaterServerOnTheSamePortWins) {
    engine.addCamera(1, {"A", 1, 1, "C1", ""});
    engine.addCamera(2, {"B", 1, 2, "C2", ""});
    engine.addServer(1, {"Early", "S1", "C1", 1, 2});
    engine.addServer(2, {"Late", "S2", "C2", 1, 2});
    engine.addServer(3, {"Nowhere", "S3", "C1", 1, 7});
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    EXPECT_EQ(c().SrvNamePort[1]->text(), "Late");
    EXPECT_EQ(c().SrvIDPort[1].text(), "S2");
    // Two servers claimed the row, yet each camera is listed once: a second claim must not append
    // the list again.
    EXPECT_EQ(entries(c().ComboCameraPort[1]), QStringList({"(01) A", "(02) B"}));
    EXPECT_EQ(c().ComboCameraPort[1]->currentIndex(), 1);
}

// There are five dedicated rows, so servers 6 and 7 get none. Each server carries the one camera
// dedicated to it, for example D1 with CD1, which makes entry 0 the selection in every row.
TEST_F(ConfigurationLoadTest, SixthAndSeventhDedicatedServersAreShownNowhere) {
    for (int j = 1; j <= 7; ++j) {
        const QString id = QStringLiteral("D%1").arg(j);
        engine.addServer(j, {QStringLiteral("Desk %1").arg(j), id, "C" + id, 0, 0});
        engine.addCamera(j, {QStringLiteral("Cam %1").arg(j), 0, 0, "C" + id, id});
    }
    engine.addCamera(8, {"Stray", 0, 0, "CX", "NOPE"});
    // A value of 2 is neither on the multiplexer (1) nor dedicated (0), so this camera is missing
    // from the list checked below.
    engine.addCamera(9, {"Unwired", 2, 0, "CY", ""});
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(c().DedSrvName[row]->text(), QStringLiteral("Desk %1").arg(row + 1));
        EXPECT_EQ(entries(c().ComboCameraDedSrv[row]),
                  QStringList{QStringLiteral("Cam %1").arg(row + 1)});
        EXPECT_EQ(c().ComboCameraDedSrv[row]->currentIndex(), 0);
    }
    // Server names are looked up among the five rows only. Cameras 6 and 7 therefore read
    // "unknown" although their servers exist, just like the camera whose server identifier matches
    // none.
    EXPECT_EQ(entries(c().DedicatedCameraList),
              QStringList({"Cam 1 -> Desk 1", "Cam 2 -> Desk 2", "Cam 3 -> Desk 3",
                           "Cam 4 -> Desk 4", "Cam 5 -> Desk 5", "Cam 6 -> unknown",
                           "Cam 7 -> unknown", "Stray -> unknown"}));
}

// The row is claimed and its name enabled, but no camera is dedicated to D1, so the server's C1
// finds no entry to select.
TEST_F(ConfigurationLoadTest, DedicatedServerWithoutCamerasStaysDisabledWithNoSelection) {
    engine.addServer(1, {"Desk", "D1", "C1", 0, 0});
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    EXPECT_TRUE(c().DedSrvName[0]->isEnabled());
    EXPECT_EQ(c().ComboCameraDedSrv[0]->count(), 0);
    EXPECT_EQ(c().ComboCameraDedSrv[0]->currentIndex(), -1);
}

// Without a server count no server is read, but both camera passes still run: 2 counts and 8 reads
// for each of 5 cameras make 42.
TEST_F(ConfigurationLoadTest, FailedNumServersReadsNoServerAndEndsInTheBox) {
    addSmallInstallation();
    engine.failRead("MPServer", "NumServers", 7, "API_AttrNotFound: NumServers");
    ASSERT_EQ(load(), Form1::LoadResult::ConfigurationFailed);
    EXPECT_TRUE(engine.reads().filter("Server0").isEmpty());
    EXPECT_EQ(engine.reads().size(), 2 + 8 * 5);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Could not access Multiplexer API_AttrNotFound: NumServers");
    EXPECT_EQ(boxes[0].title, "Tarnwick");
    EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::None);
    EXPECT_TRUE(form->isUnloaded());
    EXPECT_EQ(state.MonitorAttached, 0);
    EXPECT_TRUE(engine.journal().filter("AttachLink").isEmpty());
}

// The total of 62 reads equals that of a load without faults, so neither failure cut a pass short.
// Server003.CurCamID is also the very last read of the load, which makes its error the one the box
// names.
TEST_F(ConfigurationLoadTest, OnlyTheLastFailureIsNamedAfterAllPassesRan) {
    addSmallInstallation();
    engine.failRead("Camera002", "Name", 1, "first failure");
    engine.failRead("Server003", "CurCamID", 1, "last failure");
    ASSERT_EQ(load(), Form1::LoadResult::ConfigurationFailed);
    EXPECT_EQ(engine.reads().size(), 2 + 8 * 5 + 6 * 3 + 2);
    EXPECT_EQ(boxTexts(), QStringList{"Could not access Multiplexer last failure"});
}

} // namespace

namespace {

// A null box means that the load must end without any message box.
struct CountCase {
    std::int32_t cameras;
    std::int32_t servers;
    Form1::LoadResult result;
    int reads; // after the first contact
    const char* box;
};

class DeviceCounts : public PanelFixture, public ::testing::WithParamInterface<CountCase> {};

// One server is configured, so a load that wrongly went on to the server pass would have a device
// to read and the count of reads would show it.
TEST_P(DeviceCounts, OutOfRangeCountsReadNothingAndHugeOnesFail) {
    const CountCase k = GetParam();
    engine.addServer(1, {"Wall", "S1", "C1", 1, 1});
    engine.set("MPServer", "NumCameras", k.cameras);
    engine.set("MPServer", "NumServers", k.servers);
    ASSERT_EQ(load(), k.result);
    // The read of NumCameras is the first contact and is taken off, which leaves the single read
    // of NumServers in each case.
    EXPECT_EQ(engine.reads().size() - 1, k.reads);
    if (k.box)
        EXPECT_EQ(boxTexts(), QStringList{QString::fromUtf8(k.box)});
    else
        EXPECT_TRUE(boxes.empty());
}

// Zero and negative counts both load an empty configuration. A count above 100000 fails the load
// before any device is read, though NumServers is still read after a NumCameras that is too large.
INSTANTIATE_TEST_SUITE_P(
    Counts, DeviceCounts,
    ::testing::Values(
        CountCase{0, 0, Form1::LoadResult::Loaded, 1, nullptr},
        CountCase{-5, -1, Form1::LoadResult::Loaded, 1, nullptr},
        CountCase{5000000, 0, Form1::LoadResult::ConfigurationFailed, 1,
                  "Could not access Multiplexer NumCameras reported 5000000, more than the "
                  "100000 devices a device server may have"},
        CountCase{0, 2147483647, Form1::LoadResult::ConfigurationFailed, 1,
                  "Could not access Multiplexer NumServers reported 2147483647, more than the "
                  "100000 devices a device server may have"}));

} // namespace
