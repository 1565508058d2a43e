/*
 * Answers attribute reads and carries out attribute writes without keeping state of its own. A
 * read takes its type from the catalogue and its value from one of two sources: the topology for
 * what stays fixed, such as names, ids and ports, and the router for what changes while running,
 * such as a client's request or the camera a server shows. A write goes to the router alone, under
 * the name of the client that sent it.
 */
#include "dispatch.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace vidmux {

AttributeValue readAttribute(const Router& router, DeviceKind kind, size_t index, AttributeId id,
                             const std::string& client, uint64_t servedReads) {
    using enum AttributeId;
    const Topology& topo = router.topology();
    AttributeValue value;
    const auto& entries = attributesOf(kind);
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [id](const AttributeEntry& e) { return e.id == id; });
    // An id that the kind does not list is answered as a Long. If no branch below handles it
    // either, the value stays at its defaults, 0 and empty text.
    value.type = entry != entries.end() ? entry->type : ValueType::Long;
    switch (kind) {
    case DeviceKind::Multiplexer:
        if (id == NumCameras) {
            value.number = int32_t(topo.cameras.size());
        } else if (id == NumServers) {
            value.number = int32_t(topo.servers.size());
        } else if (id == NewCamId) {
            value.text = router.newCamId(client);
        } else if (id == NewServerId) {
            value.text = router.newServerId(client);
        } else if (id == Select) {
            value.number = router.select(client);
        } else if (id == SelectReadback) {
            value.number = router.selectReadback(client);
        } else if (id == SomethingChanged) {
            value.number = router.changeCounter();
        } else if (id == ServedReads) {
            // A 32-bit attribute like all others; it saturates rather than wraps.
            value.number = int32_t(std::min<uint64_t>(servedReads, INT32_MAX));
        }
        break;
    case DeviceKind::Camera: {
        // The index is not checked here: it must be below the number of cameras, and likewise
        // below the number of servers in the Server case.
        const Camera& cam = topo.cameras[index];
        if (id == Name) {
            value.text = cam.name;
        } else if (id == CamId) {
            value.text = cam.id;
        } else if (id == DedicatedServerId) {
            value.text = cam.dedicatedServerId;
        } else if (id == IsOnMultiplexer) {
            // Three answers: 1 for a camera on a multiplexer input, 0 for one on a dedicated
            // server, 2 for any other wiring. A server below answers only 0 or 1.
            value.number = cam.wiring == CameraWiring::Input       ? 1
                           : cam.wiring == CameraWiring::Dedicated ? 0
                                                                   : 2;
        } else if (id == MPInputPort) {
            value.number = cam.inputPort;
        }
        break;
    }
    case DeviceKind::Server: {
        const VideoServer& srv = topo.servers[index];
        if (id == Name) {
            value.text = srv.name;
        } else if (id == ServerId) {
            value.text = srv.id;
        } else if (id == CurCamId) {
            // Asked of the router because the topology holds only the camera shown at the start,
            // which completed switches replace.
            value.text = router.currentCamera(index);
        } else if (id == IsOnMultiplexer) {
            value.number = srv.dedicated() ? 0 : 1;
        } else if (id == MPOutputPort) {
            value.number = srv.outputPort;
        }
        break;
    }
    }
    return value;
}

SelectOutcome writeAttribute(Router& router, AttributeId id, const std::string& client,
                             const AttributeValue& value, Clock::time_point now) {
    // Checked before the router is touched, so a refused write neither changes the stored id nor
    // creates an entry for the client. An id of exactly kMaxIdBytes bytes still passes.
    if ((id == AttributeId::NewCamId || id == AttributeId::NewServerId) &&
        value.text.size() > kMaxIdBytes) {
        throw std::length_error(
            std::string(id == AttributeId::NewCamId ? "NewCamID" : "NewServerID") +
            " takes an id of at most " + std::to_string(kMaxIdBytes) + " characters; " +
            std::to_string(value.text.size()) + " were written");
    }
    switch (id) {
    case AttributeId::NewCamId:
        router.writeNewCamId(client, value.text);
        break;
    case AttributeId::NewServerId:
        router.writeNewServerId(client, value.text);
        break;
    case AttributeId::Select:
        // Only this write uses the time: the router derives from it when the switch falls due.
        return router.writeSelect(client, value.number, now);
    default:
        break;
    }
    return SelectOutcome::Ignored;
}

} // namespace vidmux
