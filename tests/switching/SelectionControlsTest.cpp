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
    // The transaction starts from the event loop, once the combo box has
    // finished handling the selection.
    QStringList switchWrites() const {
        QApplication::processEvents();
        return engine.writes();
    }
    Form1Controls& c() { return form->controls(); }
};

TEST_F(SelectionControlsTest, ChoiceSwitchesTheRowsCameraToTheRowsServer) {
    engine.scriptReadbacks({1});
    c().ComboCameraPort[3]->setCurrentIndex(2);
    EXPECT_EQ(switchWrites(), QStringList({"MPServer.NewCamID \"C3\"",
                                           "MPServer.NewServerID \"S4\"", "MPServer.Select 1"}));

    engine.clearRecords();
    engine.scriptReadbacks({1});
    c().ComboCameraDedSrv[1]->setCurrentIndex(1);
    EXPECT_EQ(switchWrites(), QStringList({"MPServer.NewCamID \"R7\"",
                                           "MPServer.NewServerID \"D2\"", "MPServer.Select 1"}));
    EXPECT_TRUE(form->controls().ErrorMessages->toPlainText().contains(
        "Switched server Desk 2 to camera Roof"));
}

TEST_F(SelectionControlsTest, OperatorKeyboardChoiceSwitchesAndTheShownEntryDoesNot) {
    form->show();
    QComboBox* combo = c().ComboCameraPort[3];
    combo->setFocus();
    ASSERT_EQ(combo->currentIndex(), 0);
    QTest::keyClick(combo, Qt::Key_Home); // already on the first entry: no change
    EXPECT_TRUE(switchWrites().isEmpty());
    engine.scriptReadbacks({1});
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(switchWrites().size(), 3);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(switchWrites().first(), "MPServer.NewCamID \"C2\"");
}

TEST_F(SelectionControlsTest, ProgramSelectionsSwitchOnlyOutsideLoadsAndRefreshes) {
    state.Updating = 1;
    c().ComboCameraPort[3]->setCurrentIndex(3);
    state.Updating = 0;
    EXPECT_TRUE(switchWrites().isEmpty());

    engine.set("Server001", "CurCamID", QString("C2"));
    form->RefreshCurrentSelections();
    EXPECT_EQ(c().ComboCameraPort[3]->currentIndex(), 1);
    EXPECT_TRUE(switchWrites().isEmpty());

    // With no load or refresh running, the guard lets a program selection through.
    engine.scriptReadbacks({1});
    c().ComboCameraPort[3]->setCurrentIndex(0);
    EXPECT_EQ(switchWrites().size(), 3);
}

TEST_F(SelectionControlsTest, ConfirmedSwitchShowsItsCameraAfterADeliveryBetweenChoiceAndSwitch) {
    engine.scriptReadbacks({1});
    QComboBox* combo = c().ComboCameraPort[3];
    combo->setCurrentIndex(2); // the switch starts from the event loop
    // A change delivered before the switch ran: the refresh puts back the
    // camera the server still carries.
    ASSERT_TRUE(engine.deliver(state.HandledChangeCounter + 1));
    ASSERT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(switchWrites().size(), 3);
    EXPECT_TRUE(
        c().ErrorMessages->toPlainText().contains("Switched server Wall 4 to camera (03) Cam 3"));
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(switchWrites().size(), 3); // showing it started no second switch
}

TEST_F(SelectionControlsTest, NoSelectionSwitchesNothing) {
    c().ComboCameraPort[3]->setCurrentIndex(-1);
    QApplication::processEvents();
    EXPECT_TRUE(engine.journal().isEmpty());
}

TEST_F(SelectionControlsTest, FailedSwitchShowsWhatTheServerCarries) {
    // The server reports its camera: the refresh brings the row back to it.
    c().ComboCameraPort[3]->setCurrentIndex(2);
    QApplication::processEvents();
    EXPECT_EQ(boxTexts(), QStringList{"Switching failed!"});
    EXPECT_EQ(c().ComboCameraPort[3]->currentIndex(), 0);
    EXPECT_EQ(switchWrites().size(), 3); // the reselection started no second switch
}

TEST_F(SelectionControlsTest, FailedSwitchWithTheServerGoneShowsThePreviousEntry) {
    c().ComboCameraDedSrv[1]->setCurrentIndex(1);
    QApplication::processEvents();
    ASSERT_EQ(boxes.size(), 1u); // the first switch failed while the server was up
    boxes.clear();
    engine.clearRecords();
    engine.set("Server003", "CurCamID", QString("R7"));
    form->RefreshCurrentSelections();
    ASSERT_EQ(c().ComboCameraDedSrv[1]->currentIndex(), 1);

    engine.setUnreachable(true);
    engine.clearRecords();
    c().ComboCameraDedSrv[1]->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_EQ(boxTexts(), QStringList{"Switching failed!"});
    EXPECT_EQ(c().ComboCameraDedSrv[1]->currentIndex(), 1);
    EXPECT_EQ(switchWrites().size(), 3);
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

TEST_F(SelectionControlsTest, WheelOverAnUnfocusedComboBoxChangesNothing) {
    form->show();
    QComboBox* combo = c().ComboCameraPort[3];
    c().CloseButton->setFocus();
    QWheelEvent wheel(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    QApplication::processEvents();
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_TRUE(engine.journal().isEmpty());
}

} // namespace
