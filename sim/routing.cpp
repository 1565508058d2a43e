#include "routing.h"

#include <algorithm>

namespace vidmux {

Router::Router(Topology topology, std::chrono::milliseconds switchDelay)
    : topology_(std::move(topology)), switchDelay_(switchDelay) {
    for (const VideoServer& server : topology_.servers) {
        current_.push_back(server.currentCameraId);
    }
}

Router::ClientState& Router::touch(const std::string& client) {
    auto it = clients_.find(client);
    if (it == clients_.end()) {
        if (clients_.size() >= kMaxClients) {
            forgetOneIdleClient();
        }
        it = clients_.emplace(client, ClientState{}).first;
    }
    it->second.lastSeen = ++clock_;
    return it->second;
}

const Router::ClientState* Router::find(const std::string& client) const {
    auto it = clients_.find(client);
    return it == clients_.end() ? nullptr : &it->second;
}

void Router::forgetOneIdleClient() {
    auto oldest = clients_.end();
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        bool inFlight = std::any_of(pending_.begin(), pending_.end(),
                                    [&](const PendingSwitch& p) { return p.client == it->first; });
        if (!inFlight &&
            (oldest == clients_.end() || it->second.lastSeen < oldest->second.lastSeen)) {
            oldest = it;
        }
    }
    if (oldest != clients_.end()) {
        clients_.erase(oldest);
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

    const Camera* camera = topology_.findCamera(state.newCamId);
    const VideoServer* server = topology_.findServer(state.newServerId);
    if (camera == nullptr || server == nullptr || !canRoute(*camera, *server)) {
        state.readback = kReadbackRefused;
        return SelectOutcome::Refused;
    }
    if (!neverConfirm_) {
        PendingSwitch next{now + switchDelay_, client, state.request,
                           static_cast<size_t>(server - topology_.servers.data()), camera->id};
        auto at = std::upper_bound(
            pending_.begin(), pending_.end(), next.due,
            [](Clock::time_point due, const PendingSwitch& p) { return due < p.due; });
        pending_.insert(at, std::move(next));
    }
    return SelectOutcome::Accepted;
}

std::vector<CompletedSwitch> Router::advance(Clock::time_point now) {
    std::vector<CompletedSwitch> done;
    auto end = pending_.begin();
    for (; end != pending_.end() && end->due <= now; ++end) {
        std::string& shown = current_[end->serverIndex];
        bool changed = shown != end->cameraId;
        if (changed) {
            shown = end->cameraId;
            // Wraps around instead of overflowing; only inequality matters to readers.
            changeCounter_ = static_cast<int32_t>(static_cast<uint32_t>(changeCounter_) + 1u);
        }
        auto client = clients_.find(end->client);
        if (client != clients_.end() && client->second.request == end->request) {
            client->second.readback = kReadbackConfirmed;
        }
        done.push_back({end->serverIndex, end->cameraId, changed});
    }
    pending_.erase(pending_.begin(), end);
    return done;
}

void Router::hurryPending(Clock::time_point now) {
    // Due times are ordered; capping them all at one time keeps that order.
    for (PendingSwitch& p : pending_) {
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
    return state ? state->readback : kReadbackPending;
}

const std::string& Router::currentCamera(size_t serverIndex) const {
    return current_.at(serverIndex);
}

} // namespace vidmux
