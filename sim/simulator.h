// Tarnwick multiplexer simulator: the state every device and request thread
// shares (the router, the faults set on purpose, the read counter) and what
// the fault commands do to it. No TANGO: the device server's classes call in.
#pragma once

#include "routing.h"
#include "server_options.h"
#include "topology.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vidmux {

// One line on stderr, prefixed "vidmux-sim: ".
void log(const std::string& line);

struct Simulator {
    Simulator(const ServerOptions& o, Topology topology);

    // Completes due switches and logs them; caller holds the mutex.
    void advanceLocked();

    // True when a request of `delayedReads` attribute reads (0 for a write)
    // has to wait on purpose now: a hang, or a read delay.
    bool mustWait(int delayedReads) const;
    // Waits while a SimHang is in force (the server then answers nothing),
    // then for the read delay, once per delayed read. A wait ends early when
    // the fault that causes it is cleared or shortened: SimClearFaults frees
    // every request it holds at once.
    void waitOnPurpose(int delayedReads);

    // The faults in force, one line for Status (a hang with the number of
    // requests it holds); empty when none. Caller holds the mutex.
    std::string faultsLocked() const;

    // The fault commands; each takes the mutex as it needs and logs.
    // failRead throws std::invalid_argument for a target the topology lacks.
    void failRead(std::string_view target);
    void clearFaults();
    void setNeverConfirm(bool on);
    // A hang ends `duration` from now, but never later than kMaxDelayMs after
    // the hang in force began: it cannot be renewed past that.
    void hang(std::chrono::milliseconds duration);
    void setReadDelay(std::chrono::milliseconds delay);
    void completeSwitches();
    void resetCounters();
    // While held, the change events of SomethingChanged are not pushed
    // (TANGO's heartbeat goes on): a client sees its events stop without
    // any error. Released, the counter's latest value is pushed.
    void holdEvents(bool on);

    ServerOptions options;
    mutable std::mutex mutex;
    Router router;
    std::set<std::string> failReads;
    Clock::time_point hangStarted{};
    Clock::time_point hangUntil{};
    std::atomic<int> readDelayMs; // changed only with the mutex held
    std::atomic<uint64_t> servedReads{0};
    std::atomic<bool> eventsHeld{false};

private:
    // Woken whenever a hang or the read delay changes.
    std::condition_variable m_wake;
    int m_requestsHeld = 0; // waiting for the hang to end
};

} // namespace vidmux
