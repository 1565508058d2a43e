// Tarnwick multiplexer simulator: the installation it plays (cameras, video
// servers, their wiring), read from a TOML file, plus the device catalogue.
#pragma once

#include <stdexcept>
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

// The one routing rule of the hardware: a camera on a multiplexer input can go
// to any port server; a camera on a dedicated server only to that server.
bool canRoute(const Camera& camera, const VideoServer& server);

// A topology file that cannot be used. what() reads "<source>:<line>:<col>: <reason>"
// (or "<source>: <reason>" when no position applies).
class TopologyError : public std::runtime_error {
public:
    TopologyError(std::string source, int line, int column, std::string reason);
    const std::string& source() const { return source_; }
    int line() const { return line_; }
    int column() const { return column_; }
    const std::string& reason() const { return reason_; }

private:
    std::string source_;
    int line_;
    int column_;
    std::string reason_;
};

// Parses and checks a topology; sourceName names the text in errors.
Topology parseTopology(std::string_view text, const std::string& sourceName);
// Reads and parses a topology file.
Topology loadTopology(const std::string& path);

// A valid topology of the given size as TOML text, for benchmarks: servers 1..6
// on output ports 1..6, the rest dedicated; half the cameras on multiplexer
// inputs, the others spread over the dedicated servers, the last one of ten or
// more wired nowhere.
std::string generateTopology(int cameras, int servers);

// "Camera" + 7 -> "Camera007", 42 -> "Camera042", 100 -> "Camera100", 1000 -> "Camera1000".
std::string deviceName(std::string_view prefix, int index);

enum class DeviceKind { Multiplexer, Camera, Server };

inline constexpr std::string_view kMultiplexerDevice = "MPServer";
inline constexpr std::string_view kCameraPrefix = "Camera";
inline constexpr std::string_view kServerPrefix = "Server";

// Attribute names each kind of device serves, in catalogue order.
const std::vector<std::string_view>& attributesOf(DeviceKind kind);

// "Camera003/Name" (names compared case-insensitively, as TANGO does) checked
// against the topology and returned in canonical spelling; throws
// std::invalid_argument with a clear text when no such device or attribute exists.
std::string canonicalReadTarget(const Topology& topology, std::string_view target);

// Text conversions between the TOML file (UTF-8) and the devices (Latin-1).
bool utf8ToLatin1(std::string_view utf8, std::string& latin1);
std::string latin1ToUtf8(std::string_view latin1);
// A value for a log line: Latin-1 bytes shown as UTF-8, control bytes escaped, quoted.
std::string quotedForLog(std::string_view latin1);

} // namespace vidmux
