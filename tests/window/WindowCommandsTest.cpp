// Refresh, Close and the display-only camera lists.
#include "PanelFixture.h"

#include "window/Program.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// ------------------------------------------------------------ Refresh, Close

class ProgramTest : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        addSmallInstallation();
        // Gives the first window's link the number 20, so that a test can name the links it
        // expects in the journal. Later ones count up from there.
        engine.setNextLinkId(20);
    }
    // topLevelWidgets() also lists hidden windows, so this counts the forms that still exist, not
    // just the visible ones. A replaced window that was not destroyed would make it 2.
    int topLevelForms() const {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<Form1*>(w) ? 1 : 0;
        return n;
    }
};

TEST_F(ProgramTest, RefreshRebuildsTheWindowInPlaceFromFreshReadings) {
    Program program({});
    ASSERT_FALSE(startProgram(program).has_value());
    QSignalSpy ended(&program, &Program::ended);
    // Three rounds, so that a window, an instance or a link left behind by one Refresh would add
    // up and be noticed.
    for (int round = 1; round <= 3; ++round) {
        Form1* old = program.form();
        // Position and size are both changed, but only the position passes to the new window. Its
        // size is 846 by 659 again, not 900 by 700.
        old->move(123, 77);
        old->resize(900, 700);
        old->controls().ErrorMessages->appendPlainText("typed by the operator");
        // The name differs in each round, so the text expected on port 1 can only come from a
        // reading made by this Refresh.
        engine.set("Server001", "Name", QStringLiteral("Wall A%1").arg(round));
        QTest::mouseClick(old->controls().RefreshButton, Qt::LeftButton);
        // The click only requests the reload, which is carried out while settle runs. After this
        // line old may be compared but no longer used.
        settle(program);
        Form1* now = program.form();
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now, old);
        EXPECT_EQ(topLevelForms(), 1);
        EXPECT_TRUE(now->isVisible());
        EXPECT_EQ(now->pos(), QPoint(123, 77));
        EXPECT_EQ(now->size(), QSize(846, 659));
        EXPECT_EQ(now->controls().SrvNamePort[0]->text(), QStringLiteral("Wall A%1").arg(round));
        const QString log = now->controls().ErrorMessages->toPlainText();
        EXPECT_FALSE(log.contains("typed by the operator"));
        // The log starts anew with the window: the line is there once, not once per round.
        EXPECT_EQ(log.count("Using server"), 1);
        EXPECT_EQ(engine.instancesAlive(), 2); // the new window's RASK1 and RASK2 only
        EXPECT_EQ(engine.openLinks(), 1);
    }
    EXPECT_EQ(ended.count(), 0);
    // The start opens link 20 and the three rounds open 21, 22 and 23. A Refresh closes the link
    // of the window it replaces, so 23 remains, the one open link counted in the last round.
    EXPECT_EQ(engine.journal().filter("CloseLink"),
              QStringList({"RASK2.CloseLink 20", "RASK2.CloseLink 21", "RASK2.CloseLink 22"}));
}

TEST_F(ProgramTest, RefreshWhileTheServerIsUnreachableShowsTheBoxOnceAndEnds) {
    Program program({});
    ASSERT_FALSE(startProgram(program).has_value());
    QSignalSpy ended(&program, &Program::ended);
    // Set after the start has succeeded, so that only the reload fails.
    engine.setUnreachable(true, "API_ServerNotRunning");
    QTest::mouseClick(program.form()->controls().RefreshButton, Qt::LeftButton);
    settle(program);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).toInt(), kExitContactFailed);
    // The old window does not come back when the reload fails: no form is left, and the program
    // ends with the contact status.
    EXPECT_EQ(program.form(), nullptr);
    EXPECT_EQ(topLevelForms(), 0);
}

// Retry on either load box, at start or at a Refresh, loads again as often
// as the operator asks; once the server answers, the window is shown and
// the panel goes on.
TEST_F(ProgramTest, RetryOnALoadsBoxLoadsAgainUntilTheServerAnswers) {
    // atRefresh chooses which load fails and contactFails how it fails. The title is what tells
    // the two boxes apart.
    struct Case {
        const char* what;
        bool atRefresh;
        bool contactFails; // else a configuration read fails
        const char* title;
    };
    const Case cases[] = {
        {"start, no contact", false, true, "Error"},
        {"start, a configuration read fails", false, false, "Tarnwick"},
        {"Refresh, no contact", true, true, "Error"},
        {"Refresh, a configuration read fails", true, false, "Tarnwick"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The boxes and the engine belong to the fixture and outlive a case. What the previous
        // case left must be gone before the next Program starts.
        boxes.clear();
        engine.clearFaults();
        engine.setUnreachable(false);
        Program program({});
        QSignalSpy ended(&program, &Program::ended);
        // Refresh needs a window to be clicked in, so these cases start without the fault. For the
        // others the fault must be there before start() is called.
        if (c.atRefresh) {
            ASSERT_FALSE(startProgram(program).has_value());
        }
        // Switches the case's own fault on or off, so that the steps below are the same for both
        // kinds.
        const auto fault = [&](bool on) {
            if (c.contactFails)
                engine.setUnreachable(on, "API_DeviceTimedOut: no answer");
            else if (on)
                engine.failRead("Server002", "CurCamID", 1, "API_DeviceTimedOut: no answer");
            else
                engine.clearFaults();
        };
        fault(true);
        // Retry twice while the fault lasts; it is gone before the third.
        answerBox = [&](const platform::MessageBoxRequest&) {
            // The box being answered is already in boxes, so a size of 3 means the third one is
            // open. The load that follows its Retry is the fourth, and it succeeds.
            if (boxes.size() == 3)
                fault(false);
            return platform::MessageBoxAnswer::Retry;
        };
        // Drops the reads of a successful start, so that the NumCameras count below covers only
        // the failing load and its repeats.
        engine.clearRecords();
        if (c.atRefresh)
            QTest::mouseClick(program.form()->controls().RefreshButton, Qt::LeftButton);
        else
            program.start();
        settle(program);
        // The handler refers to locals of this loop body and must not be called after they are
        // gone.
        answerBox = nullptr;
        ASSERT_EQ(boxes.size(), 3u);
        for (const auto& box : boxes) {
            EXPECT_EQ(box.title, c.title);
            EXPECT_TRUE(box.offerRetry);
        }
        EXPECT_EQ(ended.count(), 0);
        ASSERT_NE(program.form(), nullptr);
        EXPECT_TRUE(program.form()->isVisible());
        EXPECT_EQ(topLevelForms(), 1);
        // One read of NumCameras per load: three that failed and one that succeeded. It is
        // attempted even when there is no contact.
        EXPECT_EQ(engine.reads().filter("NumCameras").size(), 4);
        EXPECT_EQ(program.form()->controls().SrvNamePort[0]->text(), "Wall A");
        // The two instances belong to the window that is shown, so the failed loads have left none
        // behind.
        EXPECT_EQ(engine.instancesAlive(), 2);
    }
}

TEST_F(ProgramTest, ADoubleClickOnRefreshReloadsOnce) {
    Program program({});
    ASSERT_FALSE(startProgram(program).has_value());
    engine.clearRecords();
    // Both clicks reach the window before the event loop carries out the
    // first: the second is for the window the first one replaces.
    QPushButton* refresh = program.form()->controls().RefreshButton;
    QTest::mouseClick(refresh, Qt::LeftButton);
    QTest::mouseClick(refresh, Qt::LeftButton);
    settle(program);
    // A second reload would read NumCameras again and make this 2.
    EXPECT_EQ(engine.reads().filter("NumCameras").size(), 1);
    EXPECT_EQ(topLevelForms(), 1);
    ASSERT_NE(program.form(), nullptr);
    EXPECT_TRUE(program.form()->isVisible());
}

TEST_F(ProgramTest, CloseAndTheCloseBoxEndThePanelWithoutClosingTheLink) {
    // false presses the Close button and true closes the window itself. Both must end with the
    // same status and the same traces in the engine.
    for (bool closeBox : {false, true}) {
        engine.clearRecords();
        Program program({});
        ASSERT_FALSE(startProgram(program).has_value());
        QSignalSpy ended(&program, &Program::ended);
        if (closeBox)
            program.form()->close();
        else
            QTest::mouseClick(program.form()->controls().CloseButton, Qt::LeftButton);
        settle(program);
        ASSERT_EQ(ended.count(), 1);
        EXPECT_EQ(ended.at(0).at(0).toInt(), kExitOk);
        // Unlike a Refresh, the end of the panel journals no CloseLink, although the window and
        // its instances are gone.
        EXPECT_TRUE(engine.journal().filter("CloseLink").isEmpty());
        EXPECT_EQ(topLevelForms(), 0);
        EXPECT_EQ(engine.instancesAlive(), 0);
    }
}

// A switch runs on the window's worker while the window stays live: a close
// request that comes meanwhile must not destroy the window under it. Close
// and the window manager's close request alike are held until the switch
// has ended, then carried out.
TEST_F(ProgramTest, CloseRequestsDuringASwitchNeverDestroyTheWindowUnderIt) {
    // readbacks holds what the engine reports back during the switch: a 1 confirms it, while the
    // six zeros leave it unconfirmed.
    struct Case {
        const char* what;
        bool closeCommand; // else the window manager's close request
        std::vector<std::int32_t> readbacks;
    };
    const Case cases[] = {
        {"close box during an unconfirmed switch", false, {0, 0, 0, 0, 0, 0}},
        {"close box during a confirmed switch", false, {0, 0, 1}},
        {"Close during an unconfirmed switch", true, {0, 0, 0, 0, 0, 0}},
        {"Close during a confirmed switch", true, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program program({});
        ASSERT_FALSE(startProgram(program).has_value());
        QSignalSpy ended(&program, &Program::ended);
        // A QPointer becomes null when the form is destroyed, so the test can ask whether the
        // window still exists without touching freed memory.
        const QPointer<Form1> form = program.form();
        engine.scriptReadbacks(c.readbacks);
        // The worker stops in the switch's second pause until the test has
        // made its request.
        QSemaphore paused, resume;
        // Counted on the worker and read by the test thread, hence atomic.
        std::atomic<int> pauses = 0;
        onSleep = [&](std::uint32_t) {
            // Pauses other than the second return at once, so the switch is held at one point only
            // and runs on freely afterwards.
            if (++pauses != 2)
                return;
            // The signal has to come before the wait. In the other order the test would wait for
            // the worker and the worker for the test.
            paused.release();
            resume.acquire();
        };
        pickEntry(form->controls().ComboCameraPort[1], 0);
        // tryAcquire does not block, so a switch that never reaches its second pause ends in a
        // failed assertion and not in a deadlock. The request below must not be made before this
        // point.
        ASSERT_TRUE(waitUntil([&] { return paused.tryAcquire(); }));
        if (c.closeCommand)
            emit form->closeRequested();
        else
            form->close();
        QApplication::processEvents();
        // processEvents() alone does not carry out a deleteLater() at this level, so deferred
        // deletions are delivered explicitly. Otherwise a window already marked for deletion would
        // still pass as alive.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(form.isNull());
        EXPECT_FALSE(form->isUnloaded());
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(ended.count(), 0);
        // The worker may go on only after the checks above, which need the switch to be still
        // running. settle then lets it finish and the held request be carried out.
        resume.release();
        settle(program);
        EXPECT_GE(pauses, 2);
        // Exactly one end: the held request is neither lost nor carried out twice.
        ASSERT_EQ(ended.count(), 1);
        EXPECT_EQ(ended.at(0).at(0).toInt(), kExitOk);
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(engine.instancesAlive(), 0);
        // The hook refers to the semaphores and the counter of this iteration, so it is removed
        // before they are destroyed.
        onSleep = nullptr;
        boxes.clear();
    }
}

TEST_F(ProgramTest, FailedStartEndsWithTheLoadsStatus) {
    engine.failRead("Camera001", "Name", 1, "x");
    Program failing({});
    EXPECT_EQ(startProgram(failing), std::optional<int>(kExitConfigurationFailed));
    // The read fault is still set, yet the next start ends with kExitContactFailed: without
    // contact the load does not get as far as the configuration status.
    engine.setUnreachable(true);
    Program unreachable({});
    EXPECT_EQ(startProgram(unreachable), std::optional<int>(kExitContactFailed));
    // The engine is still unreachable, yet this start ends with kExitOk. With true as the second
    // option the outcome does not depend on contact.
    Program second({QString(), true});
    EXPECT_EQ(startProgram(second), std::optional<int>(kExitOk));
    // The three programs are still in scope, so the count of 0 comes from the failed starts
    // themselves and not from destructors.
    EXPECT_EQ(topLevelForms(), 0);
}

TEST_F(ProgramTest, EnterAndEscapePressNeitherButton) {
    Program program({});
    ASSERT_FALSE(startProgram(program).has_value());
    QSignalSpy ended(&program, &Program::ended);
    Form1* form = program.form();
    // Neither target is a button, so Enter or Escape could press one only if the window had made
    // it the default or cancel button.
    const std::vector<QWidget*> targets = {form->controls().CameraList1,
                                           form->controls().ComboCameraDedSrv[0]};
    for (QWidget* target : targets) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Escape);
    }
    settle(program);
    // Refresh would have replaced the form and Close would have ended the program. The same
    // pointer and no signal rule out both.
    EXPECT_EQ(program.form(), form);
    EXPECT_EQ(ended.count(), 0);
}

// ------------------------------------------------------------ display-only lists

class DisplayOnlyListTest : public PanelFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // Forty entries are more than the list shows at once, which the scrolling test needs. The
        // flag sends them all to one list: 1 to the multiplexer's, 0 to the dedicated one, where
        // D1 is the identifier of the server added below.
        for (int j = 1; j <= 40; ++j) {
            const bool dedicated = GetParam();
            engine.addCamera(j, {QStringLiteral("Cam %1").arg(j), dedicated ? 0 : 1, j,
                                 QStringLiteral("C%1").arg(j), "D1"});
        }
        engine.addServer(1, {"Desk", "D1", "C1", 0, 0});
        ASSERT_EQ(load(), Form1::LoadResult::Loaded);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        list = GetParam() ? form->controls().DedicatedCameraList : form->controls().CameraList1;
    }
    // The second round picks up what handlers have posted during the first.
    void settle() {
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // The rectangle is in viewport coordinates, so a click at this point must go to
    // list->viewport() and not to the list itself. The row has to be scrolled into view.
    QPoint rowCentre(int row) const { return list->visualItemRect(list->item(row)).center(); }

    // The one of the form's two camera lists that the parameter selects, set at the end of SetUp
    // once the form is loaded and shown.
    QListWidget* list = nullptr;
};

TEST_P(DisplayOnlyListTest, NothingStaysHighlightedAfterAnyOperatorAction) {
    struct Action {
        const char* name;
        std::function<void()> run;
    };
    // The order matters: the first action brings the focus to the list, and each later one starts
    // from the current row and scroll position that the earlier ones left.
    const std::vector<Action> actions = {
        {"focus by tab",
         [&] {
             // Starts at the widget before the list in the focus chain, so that the list gets the
             // focus through a Tab key and not through setFocus(), which carries a different focus
             // reason.
             QWidget* before = list->previousInFocusChain();
             before->setFocus();
             QTest::keyClick(before, Qt::Key_Tab);
         }},
        {"click", [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(2)); }},
        {"double-click",
         [&] { QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowCentre(3)); }},
        {"down", [&] { QTest::keyClick(list, Qt::Key_Down); }},
        {"up", [&] { QTest::keyClick(list, Qt::Key_Up); }},
        {"end", [&] { QTest::keyClick(list, Qt::Key_End); }},
        {"home", [&] { QTest::keyClick(list, Qt::Key_Home); }},
        {"page down", [&] { QTest::keyClick(list, Qt::Key_PageDown); }},
        {"page up", [&] { QTest::keyClick(list, Qt::Key_PageUp); }},
        {"typed", [&] { QTest::keyClicks(list, "C"); }},
        {"space", [&] { QTest::keyClick(list, Qt::Key_Space); }},
    };
    for (const Action& action : actions) {
        action.run();
        settle();
        // Checked after settle, so a highlight that is gone again once the events are processed is
        // accepted. What counts is what the operator is left with.
        EXPECT_TRUE(list->selectedItems().isEmpty()) << action.name;
        EXPECT_EQ(list->count(), 40) << action.name;
    }
    // The highlight must not be avoided by giving up the focus, since the list still has to be
    // scrolled with the keys.
    EXPECT_TRUE(list->hasFocus());
}

TEST_P(DisplayOnlyListTest, KeysKeepTheirEffectOnTheView) {
    list->setFocus();
    settle();
    ASSERT_EQ(list->verticalScrollBar()->value(), 0);
    QTest::keyClick(list, Qt::Key_PageDown);
    QTest::keyClick(list, Qt::Key_PageDown);
    settle();
    // Asks only for some scrolling, as the exact value depends on row height and window size.
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(list->selectedItems().isEmpty());
}

// false runs the tests on CameraList1 and true on DedicatedCameraList. The lambda puts a word for
// the list into the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(BothLists, DisplayOnlyListTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dedicated" : "Multiplexer"; });

} // namespace
