/*
 * Polls the top-level widgets on a timer, which also fires inside a modal box's own event loop,
 * and clicks a button on the first visible message box.
 */
#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace tarnwick::testing {

BoxAnswerer::BoxAnswerer() {
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::look);
    m_timer.start();
}

void BoxAnswerer::look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible())
            continue;
        titles.append(box->windowTitle());
        texts.append(box->text());
        details.append(box->detailedText());
        const QMessageBox::StandardButton pressed = answer ? answer(*box) : QMessageBox::Ok;
        box->button(pressed)->click();
        // The click may close or open windows, so the list taken before it is not followed
        // further.
        return;
    }
}

} // namespace tarnwick::testing
