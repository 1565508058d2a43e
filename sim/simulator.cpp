/*
 * Carries out due switches and applies the deliberate faults to requests, with one mutex around
 * the shared state. The fault commands change that state and log what they did; those that alter a
 * hang or the read delay also wake the waiting requests, which then work out their end time again.
 * Functions ending in Locked expect the caller to hold the mutex, which is not recursive, so they
 * must not take it themselves.
 */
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
    // The counter is read after advance() has returned, so several changes completed by one call
    // are logged with the same value. Server indexes start at 0 and device numbers at 1.
    for (const CompletedSwitch& done : router.advance(Clock::now())) {
        std::string line = deviceName(kServerPrefix, int(done.serverIndex) + 1) +
                           " CurCamID = " + quotedForLog(done.cameraId);
        line += done.changed ? ", SomethingChanged = " + std::to_string(router.changeCounter())
                             : " (unchanged)";
        log(line);
    }
}

bool Simulator::mustWait(int delayedReads) const {
    // The delay is atomic, so this case is answered without taking the mutex. The result holds
    // only for this moment; waitOnPurpose() tests both conditions again.
    if (delayedReads > 0 && readDelayMs.load() > 0) {
        return true;
    }
    std::lock_guard lock(mutex);
    return Clock::now() < hangUntil;
}

void Simulator::waitOnPurpose(int delayedReads) {
    // wait_until() releases the mutex while it sleeps, so fault commands and other requests can go
    // on meanwhile.
    std::unique_lock lock(mutex);
    if (Clock::now() < hangUntil) {
        ++m_requestsHeld;
        // A wake-up may be spurious, come from a changed read delay, or follow a longer hang, so
        // the end time is tested again after each one.
        while (Clock::now() < hangUntil) {
            m_wake.wait_until(lock, hangUntil);
        }
        --m_requestsHeld;
    }
    // The delay in force counts from the start of the delayed reads: lowered
    // or cleared meanwhile, the wait ends at once.
    const Clock::time_point started = Clock::now();
    for (;;) {
        // Computed anew on each pass: 3 reads at 200 ms end 600 ms after the start; lowered to 50
        // ms they end at 150 ms, so a request already 400 ms in returns at once. With 0 reads the
        // end is the start and nothing waits.
        const Clock::time_point until =
            started + std::chrono::milliseconds(readDelayMs.load()) * delayedReads;
        if (Clock::now() >= until) {
            return;
        }
        m_wake.wait_until(lock, until);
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
    if (eventsHeld) {
        add("change events are held back");
    }
    if (Clock::now() < hangUntil) {
        add("the device server hangs, holding " + std::to_string(m_requestsHeld) +
            (m_requestsHeld == 1 ? " request" : " requests"));
    }
    return text;
}

void Simulator::failRead(std::string_view target) {
    std::lock_guard lock(mutex);
    // Made canonical before the insert: if the target is refused by an exception, the set stays
    // unchanged and nothing is logged.
    std::string canonical = canonicalReadTarget(router.topology(), target);
    failReads.insert(canonical);
    log("SimFailRead " + canonical);
}

void Simulator::clearFaults() {
    std::lock_guard lock(mutex);
    failReads.clear();
    router.setNeverConfirm(false);
    readDelayMs = 0;
    // The clock's epoch lies in the past, so no hang is in force. Switches in flight and the read
    // counter are left alone.
    hangUntil = Clock::time_point{};
    eventsHeld = false;
    m_wake.notify_all();
    log("SimClearFaults");
}

void Simulator::setNeverConfirm(bool on) {
    std::lock_guard lock(mutex);
    router.setNeverConfirm(on);
    log(std::string("SimNeverConfirm ") + (on ? "1" : "0"));
}

void Simulator::hang(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex);
    const Clock::time_point now = Clock::now();
    // The start moves only when no hang is in force; otherwise repeated calls would push the cap
    // along with them.
    if (now >= hangUntil) {
        hangStarted = now;
    }
    const Clock::time_point cap = hangStarted + std::chrono::milliseconds(kMaxDelayMs);
    // A hang begun 400 s ago and renewed for 300 s would last 700 s in all; the cap of 600000 ms
    // ends it 200 s from now. A duration of 0 ends it at once.
    hangUntil = std::min(now + duration, cap);
    m_wake.notify_all();
    std::string line = "SimHang " + std::to_string(duration.count());
    if (now + duration > cap) {
        line += ": the hang in force began " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(now - hangStarted).count()) +
                " s ago and ends " + std::to_string(kMaxDelayMs / 1000) + " s after its start";
    }
    log(line);
}

void Simulator::setReadDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex);
    readDelayMs = int(delay.count());
    m_wake.notify_all();
    log("SimReadDelay " + std::to_string(delay.count()));
}

void Simulator::completeSwitches() {
    std::lock_guard lock(mutex);
    log("SimCompleteSwitches");
    // The steady clock never goes back, so the time advanceLocked() reads next is at or after the
    // due times set here, and the switches complete in this call.
    router.hurryPending(Clock::now());
    advanceLocked();
}

void Simulator::holdEvents(bool on) {
    std::lock_guard lock(mutex);
    eventsHeld = on;
    log(std::string("SimHoldEvents ") + (on ? "1" : "0"));
}

void Simulator::resetCounters() {
    servedReads = 0;
    log("SimResetCounters");
}

} // namespace vidmux
