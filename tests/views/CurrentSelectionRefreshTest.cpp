// RefreshCurrentSelections: reads, row search and reselection.
#include "PanelFixture.h"

#include <QComboBox>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Short access to the form's controls for the refresh tests. They load first, then change what the
// scripted engine reports, call refresh and compare the combo boxes, so the outcome shows how a
// reading finds its row and its entry. Array and entry indexes count from 0, output ports and
// dedicated rows from 1: ComboCameraPort[0] belongs to output port 1.
class RefreshTest : public PanelFixture {
protected:
    Form1Controls& c() { return form->controls(); }
};

TEST_F(RefreshTest, ReadsTwoPropertiesPerServerAndReselects) {
    addSmallInstallation();
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    engine.set("Server001", "CurCamID", QString("C03"));
    engine.set("Server003", "CurCamID", QString("C04"));
    // The load makes reads and puts of its own. They are dropped here so that the checks below see
    // those of the refresh alone.
    engine.clearRecords();

    const auto outcome = refresh();
    EXPECT_TRUE(outcome.allReadsOk);
    EXPECT_EQ(engine.reads(),
              QStringList({"Server001.ServerID", "Server001.CurCamID", "Server002.ServerID",
                           "Server002.CurCamID", "Server003.ServerID", "Server003.CurCamID"}));
    // Only DeviceName and DeviceProperty are put: the mode stays as it was.
    for (const QString& entry : engine.journal())
        EXPECT_TRUE(entry.contains("DeviceName") || entry.contains("DeviceProperty") ||
                    entry.endsWith("Execute"))
            << entry.toStdString();
    // C03 is found at index 2 of the port's cameras and C04 at index 0 of the dedicated row's. The
    // index is a position in that row's own list, not a camera number.
    EXPECT_EQ(c().ComboCameraPort[0]->currentIndex(), 2);
    EXPECT_EQ(c().ComboCameraDedSrv[0]->currentIndex(), 0);
    EXPECT_EQ(state.Updating, 0);
    // The refresh changes combo boxes by program. If that counted as an operator's choice, a
    // refresh would switch cameras by itself, and writes would appear here.
    EXPECT_TRUE(engine.writes().isEmpty());
}

TEST_F(RefreshTest, NoServersMeansNoReads) {
    engine.addCamera(1, {"A", 1, 1, "C1", ""});
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    engine.clearRecords();
    // Set beforehand to show that refresh ends with Updating at 0 even when there is no server to
    // go through. It does not put back the value it found.
    state.Updating = 1;
    refresh();
    EXPECT_TRUE(engine.reads().isEmpty());
    EXPECT_EQ(state.Updating, 0);
}

// One comparison: the identifier loaded into the row, the one the server reports later, and
// whether the two count as equal.
struct IdCase {
    const char* rowId;
    const char* readId;
    bool matches;
};

class IdentifierComparison : public PanelFixture, public ::testing::WithParamInterface<IdCase> {};

// The server sits on output port 3 and carries C1, so the load selects index 0. Before the refresh
// its camera becomes C2, which is index 1. The combo box moves to 1 only if the reported
// identifier finds the row; 0 means no match.
TEST_P(IdentifierComparison, IsExactOnWholeStrings) {
    const IdCase k = GetParam();
    engine.addCamera(1, {"A", 1, 1, "C1", ""});
    engine.addCamera(2, {"B", 1, 2, "C2", ""});
    engine.addServer(1, {"Wall", k.rowId, "C1", 1, 3});
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    // The row must hold the identifier unaltered. If the load trimmed "12 " to "12", that case
    // would no longer test the comparison.
    ASSERT_EQ(form->controls().SrvIDPort[2].text(), k.rowId);
    engine.set("Server001", "ServerID", QString(k.readId));
    engine.set("Server001", "CurCamID", QString("C2"));
    refresh();
    EXPECT_EQ(form->controls().ComboCameraPort[2]->currentIndex(), k.matches ? 1 : 0);
}

// The unequal pairs differ by a trailing blank on either side, by a leading zero or by letter
// case. Trimming, comparing as numbers or ignoring case would make at least one of them match.
INSTANTIATE_TEST_SUITE_P(Cases, IdentifierComparison,
                         ::testing::Values(IdCase{"12", "12", true}, IdCase{"12 ", "12", false},
                                           IdCase{"012", "12", false}, IdCase{"ab", "AB", false},
                                           IdCase{"12", "12 ", false}));

TEST_F(RefreshTest, RowThatTheLoadNeverFilledIsComparedByItsInitialText) {
    engine.addCamera(1, {"A", 1, 1, "C1", ""});
    engine.addServer(1, {"Desk", "D1", "C1", 0, 0});
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    // Unfilled rows keep "Text1" .. and are compared like any other: a server
    // reporting "Text2" is output port 2's (first in row order), not
    // dedicated row 2's.
    state.Updating = 1;
    // Dedicated row 2 gets an entry and the camera ID C1 by hand, both at position 0. Server001
    // carries C1, so a match on this row would show index 0, and -1 means the search stopped at an
    // earlier row.
    appendComboEntry(c().ComboCameraDedSrv[1], "X");
    c().DedSrvCamList[1].append("C1");
    state.Updating = 0;
    engine.set("Server001", "ServerID", QString("Text2"));
    refresh();
    EXPECT_EQ(c().ComboCameraDedSrv[1]->currentIndex(), -1);
    engine.set("Server001", "ServerID", QString("Text6"));
    state.Updating = 1;
    c().DedSrvID[1].setText("Text6");
    state.Updating = 0;
    refresh();
    EXPECT_EQ(c().ComboCameraDedSrv[1]->currentIndex(), -1); // port 6 still comes first
    // No other row has this text, so the search gets as far as dedicated row 2 and finds C1 at
    // index 0.
    c().DedSrvID[1].setText("Lone");
    engine.set("Server001", "ServerID", QString("Lone"));
    refresh();
    EXPECT_EQ(c().ComboCameraDedSrv[1]->currentIndex(), 0);
}

TEST_F(RefreshTest, FirstRowWithTheIdentifierWinsAndAnUnlistedCameraShowsNoEntry) {
    engine.addCamera(1, {"A", 1, 1, "C1", ""});
    engine.addCamera(2, {"B", 1, 2, "C2", ""});
    engine.addServer(1, {"Wall", "S1", "C1", 1, 1});
    // Twin is loaded into output port 5, but its identifier is also that of port 1. On a refresh
    // both servers' cameras therefore go to port 1.
    engine.addServer(2, {"Twin", "S1", "C1", 1, 5});
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    engine.set("Server001", "CurCamID", QString("C2"));
    engine.set("Server002", "CurCamID", QString("C2"));
    refresh();
    EXPECT_EQ(c().ComboCameraPort[0]->currentIndex(), 1);
    EXPECT_EQ(c().ComboCameraPort[4]->currentIndex(), 0); // same ID, later row: untouched

    // A camera the row does not list, or none at all: the row names no
    // camera rather than one the server does not carry.
    // (Both servers claim the first row with their identifier.)
    for (const char* carried : {"NOPE", ""}) {
        // Back to C2 first, so that index 1 is in place and the -1 below comes from this round.
        // Both servers get the same value because the second sets the shared row again after the
        // first.
        for (const char* server : {"Server001", "Server002"})
            engine.set(server, "CurCamID", QString("C2"));
        refresh();
        ASSERT_EQ(c().ComboCameraPort[0]->currentIndex(), 1);
        for (const char* server : {"Server001", "Server002"})
            engine.set(server, "CurCamID", QString(carried));
        refresh();
        EXPECT_EQ(c().ComboCameraPort[0]->currentIndex(), -1) << carried;
    }
}

TEST_F(RefreshTest, FailedReadsAreSilentAndReported) {
    addSmallInstallation();
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    // Server001 can't be matched to a row, so port 1 keeps index 1 from the load. Server002 still
    // moves port 2 to C01 at index 0: one failed read does not end the loop.
    engine.failRead("Server001", "ServerID", 1, "gone");
    engine.set("Server002", "CurCamID", QString("C01"));
    const auto outcome = refresh();
    EXPECT_FALSE(outcome.allReadsOk);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(c().ComboCameraPort[0]->currentIndex(), 1); // unchanged
    EXPECT_EQ(c().ComboCameraPort[1]->currentIndex(), 0); // the others go on
}

} // namespace
