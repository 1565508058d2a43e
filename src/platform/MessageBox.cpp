#include "platform/MessageBox.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace tarnwick::platform {
namespace {
MessageBoxAnswerer& answerer() {
    static MessageBoxAnswerer a;
    return a;
}

// Wide enough that window managers show the whole of a short title
// ("Tarnwick") beside their buttons, however short the text.
constexpr int kMinimumBoxWidth = 320;
} // namespace

MessageBoxAnswer showMessageBox(QWidget* parent, const MessageBoxRequest& request) {
    if (answerer())
        return answerer()(request);
    // The texts carry CR LF line ends; the label breaks lines at LF alone.
    QString shown = request.text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(request.icon == MessageBoxIcon::Stop ? QMessageBox::Critical
                                                         : QMessageBox::NoIcon,
                    request.title, shown, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    if (request.offerRetry)
        box.addButton(QMessageBox::Retry);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    if (!request.details.isEmpty())
        box.setDetailedText(request.details);
    // QMessageBox sizes itself to its text when shown; a layout spacer of
    // the minimum width keeps it from coming out narrower than that.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(
            new QSpacerItem(kMinimumBoxWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
            grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Retry) ? MessageBoxAnswer::Retry
                                                                 : MessageBoxAnswer::Ok;
}

void setMessageBoxHandler(MessageBoxHandler h) {
    if (!h) {
        answerer() = {};
        return;
    }
    answerer() = [h = std::move(h)](const MessageBoxRequest& request) {
        h(request);
        return MessageBoxAnswer::Ok;
    };
}

void setMessageBoxAnswerer(MessageBoxAnswerer a) {
    answerer() = std::move(a);
}

} // namespace tarnwick::platform
