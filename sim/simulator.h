// Tarnwick multiplexer simulator: the state every device and request thread
// shares (the router, the faults set on purpose, the read counter) and what
// the fault commands do to it. No TANGO: the device server's classes call in.
#pragma once

#include "routing.h"
#include "server_options.h"
#include "topology.h"

#include <atomic>
#include <chrono>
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

    // Blocks while a SimHang is in force: the server then answers nothing.
    void waitWhileHung();

    // The faults in force, one line for Status; empty when none. Caller holds
    // the mutex.
    std::string faultsLocked() const;

    // The fault commands; each takes the mutex as it needs and logs.
    // failRead throws std::invalid_argument for a target the topology lacks.
    void failRead(std::string_view target);
    void clearFaults();
    void setNeverConfirm(bool on);
    void hang(std::chrono::milliseconds duration);
    void setReadDelay(std::chrono::milliseconds delay);
    void completeSwitches();
    void resetCounters();

    ServerOptions options;
    std::mutex mutex;
    Router router;
    std::set<std::string> failReads;
    Clock::time_point hangUntil{};
    std::atomic<int> readDelayMs;
    std::atomic<uint64_t> servedReads{0};
};

} // namespace vidmux
