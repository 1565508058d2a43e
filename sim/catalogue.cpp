/*
 * Describes the simulator's devices: fixed attribute tables, one per kind of device, and device
 * names numbered from the size of a topology. A read target is resolved in two steps that depend
 * on each other: the device part gives the kind and is checked against the topology, then the
 * attribute part is looked up in that kind's table. The tables are the only state kept here; they
 * are built on the first call and stay constant, and the topology is only read.
 */
#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vidmux {

// The tables are static because callers hold on to them: SimAttr stores a reference to its entry
// and passes name.data() to TANGO as a C string. Entries must therefore stay in place, and names
// must be string literals, which end in a NUL.
const std::vector<AttributeEntry>& attributesOf(DeviceKind kind) {
    using enum AttributeId;
    constexpr auto kLong = ValueType::Long;
    constexpr auto kText = ValueType::Text;
    // Fields left out at the end of an entry stay empty, and SimAttr then sets no unit or range
    // for that attribute.
    static const std::vector<AttributeEntry> multiplexer = {
        {"NumCameras", NumCameras, kLong, false, "Number of cameras",
         "How many camera devices CameraNNN this device server has", "cameras", "0", "100000"},
        {"NumServers", NumServers, kLong, false, "Number of video servers",
         "How many video-server devices ServerNNN this device server has", "servers", "0",
         "100000"},
        {"NewCamID", NewCamId, kText, true, "New camera ID",
         "First part of a switch request: the CamID of the camera to show (kept per client)"},
        {"NewServerID", NewServerId, kText, true, "New server ID",
         "Second part of a switch request: the ServerID of the video server that shall show it "
         "(kept per client)"},
        {"Select", Select, kLong, true, "Select",
         "Writing 1 carries out the switch that NewCamID and NewServerID request", "", "0", "1"},
        {"SelectReadback", SelectReadback, kLong, false, "Select read-back",
         "This client's latest switch: 0 pending, 1 done, -1 refused", "", "-1", "1"},
        {"SomethingChanged", SomethingChanged, kLong, false, "Change counter",
         "Grows by one whenever a video server shows another camera; pushes change events"},
        {"ServedReads", ServedReads, kLong, false, "Served reads",
         "Attribute reads served since start or the last SimResetCounters (simulator only)",
         "reads", "0", "2147483647"},
    };
    // Name and IsOnMultiplexer also stand in the server table under the same ids, so an id
    // identifies a value only together with the device kind. Their ranges may differ:
    // IsOnMultiplexer goes up to 2 here, but to 1 for a server.
    static const std::vector<AttributeEntry> camera = {
        {"Name", Name, kText, false, "Camera name", "Display name of the camera"},
        {"IsOnMultiplexer", IsOnMultiplexer, kLong, false, "On the multiplexer",
         "1: wired to a multiplexer input; 0: wired to a dedicated video server; 2: wired nowhere",
         "", "0", "2"},
        {"MPInputPort", MPInputPort, kLong, false, "Multiplexer input",
         "Multiplexer input the camera is wired to; 0 when none", "", "0", "9999"},
        {"CamID", CamId, kText, false, "Camera ID",
         "Identifier of the camera, as CurCamID and NewCamID give it"},
        {"DedicatedServerID", DedicatedServerId, kText, false, "Dedicated server ID",
         "ServerID of the dedicated video server the camera is wired to; empty when none"},
    };
    static const std::vector<AttributeEntry> server = {
        {"Name", Name, kText, false, "Video server name", "Display name of the video server"},
        {"ServerID", ServerId, kText, false, "Server ID",
         "Identifier of the video server, as NewServerID and DedicatedServerID give it"},
        {"CurCamID", CurCamId, kText, false, "Current camera ID",
         "CamID of the camera the video server shows now"},
        {"IsOnMultiplexer", IsOnMultiplexer, kLong, false, "On the multiplexer",
         "1: fed by a multiplexer output port; 0: a dedicated video server", "", "0", "1"},
        {"MPOutputPort", MPOutputPort, kLong, false, "Multiplexer output port",
         "Output port (1 to 6) that feeds the video server; 0 for a dedicated server", "", "0",
         "6"},
    };
    switch (kind) {
    case DeviceKind::Multiplexer:
        return multiplexer;
    case DeviceKind::Camera:
        return camera;
    case DeviceKind::Server:
        break;
    }
    return server;
}

// Position i in the result must belong to element i of the topology's list, because
// SimClass::device_factory uses the position as the device's index.
std::vector<std::string> deviceNamesOf(DeviceKind kind, const Topology& topology) {
    std::vector<std::string> names;
    switch (kind) {
    case DeviceKind::Multiplexer:
        names.emplace_back(kMultiplexerDevice);
        break;
    case DeviceKind::Camera:
        // Device numbers start at 1 while the topology's vectors start at 0, so cameras[0] is
        // Camera001. An empty list gives no names.
        for (size_t i = 1; i <= topology.cameras.size(); ++i) {
            names.push_back(deviceName(kCameraPrefix, int(i)));
        }
        break;
    case DeviceKind::Server:
        for (size_t i = 1; i <= topology.servers.size(); ++i) {
            names.push_back(deviceName(kServerPrefix, int(i)));
        }
        break;
    }
    return names;
}

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts matter for Latin-1 bytes: std::tolower is undefined for negative values other than
    // EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Index from a device name such as "camera007" (prefix already matched); 0 if the
// digits do not spell a device name exactly.
int indexFromName(std::string_view prefix, std::string_view name) {
    std::string_view digits = name.substr(prefix.size());
    // Six digits at most keep std::stoi within int, so it cannot throw. The digit test also keeps
    // out signs and spaces, which std::stoi would accept.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    int index = std::stoi(std::string(digits));
    // Building the name again rejects other spellings of the same number: "Camera7" gives 7, which
    // is spelt "Camera007", so the result is 0. Both sides use the given prefix, so the case typed
    // by the user plays no part.
    return index > 0 && deviceName(prefix, index) == std::string(prefix) + std::string(digits)
               ? index
               : 0;
}

} // namespace

std::string canonicalReadTarget(const Topology& topology, std::string_view target) {
    size_t slash = target.find('/');
    // Exactly one slash is allowed, so a full TANGO name with its domain and family is refused. An
    // empty part passes here but fails in the lookups below.
    if (slash == std::string_view::npos || target.find('/', slash + 1) != std::string_view::npos) {
        throw std::invalid_argument("read target must be DEVICE/ATTRIBUTE, e.g. Camera003/Name: " +
                                    std::string(target));
    }
    std::string_view device = target.substr(0, slash);
    std::string_view attribute = target.substr(slash + 1);

    // Stays empty until a device is found; kind means nothing before then, as its initial value
    // equals Multiplexer.
    std::string canonicalDevice;
    DeviceKind kind{};
    auto hasPrefix = [&](std::string_view prefix) {
        return device.size() > prefix.size() &&
               equalsIgnoreCase(device.substr(0, prefix.size()), prefix);
    };
    if (equalsIgnoreCase(device, kMultiplexerDevice)) {
        canonicalDevice = kMultiplexerDevice;
        kind = DeviceKind::Multiplexer;
    } else if (hasPrefix(kCameraPrefix) || hasPrefix(kServerPrefix)) {
        bool isCamera = hasPrefix(kCameraPrefix);
        std::string_view prefix = isCamera ? kCameraPrefix : kServerPrefix;
        size_t count = isCamera ? topology.cameras.size() : topology.servers.size();
        int index = indexFromName(prefix, device);
        // The index counts from 1, so one equal to count is still valid: with 12 cameras,
        // Camera012 passes and Camera013 does not.
        if (index > 0 && static_cast<size_t>(index) <= count) {
            canonicalDevice = deviceName(prefix, index);
            kind = isCamera ? DeviceKind::Camera : DeviceKind::Server;
        }
    }
    if (canonicalDevice.empty()) {
        throw std::invalid_argument("no such device: " + std::string(device));
    }
    // Only the table of the device's own kind is searched, so "Camera003/ServerID" is refused
    // although servers have that attribute.
    for (const AttributeEntry& entry : attributesOf(kind)) {
        if (equalsIgnoreCase(entry.name, attribute)) {
            return canonicalDevice + "/" + std::string(entry.name);
        }
    }
    throw std::invalid_argument(canonicalDevice + " has no attribute " + std::string(attribute));
}

} // namespace vidmux
