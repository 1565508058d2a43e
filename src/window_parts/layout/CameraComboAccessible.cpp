#include "CameraComboAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

#include <utility>

namespace tarnwick {

namespace {

const char* const kNamedCameraCombo = "tarnwickNamedCameraCombo";

// The shown entry is offered twice: as the Value text, which Qt's own
// clients read, and as read-only text, which is how the Linux accessibility
// bus carries a combo box's value to a screen reader (Qt's bridge sends no
// Value text for a combo box).
class CameraComboAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit CameraComboAccessible(QComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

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
        if (combo()->view()->isVisible())
            combo()->hidePopup();
        else
            combo()->showPopup();
    }

    // The shown entry as read-only text: no caret, no selection.
    QString text(int startOffset, int endOffset) const override {
        return combo()->currentText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(combo()->currentText().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* cameraComboFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QComboBox") && object &&
        object->property(kNamedCameraCombo).toBool())
        return new CameraComboAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}

} // namespace

void nameCameraComboForAssistiveTechnology(QComboBox* combo) {
    static const bool installed = [] {
        QAccessible::installFactory(cameraComboFactory);
        return true;
    }();
    Q_UNUSED(installed);
    combo->setProperty(kNamedCameraCombo, true);
    // A screen reader learns of a new shown entry as a change of the text.
    QObject::connect(combo, &QComboBox::currentTextChanged, combo,
                     [combo, shown = combo->currentText()](const QString& text) mutable {
                         const QString before = std::exchange(shown, text);
                         QAccessibleTextUpdateEvent event(combo, 0, before, text);
                         QAccessible::updateAccessibility(&event);
                     });
}

} // namespace tarnwick
