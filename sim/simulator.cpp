#include "simulator.h"

#include "catalogue.h"
#include "latin1.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace vidmux {

void log(const std::string& line) {
    std::string text = "vidmux-sim: " + line + "\n";
    std::fputs(text.c_str(), stderr);
}

Simulator::Simulator(const ServerOptions& o, Topology topology)
    : options(o), router(std::move(topology), o.switchDelay),
      failReads(o.failReads.begin(), o.failReads.end()), readDelayMs(int(o.readDelay.count())) {
    router.setNeverConfirm(o.neverConfirm);
}

void Simulator::advanceLocked() {
    for (const CompletedSwitch& done : router.advance(Clock::now())) {
        std::string line = deviceName(kServerPrefix, int(done.serverIndex) + 1) +
                           " CurCamID = " + quotedForLog(done.cameraId);
        line += done.changed ? ", SomethingChanged = " + std::to_string(router.changeCounter())
                             : " (unchanged)";
        log(line);
    }
}

void Simulator::waitWhileHung() {
    for (;;) {
        Clock::time_point until;
        {
            std::lock_guard lock(mutex);
            until = hangUntil;
        }
        auto now = Clock::now();
        if (now >= until) {
            return;
        }
        std::this_thread::sleep_until(std::min(until, now + std::chrono::milliseconds(50)));
    }
}

std::string Simulator::faultsLocked() const {
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (router.neverConfirm()) {
        add("switches are accepted but never carried out nor confirmed");
    }
    if (!failReads.empty()) {
        std::string targets;
        for (const std::string& target : failReads) {
            targets += (targets.empty() ? "" : ", ") + target;
        }
        add("reads of " + targets + " fail on purpose");
    }
    if (int delay = readDelayMs.load(); delay > 0) {
        add("every read is delayed by " + std::to_string(delay) + " ms");
    }
    if (Clock::now() < hangUntil) {
        add("the device server hangs");
    }
    return text;
}

void Simulator::failRead(std::string_view target) {
    std::lock_guard lock(mutex);
    std::string canonical = canonicalReadTarget(router.topology(), target);
    failReads.insert(canonical);
    log("SimFailRead " + canonical);
}

void Simulator::clearFaults() {
    std::lock_guard lock(mutex);
    failReads.clear();
    router.setNeverConfirm(false);
    readDelayMs = 0;
    hangUntil = Clock::time_point{};
    log("SimClearFaults");
}

void Simulator::setNeverConfirm(bool on) {
    std::lock_guard lock(mutex);
    router.setNeverConfirm(on);
    log(std::string("SimNeverConfirm ") + (on ? "1" : "0"));
}

void Simulator::hang(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex);
    hangUntil = Clock::now() + duration;
    log("SimHang " + std::to_string(duration.count()));
}

void Simulator::setReadDelay(std::chrono::milliseconds delay) {
    readDelayMs = int(delay.count());
    log("SimReadDelay " + std::to_string(delay.count()));
}

void Simulator::completeSwitches() {
    std::lock_guard lock(mutex);
    log("SimCompleteSwitches");
    router.hurryPending(Clock::now());
    advanceLocked();
}

void Simulator::resetCounters() {
    servedReads = 0;
    log("SimResetCounters");
}

} // namespace vidmux
