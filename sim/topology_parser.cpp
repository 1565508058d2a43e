/*
 * Turns TOML text into a checked Topology, or throws a TopologyError that carries the position of
 * the first problem found. The work has two stages: each [[camera]] and [[server]] table is read
 * and checked by itself, then crossCheck() compares the entries with each other, since a camera
 * may name a server and a server a camera. Source positions are kept in vectors parallel to the
 * cameras and servers, so that the second stage can still point at the right place in the text.
 */
#include "topology_parser.h"

#include "latin1.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace vidmux {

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

// The base class is initialised before the members, so formatError() reads source and reason
// before they are moved from.
TopologyError::TopologyError(std::string source, int line, int column, std::string reason)
    : std::runtime_error(formatError(source, line, column, reason)), m_source(std::move(source)),
      m_line(line), m_column(column), m_reason(std::move(reason)) {}

namespace {

struct Position {
    int line = 0;
    int column = 0;
};

Position positionOf(const toml::source_region& region) {
    return {static_cast<int>(region.begin.line), static_cast<int>(region.begin.column)};
}

// Good for one parse() call: the result is moved out at the end while the position vectors stay
// filled.
class Parser {
public:
    explicit Parser(const std::string& source) : m_source(source) {}

    Topology parse(std::string_view text) {
        toml::table root;
        try {
            root = toml::parse(text, m_source);
        } catch (const toml::parse_error& e) {
            // A syntax error of the TOML library is rethrown as a TopologyError, so callers handle
            // one exception type for bad text.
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
        // Waits until both kinds of table are read, because the references go both ways.
        crossCheck();
        // A member is not moved by a plain return; without std::move the whole topology would be
        // copied.
        return std::move(m_topology);
    }

private:
    // Positions of the values that crossCheck() may complain about. One that the table does not
    // set stays 0:0, and is not used there, because the checks follow the wiring that was read.
    struct CameraPlaces {
        Position table, id, input, server;
    };
    struct ServerPlaces {
        Position table, id, output, camera;
    };

    // Being noreturn, it ends the caller's path: code after a failed null check can use the
    // pointer without an else.
    [[noreturn]] void fail(Position at, const std::string& reason) const {
        throw TopologyError(m_source, at.line, at.column, reason);
    }

    template <typename F> void forEachTable(const toml::key& key, const toml::node& node, F&& f) {
        // A single [camera] makes a table rather than an array and is refused here. An empty array
        // passes and adds no entry.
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
        // Stops at the first unknown key and lists the allowed ones, so that a misspelt key is
        // reported instead of silently ignored.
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

    // Returns the value as Latin-1 bytes, the form in which the topology holds texts. An empty
    // text is accepted here, so a name may be empty; id() adds the stricter rules.
    std::string text(const toml::table& table, std::string_view key, std::string_view what,
                     Position* at = nullptr) {
        const toml::node* node = table.get(key);
        if (node == nullptr) {
            // A missing key has no position of its own, so the error points at the table that
            // lacks it.
            fail(positionOf(table.source()),
                 std::string(what) + " has no '" + std::string(key) + "'");
        }
        Position here = positionOf(node->source());
        // Set before the value is checked; id() relies on it for its own errors once this function
        // has returned.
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
        // The cast keeps bytes from 0x80 up positive where char is signed: 0xE9 would otherwise be
        // passed on as -23.
        if (std::any_of(latin1.begin(), latin1.end(),
                        [](char c) { return isControlByte(static_cast<unsigned char>(c)); })) {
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
        // The length is taken after the conversion, so a letter such as é counts as one byte, not
        // as the two it has in UTF-8.
        if (value.size() > kMaxIdBytes) {
            fail(*at, "'" + std::string(key) + "' is longer than " + std::to_string(kMaxIdBytes) +
                          " characters");
        }
        return value;
    }

    int integer(const toml::node& node, std::string_view key, int low, int high) {
        const toml::value<int64_t>* value = node.as_integer();
        // Compared as 64-bit before narrowing: 4294967297 is refused here, while a cast to int
        // first could turn it into 1. Both limits are themselves allowed.
        if (value == nullptr || value->get() < low || value->get() > high) {
            fail(positionOf(node.source()),
                 "'" + std::string(key) + "' must be a whole number from " + std::to_string(low) +
                     " to " + std::to_string(high));
        }
        return static_cast<int>(value->get());
    }

    void readCamera(const toml::table& t) {
        // Entries are numbered from 1 in messages: with two cameras already stored, this one is
        // "camera 3".
        const std::string what = "camera " + std::to_string(m_topology.cameras.size() + 1);
        // Done first, so that "inputs" written for "input" is reported as an unknown key and not
        // as a missing wiring.
        onlyKeys(t, {"name", "id", "input", "server", "unwired"}, what);
        Camera camera;
        CameraPlaces places;
        places.table = positionOf(t.source());
        camera.name = text(t, "name", what);
        camera.id = id(t, "id", what, &places.id);

        // Counts the wiring keys present: 0 means the wiring was forgotten, 2 or 3 that it
        // contradicts itself. Past this check exactly one is there, which the branches below
        // depend on.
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
            // Cannot be null: one wiring key is present and the other two have been ruled out.
            const toml::node* unwired = t.get("unwired");
            // value<bool>() gives an optional: false differs from true and a text gives an empty
            // optional, so both are refused.
            if (unwired->value<bool>() != std::optional<bool>(true)) {
                fail(positionOf(unwired->source()), "'unwired' can only be true");
            }
            camera.wiring = CameraWiring::Nowhere;
        }
        // Both vectors grow together and only after the last check, so index i means the same
        // camera in each.
        m_topology.cameras.push_back(std::move(camera));
        m_cameraPlaces.push_back(places);
    }

    void readServer(const toml::table& t) {
        const std::string what = "server " + std::to_string(m_topology.servers.size() + 1);
        onlyKeys(t, {"name", "id", "output", "dedicated", "camera"}, what);
        VideoServer server;
        ServerPlaces places;
        places.table = positionOf(t.source());
        server.name = text(t, "name", what);
        server.id = id(t, "id", what, &places.id);
        // Equal answers mean that both keys are present or both are missing; either way the kind
        // of server is undecided.
        if (t.contains("output") == t.contains("dedicated")) {
            fail(places.table, what + " needs exactly one of 'output' or 'dedicated'");
        }
        if (const toml::node* output = t.get("output")) {
            places.output = positionOf(output->source());
            // Starts at 1 because outputPort 0 is what marks a server as dedicated.
            server.outputPort = integer(*output, "output", 1, kOutputPorts);
        } else {
            // Nothing is stored for this key: outputPort keeps its default 0, which dedicated()
            // tests.
            const toml::node* dedicated = t.get("dedicated");
            if (dedicated->value<bool>() != std::optional<bool>(true)) {
                fail(positionOf(dedicated->source()), "'dedicated' can only be true");
            }
        }
        // Optional: left out, currentCameraId stays empty and the server shows no camera. An empty
        // text is not another way to say so, since id() refuses it.
        if (t.contains("camera")) {
            server.currentCameraId = id(t, "camera", what, &places.camera);
        }
        m_topology.servers.push_back(std::move(server));
        m_serverPlaces.push_back(places);
    }

    // Duplicates are looked for first, so that the later lookups by id can match one entry only.
    // References are checked after that, from cameras to servers and then from servers to cameras.
    void crossCheck() {
        const auto& cameras = m_topology.cameras;
        const auto& servers = m_topology.servers;
        // Each map leads from a value to the index of the entry that first used it, which lets the
        // message name that entry.
        std::map<std::string, size_t> cameraIds, serverIds;
        std::map<int, size_t> inputs, outputs;
        for (size_t i = 0; i < cameras.size(); ++i) {
            // emplace() leaves an existing entry in place, so it->second is the earlier camera. If
            // the first and third share an id, the error points at the third and names camera 1.
            if (auto [it, fresh] = cameraIds.emplace(cameras[i].id, i); !fresh) {
                fail(m_cameraPlaces[i].id, "camera id " + quotedForLog(cameras[i].id) +
                                               " is already used by camera " +
                                               std::to_string(it->second + 1));
            }
            // Other cameras keep inputPort 0, which is also a valid input number, and would seem
            // to take that input.
            if (cameras[i].wiring == CameraWiring::Input) {
                if (auto [it, fresh] = inputs.emplace(cameras[i].inputPort, i); !fresh) {
                    fail(m_cameraPlaces[i].input, "input " + std::to_string(cameras[i].inputPort) +
                                                      " is already taken by camera " +
                                                      std::to_string(it->second + 1));
                }
            }
        }
        for (size_t i = 0; i < servers.size(); ++i) {
            if (auto [it, fresh] = serverIds.emplace(servers[i].id, i); !fresh) {
                fail(m_serverPlaces[i].id, "server id " + quotedForLog(servers[i].id) +
                                               " is already used by server " +
                                               std::to_string(it->second + 1));
            }
            // Dedicated servers all have outputPort 0; without this test the second of them would
            // be reported as a duplicate.
            if (!servers[i].dedicated()) {
                if (auto [it, fresh] = outputs.emplace(servers[i].outputPort, i); !fresh) {
                    fail(m_serverPlaces[i].output,
                         "output " + std::to_string(servers[i].outputPort) +
                             " already feeds server " + std::to_string(it->second + 1));
                }
            }
        }
        for (size_t i = 0; i < cameras.size(); ++i) {
            if (cameras[i].wiring != CameraWiring::Dedicated) {
                continue;
            }
            const VideoServer* server = m_topology.findServer(cameras[i].dedicatedServerId);
            if (server == nullptr) {
                fail(m_cameraPlaces[i].server,
                     "no server has the id " + quotedForLog(cameras[i].dedicatedServerId));
            }
            // The server exists but belongs to the multiplexer, so canRoute() could never let this
            // camera reach it.
            if (!server->dedicated()) {
                fail(m_cameraPlaces[i].server, "server " + quotedForLog(server->id) +
                                                   " is fed by an output port, not dedicated");
            }
        }
        for (size_t i = 0; i < servers.size(); ++i) {
            const std::string& current = servers[i].currentCameraId;
            // No camera is shown at the start, so there is no reference to check.
            if (current.empty()) {
                continue;
            }
            const Camera* camera = m_topology.findCamera(current);
            if (camera == nullptr) {
                fail(m_serverPlaces[i].camera, "no camera has the id " + quotedForLog(current));
            }
            // The starting state must obey the same rule as a later switch. Two port servers may
            // name the same input camera; that is not refused.
            if (!canRoute(*camera, servers[i])) {
                fail(m_serverPlaces[i].camera,
                     "camera " + quotedForLog(current) + " cannot be shown on server " +
                         quotedForLog(servers[i].id) +
                         (servers[i].dedicated() ? " (it is not wired to this dedicated server)"
                                                 : " (it is not on a multiplexer input)"));
            }
        }
    }

    // A reference, so the name passed to the constructor must outlive the parser.
    const std::string& m_source;
    Topology m_topology;
    std::vector<CameraPlaces> m_cameraPlaces;
    std::vector<ServerPlaces> m_serverPlaces;
};

} // namespace

// The source name only labels errors. Empty text is valid TOML without keys and gives a topology
// with no cameras and no servers.
Topology parseTopology(std::string_view text, const std::string& sourceName) {
    return Parser(sourceName).parse(text);
}

Topology loadTopology(const std::string& path) {
    // Binary mode hands the bytes to the parser as they are, without line-end translation.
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

} // namespace vidmux
