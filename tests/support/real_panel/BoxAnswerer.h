#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace tarnwick::testing {

// Answers the panel's real message boxes as an operator would: watches for a
// shown message box, notes its title, text and details ("Show Details..."),
// and presses its OK button, or the button `answer` gives.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer();
    // The button to press on a box just seen; OK when empty.
    std::function<QMessageBox::StandardButton(QMessageBox&)> answer;
    QStringList titles;
    QStringList texts;
    QStringList details;

private:
    void look();
    QTimer m_timer;
};

} // namespace tarnwick::testing
