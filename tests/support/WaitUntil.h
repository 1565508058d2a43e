#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>

namespace tarnwick::testing {

// Runs the event loop until `done` holds or the deadline passes; false then.
template <typename Predicate> bool waitUntil(Predicate done, int deadlineMs) {
    const QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

} // namespace tarnwick::testing
