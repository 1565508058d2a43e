/*
 * Pause and clock each go through a replaceable handler of their own, kept in a function-local
 * static that starts empty. Nothing links the two here: replacing one leaves the other real.
 */
#include "platform/Sleep.h"

#include <chrono>
#include <thread>

namespace tarnwick::platform {
namespace {
SleepHandler& handler() {
    static SleepHandler h;
    return h;
}
SteadyClockHandler& clockHandler() {
    static SteadyClockHandler h;
    return h;
}
} // namespace

void Sleep(std::uint32_t milliseconds) {
    if (handler()) {
        handler()(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void setSleepHandler(SleepHandler h) {
    handler() = std::move(h);
}

std::int64_t steadyMs() {
    if (clockHandler())
        return clockHandler()();
    // The epoch is unspecified, so only the difference between two readings has a meaning.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setSteadyClockHandler(SteadyClockHandler h) {
    clockHandler() = std::move(h);
}

} // namespace tarnwick::platform
