#pragma once

#include <functional>
#include <optional>

namespace tarnwick {
class Form1;
class Program;
} // namespace tarnwick

namespace tarnwick::testing {

// How long a test waits for something the panel does on its own: far beyond
// any healthy run, so that reaching it means the panel hangs.
inline constexpr int kPanelWaitMs = 120000;

// Handles events until `done` holds; false when it did not within the wait.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = kPanelWaitMs);

// Starts `program` and handles events until its window is shown or it has
// ended: the exit status when it ended, nothing when the window is shown.
std::optional<int> startProgram(Program& program);

// Handles events until `form` has no operation running and none asked for.
bool waitUntilIdle(const Form1& form);

} // namespace tarnwick::testing
