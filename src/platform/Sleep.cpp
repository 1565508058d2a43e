#include "platform/Sleep.h"

#include <chrono>
#include <thread>

namespace tarnwick::platform {
namespace {
SleepHandler& handler() {
    static SleepHandler h;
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

void setSleepHandler(SleepHandler h) { handler() = std::move(h); }

} // namespace tarnwick::platform
