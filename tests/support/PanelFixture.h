#pragma once

#include "ChooseEntry.h"
#include "ProgramRun.h"
#include "QtPrinters.h"
#include "ScriptedRask.h"
#include "platform/MessageBox.h"
#include "window/Form1.h"
#include "window/Program.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarnwick::testing {

// A panel on the scripted engine: message boxes are recorded (and answered at
// once), pauses are recorded instead of waited, the clock stands still at
// 2026-12-16 09:30:15 and the locale is en_US. The steady clock moves only by
// the pauses, and by what a test adds to `steadyNowMs` (a slow call).
class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates a window on the panel state and runs its load step to its end;
    // a window whose load failed is unloaded, as its owner does.
    Form1::LoadResult load(const QString& arguments = QString());
    // What Refresh does: unloads the window, creates and loads a new one on
    // the same panel state.
    Form1::LoadResult reload();
    // The window's operations, each run to its end.
    Form1::SwitchOutcome switchCamera(const QString& serverId, const QString& cameraId,
                                      const QString& serverName, const QString& cameraName);
    Form1::RefreshOutcome refresh();
    // Delivers a value on the change monitor's link (see
    // ScriptedEngine::deliver) and waits for the refresh it may start.
    bool deliver(std::int32_t value, std::int32_t status = 0,
                 std::optional<std::int32_t> asLinkId = std::nullopt);
    // Waits until the window has no operation running.
    void settle();
    // Runs what was queued (window commands), then waits until `program`
    // has ended or shows a window with no operation running.
    static void settle(Program& program);

    // A small installation: cameras 1-3 on multiplexer inputs 1-3, camera 4
    // and 5 on the dedicated server D1, servers 1 and 2 on ports 1 and 2,
    // server 3 dedicated (D1).
    void addSmallInstallation();

    QStringList boxTexts() const;

    ScriptedEngine engine;
    PanelState state;
    StartupContext startup;
    std::unique_ptr<Form1> form;
    std::vector<platform::MessageBoxRequest> boxes;
    std::vector<std::uint32_t> sleeps;
    std::int64_t steadyNowMs = 0;
    // Called when a message box is shown (after it is recorded).
    std::function<void(const platform::MessageBoxRequest&)> onBox;
    // Answers a box (after onBox); OK when empty.
    std::function<platform::MessageBoxAnswer(const platform::MessageBoxRequest&)> answerBox;
    // Called at each pause (after it is recorded).
    std::function<void(std::uint32_t)> onSleep;
};

} // namespace tarnwick::testing
