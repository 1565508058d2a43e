// Tarnwick multiplexer simulator: the devices it serves and the attributes of
// each kind, written once here for the device server, the command line's
// --fail-read and the registration commands. No TANGO.
#pragma once

#include "naming/DeviceName.h"
#include "topology.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vidmux {

using tarnwick::naming::deviceName;

enum class DeviceKind { Multiplexer, Camera, Server };

inline constexpr std::string_view kMultiplexerDevice = "MPServer";
inline constexpr std::string_view kCameraPrefix = "Camera";
inline constexpr std::string_view kServerPrefix = "Server";

// The TANGO classes of the three kinds of device; a database registers each
// device under one of them.
inline constexpr const char* kMultiplexerClass = "VidmuxMultiplexer";
inline constexpr const char* kCameraClass = "VidmuxCamera";
inline constexpr const char* kVideoServerClass = "VidmuxVideoServer";

// Executable name of the server in a TANGO database: vidmux-sim/INSTANCE.
inline constexpr const char* kExecutable = "vidmux-sim";

// Every attribute any device serves.
enum class AttributeId {
    NumCameras,
    NumServers,
    NewCamId,
    NewServerId,
    Select,
    SelectReadback,
    SomethingChanged,
    ServedReads,
    Name,
    IsOnMultiplexer,
    MPInputPort,
    CamId,
    DedicatedServerId,
    ServerId,
    CurCamId,
    MPOutputPort,
};
inline constexpr std::size_t kAttributeCount = std::size_t(AttributeId::MPOutputPort) + 1;

enum class ValueType { Long, Text };

// One attribute of a kind of device, with what a TANGO client's
// attribute_query shows of it.
struct AttributeEntry {
    std::string_view name;
    AttributeId id;
    ValueType type;
    bool writable;
    const char* label;
    const char* description;
    const char* unit = "";
    const char* min = ""; // empty: no range
    const char* max = "";
};

// The attributes each kind of device serves, in catalogue order.
const std::vector<AttributeEntry>& attributesOf(DeviceKind kind);

// The short device names ("MPServer", "Camera001", ...) of one kind in the
// topology, in index order.
std::vector<std::string> deviceNamesOf(DeviceKind kind, const Topology& topology);

// "Camera003/Name" (names compared case-insensitively, as TANGO does) checked
// against the topology and returned in canonical spelling; throws
// std::invalid_argument with a clear text when no such device or attribute exists.
std::string canonicalReadTarget(const Topology& topology, std::string_view target);

} // namespace vidmux
