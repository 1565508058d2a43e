#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace tarnwick::testing {

// Answers the panel's real message boxes as an operator would: watches for a
// shown message box, notes its title and text, and presses its OK button.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer();
    QStringList titles;
    QStringList texts;

private:
    void look();
    QTimer m_timer;
};

} // namespace tarnwick::testing
