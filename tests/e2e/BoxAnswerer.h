#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace tarnwick::testing {

// Answers the panel's real message boxes as an operator would: watches for a
// shown message box, notes its title, text and details ("Show Details..."),
// and presses its OK button.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer();
    QStringList titles;
    QStringList texts;
    QStringList details;

private:
    void look();
    QTimer m_timer;
};

} // namespace tarnwick::testing
