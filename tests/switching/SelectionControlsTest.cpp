// The eleven camera combo boxes: which camera and server a choice switches,
// and which selections switch nothing.
#include "PanelFixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

class SelectionControlsTest : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        for (int j = 1; j <= 4; ++j)
            engine.addCamera(
                j, {QStringLiteral("Cam %1").arg(j), 1, j, QStringLiteral("C%1").arg(j), ""});
        engine.addCamera(5, {"Lobby", 0, 0, "L5", "D1"});
        engine.addCamera(6, {"Hall", 0, 0, "H6", "D2"});
        engine.addCamera(7, {"Roof", 0, 0, "R7", "D2"});
        engine.addServer(1, {"Wall 4", "S4", "C1", 1, 4});
        engine.addServer(2, {"Desk 1", "D1", "L5", 0, 0});
        engine.addServer(3, {"Desk 2", "D2", "H6", 0, 0});
        ASSERT_EQ(load(), Form1::LoadResult::Loaded);
        engine.clearRecords();
    }
    // The writes of the switches chosen, once they have ended.
    QStringList switchWrites() {
        settle();
        return engine.writes();
    }
    Form1Controls& c() { return form->controls(); }
};

TEST_F(SelectionControlsTest, ChoiceSwitchesTheRowsCameraToTheRowsServer) {
    engine.scriptReadbacks({1});
    pickEntry(c().ComboCameraPort[3], 2);
    EXPECT_EQ(switchWrites(), QStringList({"MPServer.NewCamID \"C3\"",
                                           "MPServer.NewServerID \"S4\"", "MPServer.Select 1"}));

    engine.clearRecords();
    engine.scriptReadbacks({1});
    pickEntry(c().ComboCameraDedSrv[1], 1);
    EXPECT_EQ(switchWrites(), QStringList({"MPServer.NewCamID \"R7\"",
                                           "MPServer.NewServerID \"D2\"", "MPServer.Select 1"}));
    EXPECT_TRUE(form->controls().ErrorMessages->toPlainText().contains(
        "Switched server Desk 2 to camera Roof"));
}

TEST_F(SelectionControlsTest, OperatorChoicesFromTheListAndTheKeyboardSwitch) {
    form->show();
    QComboBox* combo = c().ComboCameraPort[3];
    ASSERT_EQ(combo->currentIndex(), 0);
    // Taking the entry already shown from the list is a choice too.
    engine.scriptReadbacks({1});
    chooseEntry(combo, 0);
    EXPECT_EQ(switchWrites().first(), "MPServer.NewCamID \"C1\"");
    engine.clearRecords();
    engine.scriptReadbacks({1});
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(switchWrites().size(), 3);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(switchWrites().first(), "MPServer.NewCamID \"C2\"");
}

TEST_F(SelectionControlsTest, SelectionsTheProgramMakesNeverSwitch) {
    c().ComboCameraPort[3]->setCurrentIndex(3);
    EXPECT_TRUE(switchWrites().isEmpty());

    engine.set("Server001", "CurCamID", QString("C2"));
    refresh();
    EXPECT_EQ(c().ComboCameraPort[3]->currentIndex(), 1);
    EXPECT_TRUE(switchWrites().isEmpty());
}

// Which switches a row's choices start, and what the row shows once they
// are over. The server of output port 4 (S4) and of dedicated row 1 (D1)
// start on a camera of their own list, on one they do not list, or on none.
TEST_F(SelectionControlsTest, ChoicesAndWhatTheRowShowsAfterwards) {
    struct Choice {
        int row; // 3: output port 4; 6: dedicated row 1
        int entry;
    };
    struct Case {
        const char* what;
        const char* portCarries;
        const char* dedicatedCarries;
        int portShownAtLoad;
        int dedicatedShownAtLoad;
        std::vector<Choice> choices; // each once the one before has ended
        QStringList cameraWrites;
        int portShownAfter;
        int dedicatedShownAfter;
        // The choices come while the first one's switch runs: the window
        // takes no input then, and only the first is carried out.
        bool together = false;
    };
    const Case cases[] = {
        {"the entry already shown", "C1", "L5", 0, 0, {{3, 0}}, {"C1"}, 0, 0},
        {"a server carrying a camera its row does not list",
         "L5",
         "H6",
         -1,
         -1,
         {{3, 1}, {6, 0}},
         {"C2", "L5"},
         1,
         0},
        {"a server carrying no camera", "", "", -1, -1, {{3, 0}}, {"C1"}, 0, -1},
        {"two choices in one row, in order",
         "C1",
         "L5",
         0,
         0,
         {{3, 2}, {3, 3}},
         {"C3", "C4"},
         3,
         0},
        {"choices in two rows, in order", "C1", "L5", 0, 0, {{6, 0}, {3, 1}}, {"L5", "C2"}, 1, 0},
        {"a second choice while the first runs",
         "C1",
         "L5",
         0,
         0,
         {{3, 2}, {3, 3}},
         {"C3"},
         2,
         0,
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        engine.set("Server001", "CurCamID", QString(k.portCarries));
        engine.set("Server002", "CurCamID", QString(k.dedicatedCarries));
        ASSERT_EQ(reload(), Form1::LoadResult::Loaded);
        EXPECT_EQ(c().ComboCameraPort[3]->currentIndex(), k.portShownAtLoad);
        EXPECT_EQ(c().ComboCameraDedSrv[0]->currentIndex(), k.dedicatedShownAtLoad);
        engine.clearRecords();
        const auto before = c().ErrorMessages->toPlainText().count("Switched server");
        // Each switch confirms at its first read-back.
        engine.scriptReadbacks(std::vector<std::int32_t>(k.choices.size(), 1));
        for (const Choice& choice : k.choices) {
            pickEntry(choice.row == 3 ? c().ComboCameraPort[3] : c().ComboCameraDedSrv[0],
                      choice.entry);
            if (!k.together)
                settle();
        }
        QStringList cameras;
        for (const QString& write : switchWrites().filter("NewCamID"))
            cameras << write.section('"', 1, 1);
        EXPECT_EQ(cameras, k.cameraWrites);
        EXPECT_EQ(c().ErrorMessages->toPlainText().count("Switched server") - before,
                  k.cameraWrites.size());
        EXPECT_EQ(c().ComboCameraPort[3]->currentIndex(), k.portShownAfter);
        EXPECT_EQ(c().ComboCameraDedSrv[0]->currentIndex(), k.dedicatedShownAfter);
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(form->isBusy());
    }
}

TEST_F(SelectionControlsTest, ADeliveryWhileTheSwitchRunsIsActedOnAfterIt) {
    // A change delivered while the switch runs (the monitor's refresh waits
    // for it): the switch is confirmed and logged, then the refresh shows
    // what the server carries, here still its camera from before.
    engine.scriptReadbacks({1});
    QComboBox* combo = c().ComboCameraPort[3];
    pickEntry(combo, 2);
    ASSERT_TRUE(engine.deliver(state.HandledChangeCounter + 1));
    EXPECT_EQ(switchWrites().size(), 3);
    EXPECT_TRUE(
        c().ErrorMessages->toPlainText().contains("Switched server Wall 4 to camera (03) Cam 3"));
    EXPECT_EQ(state.HandledChangeCounter, state.ChangeCounter);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(engine.writes().size(), 3); // showing it started no second switch
}

TEST_F(SelectionControlsTest, AChangeMadeElsewhereDuringTheWaitIsShownNotOverwritten) {
    // The operator routes camera 3 to port 4; while the panel waits for the
    // read-back, another client routes camera 4 there. The switch is
    // confirmed, and the row shows what the server carries in the end.
    engine.scriptReadbacks({0, 1});
    bool changedElsewhere = false;
    onSleep = [&](std::uint32_t) {
        if (changedElsewhere)
            return;
        changedElsewhere = true;
        engine.set("Server001", "CurCamID", QString("C4"));
        QMetaObject::invokeMethod(
            form.get(), [this] { engine.deliver(state.HandledChangeCounter + 2); },
            Qt::QueuedConnection);
    };
    QComboBox* combo = c().ComboCameraPort[3];
    pickEntry(combo, 2);
    EXPECT_EQ(switchWrites().size(), 3);
    EXPECT_TRUE(
        c().ErrorMessages->toPlainText().contains("Switched server Wall 4 to camera (03) Cam 3"));
    EXPECT_EQ(combo->currentIndex(), 3);
    EXPECT_EQ(state.HandledChangeCounter, state.ChangeCounter);
}

TEST_F(SelectionControlsTest, NoSelectionSwitchesNothing) {
    pickEntry(c().ComboCameraPort[3], -1);
    settle();
    EXPECT_TRUE(engine.journal().isEmpty());
}

TEST_F(SelectionControlsTest, FailedSwitchShowsWhatTheServerCarries) {
    // The server reports its camera: the refresh brings the row back to it.
    pickEntry(c().ComboCameraPort[3], 2);
    settle();
    EXPECT_EQ(boxTexts(), QStringList{"Switching failed!"});
    EXPECT_EQ(c().ComboCameraPort[3]->currentIndex(), 0);
    EXPECT_EQ(switchWrites().size(), 3); // the reselection started no second switch
}

TEST_F(SelectionControlsTest, FailedSwitchWithTheServerGoneShowsNoEntry) {
    pickEntry(c().ComboCameraDedSrv[1], 1);
    settle();
    ASSERT_EQ(boxes.size(), 1u); // the first switch failed while the server was up
    boxes.clear();
    engine.clearRecords();
    engine.set("Server003", "CurCamID", QString("R7"));
    refresh();
    ASSERT_EQ(c().ComboCameraDedSrv[1]->currentIndex(), 1);

    engine.setUnreachable(true);
    engine.clearRecords();
    pickEntry(c().ComboCameraDedSrv[1], 0);
    settle();
    EXPECT_EQ(boxTexts(), QStringList{"Switching failed!"});
    // What the server carries is not known: no entry rather than a camera it
    // may no longer carry.
    EXPECT_EQ(c().ComboCameraDedSrv[1]->currentIndex(), -1);
    EXPECT_EQ(switchWrites().size(), 1); // the first write failed: no Select

    // Once the server answers again, the change monitor's next delivery
    // reads the row again, though nothing changed; then it is known.
    engine.setUnreachable(false);
    engine.clearRecords();
    const std::int32_t unchanged = state.HandledChangeCounter;
    ASSERT_TRUE(deliver(unchanged));
    settle();
    EXPECT_EQ(c().ComboCameraDedSrv[1]->currentIndex(), 1);
    EXPECT_FALSE(engine.reads().filter("Server003.CurCamID").isEmpty());
    engine.clearRecords();
    ASSERT_TRUE(deliver(unchanged));
    settle();
    EXPECT_TRUE(engine.reads().isEmpty());
}

TEST_F(SelectionControlsTest, AReadingWhileTheFailureBoxIsOpenIsNotOverwritten) {
    // The switch was reported failed, but the multiplexer carried it out
    // late: a change delivered while the box is open shows it. Then the
    // server cannot be reached; the row keeps the server's word.
    onBox = [&](const platform::MessageBoxRequest&) {
        engine.set("Server001", "CurCamID", QString("C3"));
        ASSERT_TRUE(engine.deliver(state.HandledChangeCounter + 1));
        ASSERT_TRUE(waitUntil([&] { return state.HandledChangeCounter == state.ChangeCounter; }));
        engine.setUnreachable(true);
    };
    QComboBox* combo = c().ComboCameraPort[3];
    pickEntry(combo, 2);
    settle();
    EXPECT_EQ(boxTexts(), QStringList{"Switching failed!"});
    EXPECT_EQ(combo->currentIndex(), 2);
}

TEST_F(SelectionControlsTest, ChoiceFromTheListAfterAFailedSwitchStartsNoSecondSwitch) {
    // Taking an entry from the opened list with Return: the combo box may
    // apply the choice more than once while it handles that key; the failed
    // switch's reselection must stand and no second switch may start.
    form->show();
    QComboBox* combo = c().ComboCameraPort[3];
    combo->setFocus();
    combo->showPopup();
    combo->view()->setCurrentIndex(combo->model()->index(2, 0));
    QTest::keyClick(combo->view()->viewport(), Qt::Key_Return);
    EXPECT_EQ(switchWrites().size(), 3);
    EXPECT_EQ(boxTexts(), QStringList{"Switching failed!"});
    EXPECT_EQ(combo->currentIndex(), 0);
}

TEST_F(SelectionControlsTest, TheWheelOverAClosedComboBoxRoutesNothingFocusedOrNot) {
    form->show();
    QComboBox* combo = c().ComboCameraPort[3];
    for (bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        if (focused)
            combo->setFocus();
        else
            c().CloseButton->setFocus();
        for (int delta : {-120, 120}) {
            QWheelEvent wheel(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)), QPoint(),
                              QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(combo, &wheel);
            QApplication::processEvents();
            EXPECT_EQ(combo->currentIndex(), 0);
        }
    }
    EXPECT_TRUE(engine.journal().isEmpty());
}

// Type-ahead on a closed box would route at every letter typed: a letter
// opens the list and searches there instead, and only Return takes what it
// found. (Each case its own box: a list's search goes on from the letters
// typed into it just before.)
TEST_F(SelectionControlsTest, TypeAheadOnAClosedBoxSearchesItsListAndRoutesOnlyOnReturn) {
    form->show();
    struct Case {
        QComboBox* combo;
        const char* typed;
        const char* found;
        Qt::Key then;
        QStringList writes;
    };
    const Case cases[] = {
        {c().ComboCameraPort[3], "(", "(02) Cam 2", Qt::Key_Escape, {}},
        {c().ComboCameraDedSrv[1],
         "Ro",
         "Roof",
         Qt::Key_Return,
         {"MPServer.NewCamID \"R7\"", "MPServer.NewServerID \"D2\"", "MPServer.Select 1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        const QString shown = k.combo->currentText();
        k.combo->setFocus();
        QTest::keyClicks(k.combo, k.typed);
        ASSERT_TRUE(k.combo->view()->isVisible());
        EXPECT_EQ(k.combo->view()->currentIndex().data().toString(), k.found);
        EXPECT_EQ(k.combo->currentText(), shown);
        EXPECT_TRUE(switchWrites().isEmpty());
        engine.scriptReadbacks({1});
        QTest::keyClick(k.combo->view()->viewport(), k.then);
        EXPECT_EQ(switchWrites(), k.writes);
        engine.clearRecords();
    }
}

} // namespace
