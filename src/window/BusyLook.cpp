#include "window/BusyLook.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace tarnwick {

namespace {

bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// True when `widget` is `window`, a child of it, or a popup (a combo box's
// list) that belongs to it.
bool belongsTo(const QWidget* widget, const QWidget& window) {
    for (; widget; widget = widget->parentWidget())
        if (widget == &window)
            return true;
    return false;
}

} // namespace

BusyLook::BusyLook(QWidget& window) : QObject(&window), m_window(window) {
    m_blink.setSingleShot(true);
    m_blink.setInterval(kBlinkMs);
    connect(&m_blink, &QTimer::timeout, this, &BusyLook::disableWindow);
}

BusyLook::~BusyLook() {
    setBusy(false);
}

void BusyLook::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        qApp->installEventFilter(this);
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_blink.start();
        return;
    }
    m_blink.stop();
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);
    if (m_disabled) {
        m_disabled = false;
        m_window.setEnabled(true);
        if (m_focus && m_focus->window() == &m_window)
            m_focus->setFocus(Qt::OtherFocusReason);
    }
}

void BusyLook::disableWindow() {
    m_focus = QApplication::focusWidget();
    m_disabled = true;
    m_window.setEnabled(false);
}

bool BusyLook::eventFilter(QObject* watched, QEvent* event) {
    if (!m_busy || !isInput(event->type()) || !watched->isWidgetType())
        return false;
    return belongsTo(static_cast<QWidget*>(watched), m_window);
}

} // namespace tarnwick
