// The change monitor: attaching, closing, and which deliveries refresh.
#include "PanelFixture.h"

#include <QComboBox>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Checks how a delivered change counter becomes a refresh of the window. SetUp loads a small
// installation whose monitor gets link 7, then clears the engine's records, because the load reads
// the servers too and refreshes() would count those reads. A delivery is compared with
// HandledChangeCounter in the fixture's state, which takes the new value only when the refresh
// could read everything.
class ChangeMonitorTest : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        addSmallInstallation();
        engine.setNextLinkId(7);
        ASSERT_EQ(load(), Form1::LoadResult::Loaded);
        engine.clearRecords();
    }
    // Counts the reads of Server001.ServerID since the last clearRecords(). A refresh makes this
    // read once, ahead of those for Server002, so a refresh that fails on Server002 still counts.
    int refreshes() const { return int(engine.reads().filter("Server001.ServerID").size()); }
};

TEST_F(ChangeMonitorTest, AttachesOnRask2AtTheEndOfTheLoad) {
    engine.clearRecords();
    ASSERT_EQ(reload(), Form1::LoadResult::Loaded);
    EXPECT_EQ(
        engine.journal().filter("RASK2."),
        QStringList({"RASK2.CloseLink 7", "RASK2.DeviceContext ZELB", "RASK2.DeviceServer VIDMUX",
                     "RASK2.DeviceName MPServer", "RASK2.DeviceProperty SomethingChanged",
                     "RASK2.AccessMode POLL", "RASK2.AccessInterval 1000", "RASK2.Protocol OLIX",
                     "RASK2.AttachLink"}));
    EXPECT_EQ(engine.journal().last(), "RASK2.AttachLink");
    // SetUp's load attached link 7; the reload closes it and gets 8. One open link shows that the
    // old one did not stay behind.
    EXPECT_EQ(state.MonitorLinkId, 8);
    EXPECT_EQ(engine.openLinks(), 1);
}

TEST_F(ChangeMonitorTest, RefreshesOnEveryNewValueOnly) {
    struct Step {
        std::int32_t value;
        std::int32_t status;
        std::optional<std::int32_t> linkId;
        int refreshesAfter;
        std::int32_t handledAfter;
    };
    // The steps build on one another: 9 is ignored twice, and the last row still refreshes because
    // neither ignored delivery stored it.
    const Step steps[] = {
        {5, 0, {}, 1, 5}, // first delivery after start
        {5, 0, {}, 1, 5}, // same value again: nothing
        {4, 0, {}, 2, 4}, // any inequality counts
        {9, 1, {}, 2, 4}, // non-zero status: ignored, value not stored
        {9, 0, 99, 2, 4}, // another link's identifier: ignored
        {9, 0, {}, 3, 9},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(deliver(s.value, s.status, s.linkId));
        EXPECT_EQ(refreshes(), s.refreshesAfter) << "value " << s.value;
        EXPECT_EQ(state.HandledChangeCounter, s.handledAfter) << "value " << s.value;
    }
    EXPECT_TRUE(engine.writes().isEmpty());
}

TEST_F(ChangeMonitorTest, DeliveryRefreshesTheWindow) {
    engine.set("Server002", "CurCamID", QString("C01"));
    deliver(1);
    // The load left this row on C03, entry 2, so entry 0 comes from the refresh.
    EXPECT_EQ(form->controls().ComboCameraPort[1]->currentIndex(), 0);
    EXPECT_EQ(state.Updating, 0);
    EXPECT_TRUE(engine.writes().isEmpty()); // the reselection switched nothing
}

TEST_F(ChangeMonitorTest, ReloadKeepsTheHandledValue) {
    deliver(5);
    ASSERT_EQ(refreshes(), 1);
    ASSERT_EQ(reload(), Form1::LoadResult::Loaded);
    engine.clearRecords();
    deliver(5);
    EXPECT_EQ(refreshes(), 0);
    deliver(6);
    EXPECT_EQ(refreshes(), 1);
}

TEST_F(ChangeMonitorTest, FailedRefreshIsRepeatedAtTheNextDeliveryOfTheSameValue) {
    engine.failRead("Server002", "CurCamID", 1, "timeout");
    deliver(5);
    EXPECT_EQ(refreshes(), 1);
    // With the counter still at 0, the next delivery of 5 differs from it and refreshes again.
    EXPECT_EQ(state.HandledChangeCounter, 0);

    engine.clearFaults();
    engine.set("Server002", "CurCamID", QString("C01"));
    deliver(5);
    EXPECT_EQ(refreshes(), 2);
    EXPECT_EQ(state.HandledChangeCounter, 5);
    EXPECT_EQ(form->controls().ComboCameraPort[1]->currentIndex(), 0);
    deliver(5);
    EXPECT_EQ(refreshes(), 2);
}

TEST_F(ChangeMonitorTest, FirstLoadClosesNothing) {
    // The load in SetUp was the first: nothing to close before it.
    PanelState fresh;
    // A fresh PanelState knows no link to close, whereas the fixture's own state holds link 7 and
    // its reload would record a CloseLink.
    Form1 other(fresh, startup);
    engine.clearRecords();
    ASSERT_EQ(other.Form_Load(), Form1::LoadResult::Loading);
    ASSERT_TRUE(waitUntilIdle(other));
    EXPECT_TRUE(engine.journal().filter("CloseLink").isEmpty());
}

} // namespace
