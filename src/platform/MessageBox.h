#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tarnwick::platform {

enum class MessageBoxIcon { None, Stop };

struct MessageBoxRequest {
    QString text;
    QString title;
    MessageBoxIcon icon = MessageBoxIcon::None;
    // Shown behind a "Show Details..." button when not empty; the text above
    // stays as it is.
    QString details = {};
};

// Shows a modal message box with a single OK button and waits until the
// operator closes it.
void showMessageBox(QWidget* parent, const MessageBoxRequest& request);

using MessageBoxHandler = std::function<void(const MessageBoxRequest&)>;
// In-process tests record and answer boxes here; an empty handler restores
// the real modal box. The program itself never sets one.
void setMessageBoxHandler(MessageBoxHandler handler);

} // namespace tarnwick::platform
