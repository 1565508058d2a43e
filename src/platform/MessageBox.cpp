/*
 * Shows a modal box, or passes the request unchanged, CR LF included, to a handler when one is
 * set; then no widget is created and the call returns as soon as the handler does.
 */
#include "platform/MessageBox.h"

#include <QMessageBox>

namespace tarnwick::platform {
namespace {
MessageBoxHandler& handler() {
    static MessageBoxHandler h;
    return h;
}
} // namespace

void showMessageBox(QWidget* parent, const MessageBoxRequest& request) {
    if (handler()) {
        handler()(request);
        return;
    }
    // The texts carry CR LF line ends; the label breaks lines at LF alone.
    QString shown = request.text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(request.icon == MessageBoxIcon::Stop ? QMessageBox::Critical
                                                         : QMessageBox::NoIcon,
                    request.title, shown, QMessageBox::Ok, parent);
    // Without this Qt guesses the format, and text that looks like markup would be rendered
    // instead of shown literally.
    box.setTextFormat(Qt::PlainText);
    if (!request.details.isEmpty())
        box.setDetailedText(request.details);
    box.exec();
}

void setMessageBoxHandler(MessageBoxHandler h) {
    handler() = std::move(h);
}

} // namespace tarnwick::platform
