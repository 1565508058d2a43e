#include "ChooseEntry.h"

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
    // The switch runs from the event loop once the box handled the key.
    QApplication::processEvents();
}

void pickEntry(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

} // namespace tarnwick::testing
