// Feeds arbitrary bytes to the simulator's topology parser as a TOML document.
// Bad input must end in a TopologyError (any other exception escapes and is a
// finding); a topology that is accepted must hold the wiring rules the
// simulator relies on. The same bytes are also tried as a read target
// ("Camera003/Name") against what was parsed.
#include "FuzzCheck.h"

#include "catalogue.h"
#include "generator.h"
#include "latin1.h"
#include "topology_parser.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

bool hasControl(const std::string& latin1) {
    for (char c : latin1) {
        if (vidmux::isControlByte(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

void checkAccepted(const vidmux::Topology& t) {
    std::set<std::string> cameraIds, serverIds;
    std::set<int> inputs, outputs;
    for (const vidmux::Camera& c : t.cameras) {
        FUZZ_CHECK(!c.id.empty() && c.id.size() <= vidmux::kMaxIdBytes);
        FUZZ_CHECK(!hasControl(c.id) && !hasControl(c.name));
        FUZZ_CHECK(cameraIds.insert(c.id).second);
        // Texts are Latin-1 bytes: back and forth through UTF-8 must not change them.
        std::string back;
        FUZZ_CHECK(vidmux::utf8ToLatin1(vidmux::latin1ToUtf8(c.name), back) && back == c.name);
        switch (c.wiring) {
        case vidmux::CameraWiring::Input:
            FUZZ_CHECK(c.inputPort >= 0 && c.inputPort <= vidmux::kMaxInputPort);
            FUZZ_CHECK(inputs.insert(c.inputPort).second);
            FUZZ_CHECK(c.dedicatedServerId.empty());
            break;
        case vidmux::CameraWiring::Dedicated: {
            const vidmux::VideoServer* s = t.findServer(c.dedicatedServerId);
            FUZZ_CHECK(s != nullptr && s->dedicated());
            break;
        }
        case vidmux::CameraWiring::Nowhere:
            FUZZ_CHECK(c.dedicatedServerId.empty());
            break;
        }
    }
    for (const vidmux::VideoServer& s : t.servers) {
        FUZZ_CHECK(!s.id.empty() && s.id.size() <= vidmux::kMaxIdBytes);
        FUZZ_CHECK(!hasControl(s.id) && !hasControl(s.name));
        FUZZ_CHECK(serverIds.insert(s.id).second);
        FUZZ_CHECK(s.outputPort >= 0 && s.outputPort <= vidmux::kOutputPorts);
        if (!s.dedicated())
            FUZZ_CHECK(outputs.insert(s.outputPort).second);
        if (!s.currentCameraId.empty()) {
            const vidmux::Camera* c = t.findCamera(s.currentCameraId);
            FUZZ_CHECK(c != nullptr && vidmux::canRoute(*c, s));
        }
    }
}

void checkReadTarget(const vidmux::Topology& t, std::string_view target) {
    std::string canonical;
    try {
        canonical = vidmux::canonicalReadTarget(t, target);
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(*e.what() != '\0');
        return;
    }
    // An accepted target names one device and one attribute, spelt canonically,
    // and is the same target apart from case.
    const std::size_t slash = canonical.find('/');
    FUZZ_CHECK(slash != std::string::npos && canonical.find('/', slash + 1) == std::string::npos);
    FUZZ_CHECK(vidmux::canonicalReadTarget(t, canonical) == canonical);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    static const vidmux::Topology demo = vidmux::parseTopology(vidmux::generateTopology(12, 8), "");
    vidmux::Topology parsed;
    try {
        parsed = vidmux::parseTopology(text, "fuzz.toml");
        checkAccepted(parsed);
    } catch (const vidmux::TopologyError& e) {
        FUZZ_CHECK(!e.reason().empty());
        FUZZ_CHECK(e.line() >= 0 && e.column() >= 0);
        FUZZ_CHECK(std::string_view(e.what()).find(e.reason()) != std::string_view::npos);
    }
    checkReadTarget(parsed.cameras.empty() && parsed.servers.empty() ? demo : parsed, text);
    return 0;
}
