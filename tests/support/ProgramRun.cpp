/*
 * Handles Qt events in a test until a condition on the panel holds or the time limit passes.
 */
#include "ProgramRun.h"

#include "window/Program.h"

#include <QTest>

namespace tarnwick::testing {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    return QTest::qWaitFor(done, timeoutMs);
}

std::optional<int> startProgram(Program& program) {
    bool shown = false;
    // Connected before start(), in case shown is emitted during that call, and disconnected
    // afterwards because the lambda writes to a local.
    const QMetaObject::Connection connection =
        QObject::connect(&program, &Program::shown, [&shown] { shown = true; });
    program.start();
    waitUntil([&] { return shown || program.exitStatus().has_value(); });
    QObject::disconnect(connection);
    return program.exitStatus();
}

bool waitUntilIdle(const Form1& form) {
    return waitUntil([&form] { return !form.isBusy(); });
}

} // namespace tarnwick::testing
