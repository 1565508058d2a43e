/*
 * Finds cameras and servers by id with a linear scan and applies the routing rule; the returned
 * pointers lead into the topology's vectors and last only while those are unchanged.
 */
#include "topology.h"

namespace vidmux {

const Camera* Topology::findCamera(std::string_view id) const {
    for (const Camera& c : cameras) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

const VideoServer* Topology::findServer(std::string_view id) const {
    for (const VideoServer& s : servers) {
        if (s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

bool canRoute(const Camera& camera, const VideoServer& server) {
    switch (camera.wiring) {
    case CameraWiring::Input:
        return !server.dedicated();
    case CameraWiring::Dedicated:
        // A matching id is not enough: a server fed by an output port is refused too.
        return server.dedicated() && camera.dedicatedServerId == server.id;
    case CameraWiring::Nowhere:
        return false;
    }
    return false;
}

} // namespace vidmux
