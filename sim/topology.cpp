#include "topology.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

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
        return server.dedicated() && camera.dedicatedServerId == server.id;
    case CameraWiring::Nowhere:
        return false;
    }
    return false;
}

namespace {

std::string formatError(const std::string& source, int line, int column,
                        const std::string& reason) {
    std::ostringstream out;
    out << source;
    if (line > 0) {
        out << ':' << line << ':' << column;
    }
    out << ": " << reason;
    return out.str();
}

} // namespace

TopologyError::TopologyError(std::string source, int line, int column, std::string reason)
    : std::runtime_error(formatError(source, line, column, reason)), source_(std::move(source)),
      line_(line), column_(column), reason_(std::move(reason)) {}

bool utf8ToLatin1(std::string_view utf8, std::string& latin1) {
    latin1.clear();
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            latin1.push_back(static_cast<char>(b));
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            auto c = static_cast<unsigned char>(utf8[++i]);
            latin1.push_back(static_cast<char>(((b & 0x03) << 6) | (c & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

std::string latin1ToUtf8(std::string_view latin1) {
    std::string out;
    for (char ch : latin1) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::string quotedForLog(std::string_view latin1) {
    std::string out = "\"";
    for (char ch : latin1) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        } else if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (b >= 0xA0) {
            out += latin1ToUtf8(std::string_view(&ch, 1));
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string deviceName(std::string_view prefix, int index) {
    std::string name(prefix);
    if (index < 10) {
        name += '0';
    }
    if (index < 100) {
        name += '0';
    }
    name += std::to_string(index);
    return name;
}

const std::vector<std::string_view>& attributesOf(DeviceKind kind) {
    static const std::vector<std::string_view> multiplexer = {
        "NumCameras", "NumServers",     "NewCamID",         "NewServerID",
        "Select",     "SelectReadback", "SomethingChanged", "ServedReads"};
    static const std::vector<std::string_view> camera = {"Name", "IsOnMultiplexer", "MPInputPort",
                                                         "CamID", "DedicatedServerID"};
    static const std::vector<std::string_view> server = {"Name", "ServerID", "CurCamID",
                                                         "IsOnMultiplexer", "MPOutputPort"};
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

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Index from a device name such as "camera007" (prefix already matched); 0 if the
// digits do not spell a device name exactly.
int indexFromName(std::string_view prefix, std::string_view name) {
    std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    int index = std::stoi(std::string(digits));
    return index > 0 && deviceName(prefix, index) == std::string(prefix) + std::string(digits)
               ? index
               : 0;
}

} // namespace

std::string canonicalReadTarget(const Topology& topology, std::string_view target) {
    size_t slash = target.find('/');
    if (slash == std::string_view::npos || target.find('/', slash + 1) != std::string_view::npos) {
        throw std::invalid_argument("read target must be DEVICE/ATTRIBUTE, e.g. Camera003/Name: " +
                                    std::string(target));
    }
    std::string_view device = target.substr(0, slash);
    std::string_view attribute = target.substr(slash + 1);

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
        if (index > 0 && static_cast<size_t>(index) <= count) {
            canonicalDevice = deviceName(prefix, index);
            kind = isCamera ? DeviceKind::Camera : DeviceKind::Server;
        }
    }
    if (canonicalDevice.empty()) {
        throw std::invalid_argument("no such device: " + std::string(device));
    }
    for (std::string_view name : attributesOf(kind)) {
        if (equalsIgnoreCase(name, attribute)) {
            return canonicalDevice + "/" + std::string(name);
        }
    }
    throw std::invalid_argument(canonicalDevice + " has no attribute " + std::string(attribute));
}

namespace {

struct Position {
    int line = 0;
    int column = 0;
};

Position positionOf(const toml::source_region& region) {
    return {static_cast<int>(region.begin.line), static_cast<int>(region.begin.column)};
}

class Parser {
public:
    explicit Parser(const std::string& source) : source_(source) {}

    Topology parse(std::string_view text) {
        toml::table root;
        try {
            root = toml::parse(text, source_);
        } catch (const toml::parse_error& e) {
            fail(positionOf(e.source()), std::string(e.description()));
        }
        for (auto&& [key, node] : root) {
            if (key.str() == "camera") {
                forEachTable(key, node, [&](const toml::table& t) { readCamera(t); });
            } else if (key.str() == "server") {
                forEachTable(key, node, [&](const toml::table& t) { readServer(t); });
            } else {
                fail(positionOf(key.source()), "unknown key '" + std::string(key.str()) +
                                                   "' (expected [[camera]] or [[server]])");
            }
        }
        crossCheck();
        return std::move(topology_);
    }

private:
    struct CameraPlaces {
        Position table, id, input, server;
    };
    struct ServerPlaces {
        Position table, id, output, camera;
    };

    [[noreturn]] void fail(Position at, const std::string& reason) const {
        throw TopologyError(source_, at.line, at.column, reason);
    }

    template <typename F> void forEachTable(const toml::key& key, const toml::node& node, F&& f) {
        const toml::array* array = node.as_array();
        if (array == nullptr) {
            fail(positionOf(key.source()), "'" + std::string(key.str()) +
                                               "' must be an array of tables: write [[" +
                                               std::string(key.str()) + "]]");
        }
        for (const toml::node& element : *array) {
            const toml::table* table = element.as_table();
            if (table == nullptr) {
                fail(positionOf(element.source()),
                     "each '" + std::string(key.str()) + "' entry must be a table");
            }
            f(*table);
        }
    }

    // Checks that every key of the table is known.
    void onlyKeys(const toml::table& table, std::initializer_list<std::string_view> allowed,
                  std::string_view what) {
        for (auto&& [key, value] : table) {
            if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
                std::string list;
                for (std::string_view a : allowed) {
                    list += (list.empty() ? "" : ", ") + std::string(a);
                }
                fail(positionOf(key.source()), "unknown key '" + std::string(key.str()) + "' in " +
                                                   std::string(what) + " (allowed: " + list + ")");
            }
        }
    }

    std::string text(const toml::table& table, std::string_view key, std::string_view what,
                     Position* at = nullptr) {
        const toml::node* node = table.get(key);
        if (node == nullptr) {
            fail(positionOf(table.source()),
                 std::string(what) + " has no '" + std::string(key) + "'");
        }
        Position here = positionOf(node->source());
        if (at != nullptr) {
            *at = here;
        }
        const toml::value<std::string>* value = node->as_string();
        if (value == nullptr) {
            fail(here, "'" + std::string(key) + "' must be a text in quotes");
        }
        std::string latin1;
        if (!utf8ToLatin1(value->get(), latin1)) {
            fail(here, "'" + std::string(key) + "' has a character outside Latin-1");
        }
        if (std::any_of(latin1.begin(), latin1.end(), [](char c) {
                auto b = static_cast<unsigned char>(c);
                return b < 0x20 || b == 0x7F;
            })) {
            fail(here, "'" + std::string(key) + "' holds a control character");
        }
        return latin1;
    }

    std::string id(const toml::table& table, std::string_view key, std::string_view what,
                   Position* at) {
        std::string value = text(table, key, what, at);
        if (value.empty()) {
            fail(*at, "'" + std::string(key) + "' must not be empty");
        }
        return value;
    }

    int integer(const toml::node& node, std::string_view key, int low, int high) {
        const toml::value<int64_t>* value = node.as_integer();
        if (value == nullptr || value->get() < low || value->get() > high) {
            fail(positionOf(node.source()),
                 "'" + std::string(key) + "' must be a whole number from " + std::to_string(low) +
                     " to " + std::to_string(high));
        }
        return static_cast<int>(value->get());
    }

    void readCamera(const toml::table& t) {
        const std::string what = "camera " + std::to_string(topology_.cameras.size() + 1);
        onlyKeys(t, {"name", "id", "input", "server", "unwired"}, what);
        Camera camera;
        CameraPlaces places;
        places.table = positionOf(t.source());
        camera.name = text(t, "name", what);
        camera.id = id(t, "id", what, &places.id);

        int wirings = (t.contains("input") ? 1 : 0) + (t.contains("server") ? 1 : 0) +
                      (t.contains("unwired") ? 1 : 0);
        if (wirings != 1) {
            fail(places.table, what + " needs exactly one of 'input', 'server' or 'unwired'");
        }
        if (const toml::node* input = t.get("input")) {
            places.input = positionOf(input->source());
            camera.wiring = CameraWiring::Input;
            camera.inputPort = integer(*input, "input", 0, kMaxInputPort);
        } else if (t.contains("server")) {
            camera.wiring = CameraWiring::Dedicated;
            camera.dedicatedServerId = id(t, "server", what, &places.server);
        } else {
            const toml::node* unwired = t.get("unwired");
            if (unwired->value<bool>() != std::optional<bool>(true)) {
                fail(positionOf(unwired->source()), "'unwired' can only be true");
            }
            camera.wiring = CameraWiring::Nowhere;
        }
        topology_.cameras.push_back(std::move(camera));
        cameraPlaces_.push_back(places);
    }

    void readServer(const toml::table& t) {
        const std::string what = "server " + std::to_string(topology_.servers.size() + 1);
        onlyKeys(t, {"name", "id", "output", "dedicated", "camera"}, what);
        VideoServer server;
        ServerPlaces places;
        places.table = positionOf(t.source());
        server.name = text(t, "name", what);
        server.id = id(t, "id", what, &places.id);
        if (t.contains("output") == t.contains("dedicated")) {
            fail(places.table, what + " needs exactly one of 'output' or 'dedicated'");
        }
        if (const toml::node* output = t.get("output")) {
            places.output = positionOf(output->source());
            server.outputPort = integer(*output, "output", 1, kOutputPorts);
        } else {
            const toml::node* dedicated = t.get("dedicated");
            if (dedicated->value<bool>() != std::optional<bool>(true)) {
                fail(positionOf(dedicated->source()), "'dedicated' can only be true");
            }
        }
        if (t.contains("camera")) {
            server.currentCameraId = id(t, "camera", what, &places.camera);
        }
        topology_.servers.push_back(std::move(server));
        serverPlaces_.push_back(places);
    }

    void crossCheck() {
        const auto& cameras = topology_.cameras;
        const auto& servers = topology_.servers;
        std::map<std::string, size_t> cameraIds, serverIds;
        std::map<int, size_t> inputs, outputs;
        for (size_t i = 0; i < cameras.size(); ++i) {
            if (auto [it, fresh] = cameraIds.emplace(cameras[i].id, i); !fresh) {
                fail(cameraPlaces_[i].id, "camera id " + quotedForLog(cameras[i].id) +
                                              " is already used by camera " +
                                              std::to_string(it->second + 1));
            }
            if (cameras[i].wiring == CameraWiring::Input) {
                if (auto [it, fresh] = inputs.emplace(cameras[i].inputPort, i); !fresh) {
                    fail(cameraPlaces_[i].input, "input " + std::to_string(cameras[i].inputPort) +
                                                     " is already taken by camera " +
                                                     std::to_string(it->second + 1));
                }
            }
        }
        for (size_t i = 0; i < servers.size(); ++i) {
            if (auto [it, fresh] = serverIds.emplace(servers[i].id, i); !fresh) {
                fail(serverPlaces_[i].id, "server id " + quotedForLog(servers[i].id) +
                                              " is already used by server " +
                                              std::to_string(it->second + 1));
            }
            if (!servers[i].dedicated()) {
                if (auto [it, fresh] = outputs.emplace(servers[i].outputPort, i); !fresh) {
                    fail(serverPlaces_[i].output,
                         "output " + std::to_string(servers[i].outputPort) +
                             " already feeds server " + std::to_string(it->second + 1));
                }
            }
        }
        for (size_t i = 0; i < cameras.size(); ++i) {
            if (cameras[i].wiring != CameraWiring::Dedicated) {
                continue;
            }
            const VideoServer* server = topology_.findServer(cameras[i].dedicatedServerId);
            if (server == nullptr) {
                fail(cameraPlaces_[i].server,
                     "no server has the id " + quotedForLog(cameras[i].dedicatedServerId));
            }
            if (!server->dedicated()) {
                fail(cameraPlaces_[i].server, "server " + quotedForLog(server->id) +
                                                  " is fed by an output port, not dedicated");
            }
        }
        for (size_t i = 0; i < servers.size(); ++i) {
            const std::string& current = servers[i].currentCameraId;
            if (current.empty()) {
                continue;
            }
            const Camera* camera = topology_.findCamera(current);
            if (camera == nullptr) {
                fail(serverPlaces_[i].camera, "no camera has the id " + quotedForLog(current));
            }
            if (!canRoute(*camera, servers[i])) {
                fail(serverPlaces_[i].camera,
                     "camera " + quotedForLog(current) + " cannot be shown on server " +
                         quotedForLog(servers[i].id) +
                         (servers[i].dedicated() ? " (it is not wired to this dedicated server)"
                                                 : " (it is not on a multiplexer input)"));
            }
        }
    }

    const std::string& source_;
    Topology topology_;
    std::vector<CameraPlaces> cameraPlaces_;
    std::vector<ServerPlaces> serverPlaces_;
};

} // namespace

Topology parseTopology(std::string_view text, const std::string& sourceName) {
    return Parser(sourceName).parse(text);
}

Topology loadTopology(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw TopologyError(path, 0, 0, std::string("cannot open: ") + std::strerror(errno));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        throw TopologyError(path, 0, 0, "cannot read");
    }
    return parseTopology(content.str(), path);
}

std::string generateTopology(int cameras, int servers) {
    if (cameras < 0 || servers < 0) {
        throw std::invalid_argument("camera and server counts must not be negative");
    }
    const int portServers = std::min(servers, kOutputPorts);
    const int dedicatedServers = servers - portServers;
    const int onInputs = dedicatedServers > 0 ? (cameras + 1) / 2 : cameras;
    const bool lastUnwired = cameras >= 10;
    auto cameraId = [](int i) { return "C" + std::to_string(i); };
    auto serverId = [](int i) { return "S" + std::to_string(i); };
    // Camera i (1-based) on a dedicated server: the servers take turns.
    auto dedicatedOf = [&](int i) {
        return portServers + 1 + (i - onInputs - 1) % dedicatedServers;
    };
    auto isUnwired = [&](int i) { return lastUnwired && i == cameras; };

    std::ostringstream out;
    out << "# Generated: " << cameras << " cameras, " << servers << " video servers.\n";
    for (int i = 1; i <= cameras; ++i) {
        out << "\n[[camera]]\nname = \"Camera " << i << "\"\nid = \"" << cameraId(i) << "\"\n";
        if (isUnwired(i)) {
            out << "unwired = true\n";
        } else if (i <= onInputs) {
            out << "input = " << i << "\n";
        } else {
            out << "server = \"" << serverId(dedicatedOf(i)) << "\"\n";
        }
    }
    for (int s = 1; s <= servers; ++s) {
        out << "\n[[server]]\nname = \"Video server " << s << "\"\nid = \"" << serverId(s)
            << "\"\n";
        int shown = 0;
        if (s <= portServers) {
            out << "output = " << s << "\n";
            shown = s <= onInputs && !isUnwired(s) ? s : 0;
        } else {
            out << "dedicated = true\n";
            for (int i = onInputs + 1; i <= cameras; ++i) {
                if (!isUnwired(i) && dedicatedOf(i) == s) {
                    shown = i;
                    break;
                }
            }
        }
        if (shown > 0) {
            out << "camera = \"" << cameraId(shown) << "\"\n";
        }
    }
    return out.str();
}

} // namespace vidmux
