// Tarnwick multiplexer simulator: the installation it plays (cameras, video
// servers, their wiring) and the one routing rule of the hardware. Reading it
// from TOML is topology_parser.h; making one up is generator.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vidmux {

enum class CameraWiring { Input, Dedicated, Nowhere };

// Texts (names, ids) are held as the bytes the devices serve: Latin-1.
struct Camera {
    std::string name;
    std::string id;
    CameraWiring wiring = CameraWiring::Nowhere;
    int inputPort = 0;             // multiplexer input, for CameraWiring::Input
    std::string dedicatedServerId; // for CameraWiring::Dedicated, empty otherwise
};

struct VideoServer {
    std::string name;
    std::string id;
    int outputPort = 0;          // 1..6 when fed by the multiplexer, 0 for a dedicated server
    std::string currentCameraId; // empty: shows no camera
    bool dedicated() const { return outputPort == 0; }
};

struct Topology {
    std::vector<Camera> cameras;
    std::vector<VideoServer> servers;

    const Camera* findCamera(std::string_view id) const;
    const VideoServer* findServer(std::string_view id) const;
};

constexpr int kOutputPorts = 6;
constexpr int kMaxInputPort = 9999;
// The longest id in bytes (Latin-1 characters), in a topology and as a client
// writes one (NewCamID, NewServerID): every id of a topology can be written.
constexpr size_t kMaxIdBytes = 1024;

// The one routing rule of the hardware: a camera on a multiplexer input can go
// to any port server; a camera on a dedicated server only to that server.
bool canRoute(const Camera& camera, const VideoServer& server);

} // namespace vidmux
