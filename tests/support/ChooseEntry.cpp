/*
 * Operates a combo box for tests, either through its open list with a key press, waiting for a
 * Form1 window to become idle, or directly by index and signal.
 */
#include "ChooseEntry.h"

#include "ProgramRun.h"
#include "window/Form1.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>

namespace tarnwick::testing {

void chooseEntry(QComboBox* combo, int index) {
    combo->setFocus();
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    view->setCurrentIndex(combo->model()->index(index, 0));
    QTest::keyClick(view->viewport(), Qt::Key_Return);
    // The switch runs on the window's worker; wait for its end.
    QApplication::processEvents();
    if (const auto* form = qobject_cast<const Form1*>(combo->window()))
        waitUntilIdle(*form);
}

void pickEntry(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for choices by the user.
    emit combo->activated(index);
}

} // namespace tarnwick::testing
