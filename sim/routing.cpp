/*
 * Keeps each client's switch request apart from the others and tracks which camera each server
 * shows. A client writes its two ids and then Select; a valid request joins a queue ordered by due
 * time, and advance() later carries it out, updating the shown camera, the change counter and the
 * client's readback. No clock is read here: the caller passes the time in and must call advance()
 * for switches to take effect.
 */
#include "routing.h"

#include <algorithm>

namespace vidmux {

Router::Router(Topology topology, std::chrono::milliseconds switchDelay)
    : m_topology(std::move(topology)), m_switchDelay(switchDelay) {
    for (const VideoServer& server : m_topology.servers) {
        // Runs parallel to the topology's servers: the same index means the same server in both.
        m_current.push_back(server.currentCameraId);
    }
}

// Finds or creates a client's state and marks it as the latest used. Only writes come through
// here; reads use find(), so a client that only reads takes up no entry.
Router::ClientState& Router::touch(const std::string& client) {
    auto it = m_clients.find(client);
    if (it == m_clients.end()) {
        // Room is made before the new entry is added, so the newcomer cannot be the one removed.
        if (m_clients.size() >= kMaxClients) {
            forgetOneIdleClient();
        }
        it = m_clients.emplace(client, ClientState{}).first;
    }
    // A running count and not a time: the higher the number, the more recent the write.
    it->second.lastSeen = ++m_clock;
    return it->second;
}

const Router::ClientState* Router::find(const std::string& client) const {
    auto it = m_clients.find(client);
    return it == m_clients.end() ? nullptr : &it->second;
}

void Router::forgetOneIdleClient() {
    auto oldest = m_clients.end();
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        // A client with a queued switch is passed over, because advance() still needs its state to
        // confirm the request. Among the others the one with the lowest lastSeen goes.
        bool inFlight = std::any_of(m_pending.begin(), m_pending.end(),
                                    [&](const PendingSwitch& p) { return p.client == it->first; });
        if (!inFlight &&
            (oldest == m_clients.end() || it->second.lastSeen < oldest->second.lastSeen)) {
            oldest = it;
        }
    }
    if (oldest != m_clients.end()) {
        m_clients.erase(oldest);
    }
}

void Router::writeNewCamId(const std::string& client, std::string camId) {
    touch(client).newCamId = std::move(camId);
}

void Router::writeNewServerId(const std::string& client, std::string serverId) {
    touch(client).newServerId = std::move(serverId);
}

SelectOutcome Router::writeSelect(const std::string& client, int32_t value, Clock::time_point now) {
    ClientState& state = touch(client);
    state.select = value;
    if (value != 1) {
        return SelectOutcome::Ignored;
    }
    // A new request: whatever an earlier one of this client does from now on,
    // it can no longer confirm this one.
    ++state.request;
    state.readback = kReadbackPending;

    const Camera* camera = m_topology.findCamera(state.newCamId);
    const VideoServer* server = m_topology.findServer(state.newServerId);
    // A refusal leaves the client's earlier queued switches in place: they still move their
    // servers but confirm nothing.
    if (camera == nullptr || server == nullptr || !canRoute(*camera, *server)) {
        state.readback = kReadbackRefused;
        return SelectOutcome::Refused;
    }
    // When confirmation is turned off, the request is accepted but not queued, so its readback
    // stays pending.
    if (!m_neverConfirm) {
        // The server's index is its distance from the start of the vector, so findServer() must
        // return a pointer into that same vector.
        PendingSwitch next{now + m_switchDelay, client, state.request,
                           static_cast<size_t>(server - m_topology.servers.data()), camera->id};
        // upper_bound inserts behind entries with the same due time, so requests due together are
        // carried out in the order they came and the last one prevails.
        auto at = std::upper_bound(
            m_pending.begin(), m_pending.end(), next.due,
            [](Clock::time_point due, const PendingSwitch& p) { return due < p.due; });
        m_pending.insert(at, std::move(next));
    }
    return SelectOutcome::Accepted;
}

std::vector<CompletedSwitch> Router::advance(Clock::time_point now) {
    std::vector<CompletedSwitch> done;
    auto end = m_pending.begin();
    // A switch due exactly now counts, so with a delay of 0 it completes even when advance() gets
    // the time of the write.
    for (; end != m_pending.end() && end->due <= now; ++end) {
        std::string& shown = m_current[end->serverIndex];
        bool changed = shown != end->cameraId;
        if (changed) {
            shown = end->cameraId;
            // Wraps around instead of overflowing; only inequality matters to readers.
            m_changeCounter = static_cast<int32_t>(static_cast<uint32_t>(m_changeCounter) + 1u);
        }
        auto client = m_clients.find(end->client);
        // If a client selects twice before the first switch is due, the first still moves its
        // server, but its number no longer matches; only the second confirms.
        if (client != m_clients.end() && client->second.request == end->request) {
            client->second.readback = kReadbackConfirmed;
        }
        // Reported even if the server already showed this camera; "changed" is then false and the
        // counter has not moved.
        done.push_back({end->serverIndex, end->cameraId, changed});
    }
    m_pending.erase(m_pending.begin(), end);
    return done;
}

void Router::hurryPending(Clock::time_point now) {
    // Due times are ordered; capping them all at one time keeps that order.
    for (PendingSwitch& p : m_pending) {
        // An entry already overdue keeps its earlier time. Nothing switches until advance() is
        // called.
        p.due = std::min(p.due, now);
    }
}

std::string Router::newCamId(const std::string& client) const {
    const ClientState* state = find(client);
    return state ? state->newCamId : std::string();
}

std::string Router::newServerId(const std::string& client) const {
    const ClientState* state = find(client);
    return state ? state->newServerId : std::string();
}

int32_t Router::select(const std::string& client) const {
    const ClientState* state = find(client);
    return state ? state->select : 0;
}

int32_t Router::selectReadback(const std::string& client) const {
    const ClientState* state = find(client);
    // An unknown client reads as pending, neither confirmed nor refused.
    return state ? state->readback : kReadbackPending;
}

const std::string& Router::currentCamera(size_t serverIndex) const {
    // at() throws std::out_of_range for an index without a server.
    return m_current.at(serverIndex);
}

} // namespace vidmux
