/*
 * Gives marked combo boxes their own accessible interface, reporting name, value, drop-down list
 * and open state. Marking sets a dynamic property and, the first time, installs a factory with Qt.
 * When Qt later asks for an interface, the factory checks that property. A combo must be marked
 * before its interface is first requested, because Qt caches the answer.
 */
#include "CameraComboAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

namespace tarnwick {

namespace {

const char* const kNamedCameraCombo = "tarnwickNamedCameraCombo";

class CameraComboAccessible : public QAccessibleWidget {
public:
    explicit CameraComboAccessible(QComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    // Keeps label and selection apart: the name can stay "Output port 1 camera" while the value
    // follows the chosen entry.
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return combo()->accessibleName();
        case QAccessible::Value:
            return combo()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // The entries are read from the drop-down list, its one child.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    // Mirrors child(): the view is index 0; null or any other object gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == combo()->view() ? 0 : -1;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const bool open = combo()->view()->isVisible();
        s.expandable = true;
        s.expanded = open;
        s.collapsed = !open;
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // Both actions toggle the list, so repeating either one closes it again.
        if (combo()->view()->isVisible())
            combo()->hidePopup();
        else
            combo()->showPopup();
    }

private:
    // The cast holds because the constructor accepts only a QComboBox.
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* cameraComboFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QComboBox") && object &&
        object->property(kNamedCameraCombo).toBool())
        return new CameraComboAccessible(static_cast<QComboBox*>(object));
    // Null lets Qt try its other factories, so unmarked combos keep the standard interface.
    return nullptr;
}

} // namespace

void nameCameraComboForAssistiveTechnology(QComboBox* combo) {
    // The static initialiser runs once, however many combos are marked.
    static const bool installed = [] {
        QAccessible::installFactory(cameraComboFactory);
        return true;
    }();
    Q_UNUSED(installed);
    combo->setProperty(kNamedCameraCombo, true);
}

} // namespace tarnwick
