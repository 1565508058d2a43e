#pragma once

#include <cstdint>
#include <functional>

namespace tarnwick::platform {

// Pauses the calling thread. Tests replace the pause so they never wait.
void Sleep(std::uint32_t milliseconds);

using SleepHandler = std::function<void(std::uint32_t milliseconds)>;
// Replaces the pause; an empty handler restores the real one.
void setSleepHandler(SleepHandler handler);

// Milliseconds of a steady clock, for measuring how long a call took. Tests
// replace it together with the pause, so that time passes only as they say.
std::int64_t steadyMs();

using SteadyClockHandler = std::function<std::int64_t()>;
// Replaces the steady clock; an empty handler restores the real one.
void setSteadyClockHandler(SteadyClockHandler handler);

} // namespace tarnwick::platform
