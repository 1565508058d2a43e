// SwitchCamera: guard, writes, read-back polling and the report.
#include "PanelFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

class SwitchTransactionTest : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        addSmallInstallation();
        ASSERT_EQ(load(), Form1::LoadResult::Loaded);
        engine.clearRecords();
        // The window takes no input while the transaction pauses.
        onSleep = [this](std::uint32_t) { busyDuringPauses.push_back(form->isBusy()); };
    }
    QStringList logLines() const {
        return form->controls().ErrorMessages->toPlainText().split('\n', Qt::SkipEmptyParts);
    }
    int readbacks() const { return int(engine.reads().filter("SelectReadback").size()); }

    std::vector<bool> busyDuringPauses;
};

TEST_F(SwitchTransactionTest, WritesThenPollsUntilConfirmedAndLogs) {
    engine.scriptReadbacks({1});
    EXPECT_EQ(switchCamera("S1", "C03", "Wall A", "(03) Dock"), Form1::SwitchOutcome::Confirmed);
    EXPECT_EQ(
        engine.journal(),
        QStringList({"RASK1.DeviceContext ZELB", "RASK1.DeviceServer VIDMUX",
                     "RASK1.DeviceName MPServer", "RASK1.AccessInterval 1000",
                     "RASK1.Protocol OLIX", "RASK1.AccessMode WRITE",
                     "RASK1.DeviceProperty NewCamID", "RASK1.Execute reply=\" \" value=\"C03\"",
                     "RASK1.AccessMode WRITE", "RASK1.DeviceProperty NewServerID",
                     "RASK1.Execute reply=\" \" value=\"S1\"", "RASK1.AccessMode WRITE",
                     "RASK1.DeviceProperty Select", "RASK1.Execute reply=0 value=1",
                     "RASK1.AccessMode READ.CONNECT", "RASK1.AccessInterval 1001",
                     "RASK1.DeviceProperty SelectReadback", "RASK1.Execute"}));
    EXPECT_EQ(sleeps, std::vector<std::uint32_t>{1000});
    EXPECT_EQ(busyDuringPauses, std::vector<bool>{true});
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(logLines().last(), "12/16/26 9:30:15 AM: Switched server Wall A to camera (03) Dock");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SwitchTransactionTest, ReadbackOutcomes) {
    struct Case {
        std::initializer_list<std::int32_t> readbacks;
        Form1::SwitchOutcome outcome;
        int reads;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 1}, Form1::SwitchOutcome::Confirmed, 6},  // confirmed on the sixth
        {{0, 2, -1, 0, 0, 0, 1}, Form1::SwitchOutcome::Failed, 6}, // never 1 within six
        {{0, 1}, Form1::SwitchOutcome::Confirmed, 2},
    };
    for (const Case& c : cases) {
        engine.clearRecords();
        sleeps.clear();
        boxes.clear();
        busyDuringPauses.clear();
        engine.scriptReadbacks(c.readbacks);
        EXPECT_EQ(switchCamera("S1", "C01", "Wall A", "(01) Gate"), c.outcome);
        EXPECT_EQ(readbacks(), c.reads);
        EXPECT_EQ(sleeps, std::vector<std::uint32_t>(c.reads, 1000));
        EXPECT_EQ(busyDuringPauses, std::vector<bool>(std::size_t(c.reads), true));
        EXPECT_TRUE(form->isEnabled());
    }
}

// A failed switch first refreshes, so that the row shows what its server
// carries (no entry when it cannot be read) while the box is open; the box
// keeps its text, and its details name the row, the camera and why.
TEST_F(SwitchTransactionTest, FailureRefreshesThenShowsTheBoxWithTheReason) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        int shownAtBox; // row P1's entry while the box is open
        const char* reason;
    };
    const Case cases[] = {
        {"never confirmed", [] {}, 0,
         "Reason: The multiplexer did not confirm the switch within the read-back's six seconds."},
        {"a refused write", [this] { engine.setWriteCode("Select", 4); }, 0,
         "Reason: The multiplexer refused the request: write refused: MPServer.Select"},
        {"no answer", [this] { engine.setUnreachable(true, "API_DeviceTimedOut: no answer"); }, -1,
         "Reason: The device server did not answer: API_DeviceTimedOut: no answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.clearFaults();
        engine.setUnreachable(false);
        engine.setWriteCode("Select", 0);
        engine.set("Server001", "CurCamID", QString("C01"));
        ASSERT_EQ(refresh().allReadsOk, true);
        form->controls().ComboCameraPort[0]->setCurrentIndex(2); // what the operator chose
        boxes.clear();
        engine.clearRecords();
        c.fault();
        const int linesBefore = int(logLines().size());
        std::vector<int> shownAtBox;
        onBox = [&](const platform::MessageBoxRequest&) {
            shownAtBox.push_back(form->controls().ComboCameraPort[0]->currentIndex());
            EXPECT_TRUE(form->isEnabled());
        };
        EXPECT_EQ(switchCamera("S1", "C03", "Wall A", "(03) Dock"), Form1::SwitchOutcome::Failed);
        onBox = nullptr;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Switching failed!");
        EXPECT_EQ(boxes[0].title, "Tarnwick");
        EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::None);
        EXPECT_FALSE(boxes[0].offerRetry);
        EXPECT_EQ(boxes[0].details.split('\n'),
                  QStringList({"Row: output port 1", "Video server: Wall A (S1)",
                               "Camera asked for: (03) Dock (C03)", c.reason}));
        EXPECT_EQ(shownAtBox, std::vector<int>{c.shownAtBox});
        EXPECT_EQ(form->controls().ComboCameraPort[0]->currentIndex(), c.shownAtBox);
        // The refresh runs under the read-back's mode, which stays on RASK1.
        EXPECT_EQ(engine.transfers().filter("Server0").first(),
                  "read(READ.CONNECT) Server001.ServerID");
        EXPECT_EQ(logLines().size(), linesBefore);
    }
}

TEST_F(SwitchTransactionTest, AFailedWriteEndsTheSwitchAsFailed) {
    // The read-back still holds the 1 of an earlier switch: it must not
    // confirm a request that did not go through whole.
    struct Case {
        const char* failing;
        QStringList written;
    };
    const Case cases[] = {
        {"NewCamID", {"MPServer.NewCamID \"C03\""}},
        {"NewServerID", {"MPServer.NewCamID \"C03\"", "MPServer.NewServerID \"S1\""}},
        {"Select",
         {"MPServer.NewCamID \"C03\"", "MPServer.NewServerID \"S1\"", "MPServer.Select 1"}},
    };
    const int linesBefore = int(logLines().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        engine.clearRecords();
        engine.clearFaults();
        boxes.clear();
        sleeps.clear();
        engine.setWriteCode(c.failing, 4);
        engine.set("MPServer", "SelectReadback", 1);
        EXPECT_EQ(switchCamera("S1", "C03", "Wall A", "(03) Dock"), Form1::SwitchOutcome::Failed);
        EXPECT_EQ(engine.writes(), c.written);
        EXPECT_EQ(readbacks(), 0);
        EXPECT_TRUE(sleeps.empty());
        EXPECT_EQ(boxTexts(), QStringList{"Switching failed!"});
        // The refresh before the box reads under the read-back's settings.
        EXPECT_EQ(engine.transfers().filter("Server0").first(),
                  "read(READ.CONNECT) Server001.ServerID");
        EXPECT_EQ(logLines().size(), linesBefore);
        EXPECT_TRUE(form->isEnabled());
        engine.setWriteCode(c.failing, 0);
    }
}

TEST_F(SwitchTransactionTest, SlowReadbacksKeepTheOneSecondCadence) {
    // A read-back that takes long (a server that stopped answering costs a
    // call timeout) shortens the pause after it, so a slow read adds only
    // its overrun of the one-second period to the time the window is held.
    const std::vector<std::int64_t> readTakes = {0, 400, 2000, 0, 999, 1000};
    std::size_t read = 0;
    engine.onTransfer = [&](const QString& transfer) {
        if (transfer.contains("SelectReadback"))
            steadyNowMs += readTakes.at(read++);
    };
    const std::int64_t start = steadyNowMs;
    EXPECT_EQ(switchCamera("S1", "C03", "Wall A", "(03) Dock"), Form1::SwitchOutcome::Failed);
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{1000, 600, 0, 1000, 1, 0}));
    EXPECT_EQ(steadyNowMs - start, 6 * 1000 + (2000 - 1000));
    EXPECT_EQ(busyDuringPauses, std::vector<bool>(6, true));
}

TEST_F(SwitchTransactionTest, GuardMakesNoCallAtAll) {
    for (auto [updating, attached] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{1, 0}}) {
        state.Updating = updating;
        state.MonitorAttached = attached;
        engine.scriptReadbacks({1});
        EXPECT_EQ(switchCamera("S1", "C03", "Wall A", "(03) Dock"), Form1::SwitchOutcome::Ignored);
        EXPECT_TRUE(engine.journal().isEmpty());
        EXPECT_TRUE(sleeps.empty());
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(form->isEnabled());
    }
}

TEST_F(SwitchTransactionTest, FocusReturnsToTheControlThatHadIt) {
    form->show();
    form->activateWindow();
    QComboBox* combo = form->controls().ComboCameraPort[1];
    combo->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), combo);
    engine.scriptReadbacks({1});
    switchCamera("S2", "C01", "Wall B", "(01) Gate");
    EXPECT_EQ(QApplication::focusWidget(), combo);
}

TEST_F(SwitchTransactionTest, LinkDeliveryWhilePollingLeavesTheOutcomeAlone) {
    // The change counter moves while the read-back is polled (another panel,
    // or this switch itself). The delivery is handled when the window is
    // enabled again; its refresh switches nothing and the outcome stands.
    engine.scriptReadbacks({0, 1});
    bool delivered = false;
    onSleep = [&](std::uint32_t) {
        if (!delivered) {
            delivered = true;
            QMetaObject::invokeMethod(
                form.get(), [this] { engine.deliver(3); }, Qt::QueuedConnection);
        }
    };
    EXPECT_EQ(switchCamera("S1", "C03", "Wall A", "(03) Dock"), Form1::SwitchOutcome::Confirmed);
    settle(); // the refresh the delivery started
    EXPECT_EQ(state.HandledChangeCounter, 3);
    EXPECT_EQ(engine.writes().size(), 3); // one switch only
    EXPECT_EQ(readbacks(), 2);
}

} // namespace
