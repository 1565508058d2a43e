#include "WholeNameTip.h"

#include <QComboBox>
#include <QEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QToolTip>

namespace tarnwick {

namespace {

// The width the box has for its text, as its style lays it out.
int textRoom(const QLineEdit& box) {
    QStyleOptionFrame option;
    option.initFrom(&box);
    option.lineWidth =
        box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box) : 0;
    const QRect contents = box.style()->subElementRect(QStyle::SE_LineEditContents, &option, &box);
    const QMargins margins = box.textMargins();
    // QLineEdit keeps two pixels clear at either side of its text.
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

int textRoom(const QComboBox& box) {
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.editable = box.isEditable();
    option.frame = box.hasFrame();
    return box.style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box)
        .width();
}

class WholeNameTip : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip)
            return false;
        auto* box = static_cast<QWidget*>(watched);
        QString text;
        int room = 0;
        if (const auto* name = qobject_cast<QLineEdit*>(box)) {
            text = name->text();
            room = textRoom(*name);
        } else if (const auto* camera = qobject_cast<QComboBox*>(box)) {
            text = camera->currentText();
            room = textRoom(*camera);
        }
        if (text.isEmpty() || box->fontMetrics().horizontalAdvance(text) <= room) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        // Escaped, then marked as rich text: shown as the letters it holds,
        // on one line as in its box.
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                           QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
                               QStringLiteral("</p>"),
                           box);
        return true;
    }
};

} // namespace

void showCutNamesWhole(QLineEdit* nameBox) {
    nameBox->installEventFilter(new WholeNameTip(nameBox));
}

void showCutNamesWhole(QComboBox* cameraBox) {
    cameraBox->installEventFilter(new WholeNameTip(cameraBox));
}

} // namespace tarnwick
