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
    // A Retry button beside OK.
    bool offerRetry = false;
};

// The button the operator closed the box with; closing it otherwise (Escape,
// the window manager) counts as OK.
enum class MessageBoxAnswer { Ok, Retry };

// Shows a modal message box with an OK button (and Retry, when asked) and
// waits until the operator closes it.
MessageBoxAnswer showMessageBox(QWidget* parent, const MessageBoxRequest& request);

using MessageBoxHandler = std::function<void(const MessageBoxRequest&)>;
using MessageBoxAnswerer = std::function<MessageBoxAnswer(const MessageBoxRequest&)>;
// In-process tests record and answer boxes here; an empty handler restores
// the real modal box. The program itself never sets one. A handler answers
// OK; an answerer gives the answer.
void setMessageBoxHandler(MessageBoxHandler handler);
void setMessageBoxAnswerer(MessageBoxAnswerer answerer);

} // namespace tarnwick::platform
