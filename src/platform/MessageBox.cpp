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
    QMessageBox box(request.icon == MessageBoxIcon::Stop ? QMessageBox::Critical
                                                         : QMessageBox::NoIcon,
                    request.title, request.text, QMessageBox::Ok, parent);
    box.exec();
}

void setMessageBoxHandler(MessageBoxHandler h) { handler() = std::move(h); }

} // namespace tarnwick::platform
