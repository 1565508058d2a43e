#pragma once

#include <cstdint>
#include <functional>

namespace tarnwick::platform {

// Pauses the calling thread. Tests replace the pause so they never wait.
void Sleep(std::uint32_t milliseconds);

using SleepHandler = std::function<void(std::uint32_t milliseconds)>;
// Replaces the pause; an empty handler restores the real one.
void setSleepHandler(SleepHandler handler);

} // namespace tarnwick::platform
