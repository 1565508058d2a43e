// What assistive technology reads of the loaded window, and the panel driven
// by the keyboard alone.
#include "PanelFixture.h"

#include "platform/MessageBox.h"
#include "window/Program.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <set>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Reads the panel through QAccessible or drives it with key events. SetUp only scripts the small
// installation; a test then either loads the fixture's form or starts a whole Program, which
// builds a form of its own. Changes to that installation affect the names and values expected
// below.
class AccessibilityTest : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        addSmallInstallation();
    }
    // Presses Tab on whatever has the focus until `target` has it; false
    // when a whole round of the focus chain does not reach it.
    static bool tabTo(QWidget* target) {
        // Tab goes to the widget that has the focus at that moment, so a window must be active
        // before the call. The limit of 80 ends the loop if the target is outside the focus chain
        // or some widget keeps the Tab for itself.
        for (int i = 0; i < 80 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget() == target;
    }
};

TEST_F(AccessibilityTest, EveryControlIsNamedForItsRoleAndRowAndShowsItsValue) {
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    Form1Controls& c = form->controls();

    // One control with what it must report. The value is compared for editable texts and combo
    // boxes only; for the other roles it stays empty and unused.
    struct Case {
        QWidget* widget;
        QString name;
        QAccessible::Role role;
        QString value;
    };
    // The rows that the small installation fills are written out with their texts, and the two
    // loops below add the rows without a server. The message text is taken from the widget itself,
    // so only its way through the accessibility interface is checked.
    std::vector<Case> cases = {
        {c.CameraList1, "Cameras connected to the Multiplexer", QAccessible::List, ""},
        {c.DedicatedCameraList, "Camera on dedicated Servers", QAccessible::List, ""},
        {c.ErrorMessages, "Messages", QAccessible::EditableText, c.ErrorMessages->toPlainText()},
        {c.Picture1, "Multiplexer", QAccessible::Graphic, ""},
        {c.RefreshButton, "Refresh", QAccessible::Button, ""},
        {c.CloseButton, "Close", QAccessible::Button, ""},
        {c.SrvNamePort[0], "Output port 1 server", QAccessible::EditableText, "Wall A"},
        {c.ComboCameraPort[0], "Output port 1 camera", QAccessible::ComboBox, "(02) Yard"},
        {c.SrvNamePort[1], "Output port 2 server", QAccessible::EditableText, "Wall B"},
        {c.ComboCameraPort[1], "Output port 2 camera", QAccessible::ComboBox, "(03) Dock"},
        {c.DedSrvName[0], "Dedicated server 1", QAccessible::EditableText, "Desk"},
        {c.ComboCameraDedSrv[0], "Dedicated server 1 camera", QAccessible::ComboBox, "Roof"},
    };
    // Output ports 1 and 2 have servers, so the unassigned ones start at 3. The names count from 1
    // and the arrays from 0, hence n - 1.
    for (int n = 3; n <= kOutputPortRows; ++n) {
        cases.push_back({c.SrvNamePort[n - 1], QStringLiteral("Output port %1 server").arg(n),
                         QAccessible::EditableText, "Not assigned"});
        // The expected value is the box's own current text: the check is that the interface
        // reports the same, not which entry is selected.
        cases.push_back({c.ComboCameraPort[n - 1], QStringLiteral("Output port %1 camera").arg(n),
                         QAccessible::ComboBox, c.ComboCameraPort[n - 1]->currentText()});
    }
    // Only dedicated row 1 has a server. The others must report an empty camera, not one left over
    // from another row.
    for (int n = 2; n <= kDedicatedRows; ++n) {
        cases.push_back({c.DedSrvName[n - 1], QStringLiteral("Dedicated server %1").arg(n),
                         QAccessible::EditableText, "Not assigned"});
        cases.push_back({c.ComboCameraDedSrv[n - 1],
                         QStringLiteral("Dedicated server %1 camera").arg(n), QAccessible::ComboBox,
                         ""});
    }
    // Remembers the widgets the table has covered, for the walk over the whole tree further down.
    std::set<QObject*> listed;
    for (const Case& k : cases) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(k.widget);
        ASSERT_NE(iface, nullptr) << k.name.toStdString();
        EXPECT_EQ(iface->text(QAccessible::Name), k.name);
        EXPECT_EQ(iface->role(), k.role) << k.name.toStdString();
        if (k.role != QAccessible::List && k.role != QAccessible::Graphic &&
            k.role != QAccessible::Button) {
            EXPECT_EQ(iface->text(QAccessible::Value), k.value) << k.name.toStdString();
            // The accessibility bus carries the value as the control's text.
            QAccessibleTextInterface* text = iface->textInterface();
            // An interface without text support returns null here, so this has to stop the test
            // before the text is read.
            ASSERT_NE(text, nullptr) << k.name.toStdString();
            EXPECT_EQ(text->text(0, text->characterCount()), k.value) << k.name.toStdString();
        }
        listed.insert(k.widget);
    }
    // The lists read their entries as their items.
    QAccessibleInterface* cameras = QAccessible::queryAccessibleInterface(c.CameraList1);
    // An empty list has no child 0 to compare, and this assertion stops the test before it is
    // asked for.
    ASSERT_GT(cameras->childCount(), 0);
    EXPECT_EQ(cameras->child(0)->text(QAccessible::Name), c.CameraList1->item(0)->text());

    // Walking the whole tree: every control that takes the focus or shows
    // data is one of the table's.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* iface) {
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface* child = iface->child(i);
            auto* widget = qobject_cast<QWidget*>(child->object());
            // List items, for example, have no widget behind them. They are skipped together with
            // anything below them.
            if (!widget)
                continue;
            // Line edits and item views count even with Qt::NoFocus, because they show data that
            // must be readable although Tab does not stop there.
            const bool control = widget->focusPolicy() != Qt::NoFocus ||
                                 qobject_cast<QLineEdit*>(widget) ||
                                 qobject_cast<QAbstractItemView*>(widget);
            // Parts of a control (a list's viewport, the drop-down list of a
            // combo box) are read through the control.
            const bool part = !widget->parentWidget() ||
                              qobject_cast<QAbstractItemView*>(widget->parentWidget()) ||
                              widget->parentWidget() == c.ErrorMessages ||
                              qobject_cast<QComboBox*>(widget->window()->parentWidget()) ||
                              widget->isWindow();
            if (control && !part) {
                // A focusable control added to the window fails here until the table has a row for
                // it. The message gives its class, object name and parent so that it can be found.
                EXPECT_TRUE(listed.count(widget))
                    << widget->metaObject()->className() << " "
                    << widget->objectName().toStdString() << " in "
                    << widget->parentWidget()->objectName().toStdString();
            }
            // The walk goes on below parts and plain containers too, since a container is not a
            // control itself but holds the controls.
            walk(child);
        }
    };
    walk(QAccessible::queryAccessibleInterface(form.get()));
}

TEST_F(AccessibilityTest, EveryFunctionIsReachedByKeysAlone) {
    Program program({});
    // startProgram returns a status only if the start has already ended the program. No value
    // means that the window is up.
    ASSERT_FALSE(startProgram(program).has_value());
    QSignalSpy ended(&program, &Program::ended);
    Form1* form = program.form();
    // The keyboard focus needs an active window. Without one focusWidget() can be null, and tabTo
    // would have nothing to press Tab on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    ASSERT_EQ(QApplication::focusWidget(), form->controls().ErrorMessages);

    // A camera for output port 1, chosen with the keys.
    engine.scriptReadbacks({1});
    ASSERT_TRUE(tabTo(form->controls().ComboCameraPort[0]));
    QTest::keyClick(form->controls().ComboCameraPort[0], Qt::Key_Down);
    settle(program);
    EXPECT_TRUE(form->controls().ErrorMessages->toPlainText().contains(
        "Switched server Wall A to camera (03) Dock"));

    // Refresh by Enter: a new window in place of the old one.
    ASSERT_TRUE(tabTo(form->controls().RefreshButton));
    QTest::keyClick(form->controls().RefreshButton, Qt::Key_Return);
    settle(program);
    ASSERT_NE(program.form(), nullptr);
    EXPECT_NE(program.form(), form);
    // The old form has been replaced, so its pointer was good for the comparison only. The test
    // goes on with the new one, which must become active before Tab can be used again.
    form = program.form();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));

    // Close by Space.
    ASSERT_TRUE(tabTo(form->controls().CloseButton));
    QTest::keyClick(form->controls().CloseButton, Qt::Key_Space);
    settle(program);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).toInt(), kExitOk);
}

TEST_F(AccessibilityTest, MessageBoxesReadAsDialogsWithTheirTextAndAFocusedOk) {
    platform::setMessageBoxHandler({}); // the real box
    QWidget parent;
    // Set after the checks in the timer. If the timer does not find the box, the ASSERT leaves
    // only the lambda, this stays false, and the last check fails the test.
    bool inspected = false;
    // showMessageBox does not return until the box is closed, so the checks are queued beforehand
    // and run from the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
        EXPECT_TRUE(iface->role() == QAccessible::Dialog ||
                    iface->role() == QAccessible::AlertMessage);
        EXPECT_EQ(iface->text(QAccessible::Name), "Tarnwick");
        // The box can be the active modal widget before the focus has arrived, so the focus is
        // waited for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; }));
        EXPECT_EQ(QApplication::focusWidget(), box->button(QMessageBox::Ok));
        // The text is read from the box's label.
        bool textFound = false;
        for (QLabel* label : box->findChildren<QLabel*>())
            if (QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name) ==
                "Switching failed!")
                textFound = true;
        EXPECT_TRUE(textFound);
        inspected = true;
        // Closes the box. Without this click showMessageBox would not return and the test would
        // hang.
        box->button(QMessageBox::Ok)->click();
    });
    platform::showMessageBox(&parent, {QStringLiteral("Switching failed!"),
                                       QStringLiteral("Tarnwick"), platform::MessageBoxIcon::None});
    EXPECT_TRUE(inspected);
}

} // namespace
