// Tarnwick multiplexer simulator: switch requests and their read-back.
//
// Each client (one panel, one script) has its own pending NewCamID and
// NewServerID and its own SelectReadback, so two clients switching at the same
// moment neither mix their requests nor confirm each other's switches. The
// router has no clock of its own: callers pass the time, and switches that are
// due complete when advance() is called with a time at or after their due time.
// Not thread-safe: the device server serialises access.
#pragma once

#include "topology.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vidmux {

using Clock = std::chrono::steady_clock;

enum class SelectOutcome {
    Ignored,  // a value other than 1: stored, nothing switched
    Accepted, // the switch will complete after the switch delay
    Refused,  // the camera cannot be routed to that server (or either is unknown)
};

// SelectReadback values a client can read.
constexpr int32_t kReadbackPending = 0;
constexpr int32_t kReadbackConfirmed = 1;
constexpr int32_t kReadbackRefused = -1;

struct CompletedSwitch {
    size_t serverIndex;   // into Topology::servers
    std::string cameraId; // now shown on that server
    bool changed;         // the server showed another camera before
};

class Router {
public:
    Router(Topology topology, std::chrono::milliseconds switchDelay);

    const Topology& topology() const { return m_topology; }

    void writeNewCamId(const std::string& client, std::string camId);
    void writeNewServerId(const std::string& client, std::string serverId);
    SelectOutcome writeSelect(const std::string& client, int32_t value, Clock::time_point now);

    std::string newCamId(const std::string& client) const;
    std::string newServerId(const std::string& client) const;
    int32_t select(const std::string& client) const;
    int32_t selectReadback(const std::string& client) const;

    // Completes every switch due at `now`, in the order they were made.
    std::vector<CompletedSwitch> advance(Clock::time_point now);
    // Makes every switch in flight due at `now` at the latest, keeping their
    // order: the next advance() completes them.
    void hurryPending(Clock::time_point now);

    const std::string& currentCamera(size_t serverIndex) const;
    int32_t changeCounter() const { return m_changeCounter; }

    // When set, accepted switches are never carried out and never confirmed.
    void setNeverConfirm(bool on) { m_neverConfirm = on; }
    bool neverConfirm() const { return m_neverConfirm; }

    // Clients are remembered up to this many; the least recently seen one
    // without a switch in flight is forgotten first.
    static constexpr size_t kMaxClients = 1024;

private:
    struct ClientState {
        std::string newCamId;
        std::string newServerId;
        int32_t select = 0;
        int32_t readback = kReadbackPending;
        uint64_t request = 0;  // number of the latest Select = 1
        uint64_t lastSeen = 0; // for forgetting idle clients
    };
    struct PendingSwitch {
        Clock::time_point due;
        std::string client;
        uint64_t request;
        size_t serverIndex;
        std::string cameraId;
    };

    ClientState& touch(const std::string& client);
    const ClientState* find(const std::string& client) const;
    void forgetOneIdleClient();

    Topology m_topology;
    std::chrono::milliseconds m_switchDelay;
    bool m_neverConfirm = false;
    std::vector<std::string> m_current; // CurCamID per server
    std::map<std::string, ClientState> m_clients;
    std::vector<PendingSwitch> m_pending; // ordered by due time
    int32_t m_changeCounter = 0;
    uint64_t m_clock = 0;
};

} // namespace vidmux
