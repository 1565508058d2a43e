// The window commands: Refresh, Close, and the two camera lists that show
// cameras but never keep an entry highlighted.
#include "window/Form1.h"

#include <QEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

namespace tarnwick {

namespace {

void clearListSelection(QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return;
    // Only the highlight goes: entries, current row, scroll position and
    // focus stay, so the keys keep their normal effect on the list.
    for (QListWidgetItem* item : selected)
        item->setSelected(false);
}

// Watches a display-only list for the operator's actions (focus, keys,
// clicks) and clears its selection once the list has handled each of them.
class DisplayOnlyList : public QObject {
public:
    DisplayOnlyList(QListWidget* list, std::function<void()> clear)
        : QObject(list), m_clear(std::move(clear)) {
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
        connect(list, &QListWidget::itemSelectionChanged, this, [this] { m_clear(); });
        connect(list, &QListWidget::itemClicked, this, [this] { m_clear(); });
        connect(list, &QListWidget::itemDoubleClicked, this, [this] { m_clear(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // After the view's own handling of the same event.
            QTimer::singleShot(0, this, [this] { m_clear(); });
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::function<void()> m_clear;
};

// Enter on a push button with the focus presses it, as Space does. (Qt does
// this only for the buttons of a dialog, through their auto-default
// property, which would also change how they are drawn.)
class EnterPresses : public QObject {
public:
    explicit EnterPresses(QPushButton* button) : QObject(button) {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        static_cast<QPushButton*>(watched)->click();
        return true;
    }
};

} // namespace

void Form1::connectWindowCommands() {
    connect(m_controls.RefreshButton, &QPushButton::clicked, this, &Form1::RefreshButton_Click);
    connect(m_controls.CloseButton, &QPushButton::clicked, this, &Form1::CloseButton_Click);
    new EnterPresses(m_controls.RefreshButton);
    new EnterPresses(m_controls.CloseButton);
    new DisplayOnlyList(m_controls.CameraList1, [this] { ClearCameraListSelection(); });
    new DisplayOnlyList(m_controls.DedicatedCameraList, [this] { ClearDedicatedListSelection(); });
}

void Form1::RefreshButton_Click() {
    emit refreshRequested();
}

void Form1::CloseButton_Click() {
    emit closeRequested();
}

void Form1::ClearCameraListSelection() {
    clearListSelection(m_controls.CameraList1);
}

void Form1::ClearDedicatedListSelection() {
    clearListSelection(m_controls.DedicatedCameraList);
}

} // namespace tarnwick
