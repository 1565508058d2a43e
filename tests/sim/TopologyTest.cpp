/*
 * Checks how TOML text becomes a Topology and how device names and read targets are formed and
 * checked. Most tests hand text to parseTopology and look either at the fields it returns or at
 * the position and reason in the TopologyError it throws. The demo installation goes through
 * loadTopology instead, and the generator's output is fed back through the parser, so both must
 * agree on the rules. Counts and indexes of the demo file are written into two tests, so a change
 * to that file has to be followed here.
 */
#include "catalogue.h"
#include "generator.h"
#include "topology_parser.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vidmux;

namespace {

TEST(Topology, DemoInstallationParses) {
    Topology t = loadTopology(DEMO_TOPOLOGY);
    // The sizes are asserted, not just expected, because the lines below index up to camera 19 and
    // server 5 and would read past the end of a shorter list.
    ASSERT_EQ(t.cameras.size(), 20u);
    ASSERT_EQ(t.servers.size(), 9u);
    EXPECT_EQ(t.cameras[0].name, "Gate North");
    EXPECT_EQ(t.cameras[0].wiring, CameraWiring::Input);
    EXPECT_EQ(t.cameras[0].inputPort, 1);
    EXPECT_EQ(t.cameras[12].wiring, CameraWiring::Dedicated);
    EXPECT_EQ(t.cameras[12].dedicatedServerId, "S07");
    EXPECT_EQ(t.cameras[19].wiring, CameraWiring::Nowhere);
    // Six of the nine servers have an output port, which leaves three dedicated ones.
    auto portServers = std::count_if(t.servers.begin(), t.servers.end(),
                                     [](const VideoServer& s) { return !s.dedicated(); });
    EXPECT_EQ(portServers, 6);
    EXPECT_EQ(t.servers[5].currentCameraId, ""); // Recorder B shows nothing yet
}

TEST(Topology, TextsAreServedAsLatin1AndEmptyFileIsAnEmptyInstallation) {
    // The input is UTF-8 and the stored text has one byte per character: C3 BC becomes FC. The
    // literal is split before the d because d is a hex digit and would otherwise be read as part
    // of the escape.
    Topology t = parseTopology("[[camera]]\nname = \"Einfahrt S\xC3\xBC"
                               "d\"\nid = \"\xC3\xA9t\xC3\xA9\"\nunwired = true\n",
                               "t.toml");
    EXPECT_EQ(t.cameras.at(0).name, "Einfahrt S\xFC"
                                    "d");
    EXPECT_EQ(t.cameras.at(0).id, "\xE9t\xE9");

    // An id of exactly kMaxIdBytes is still accepted. Together with kLongIdFile, one character
    // longer and refused, this pins both sides of the limit.
    const std::string longest(kMaxIdBytes, 'S');
    EXPECT_EQ(parseTopology("[[server]]\nname = \"W\"\nid = \"" + longest + "\"\noutput = 1\n", "t")
                  .servers.at(0)
                  .id,
              longest);

    Topology empty = parseTopology("# nothing installed yet\n", "empty.toml");
    EXPECT_TRUE(empty.cameras.empty());
    EXPECT_TRUE(empty.servers.empty());
}

// One row of the table: a text that must be refused, and where and why. Line and column count from
// 1. The pointers are not owned, so the texts must outlive the tests.
struct BadFile {
    // Becomes the test's name once other characters are replaced by underscores, so it must stay
    // unique after that.
    const char* what;
    const char* text;
    int line;
    int column;
    const char* reason; // part of the message
};

// Valid pieces the bad files are built from.
#define PORT_SERVER "[[server]]\nname = \"Wall\"\nid = \"S1\"\noutput = 1\n"
#define DEDICATED_SERVER "[[server]]\nname = \"Kiln\"\nid = \"D1\"\ndedicated = true\n"
#define INPUT_CAMERA "[[camera]]\nname = \"Gate\"\nid = \"C1\"\ninput = 1\n"

// An id one character longer than a client may write as NewCamID.
const std::string kLongIdFile =
    "[[camera]]\nname = \"Gate\"\nid = \"" + std::string(kMaxIdBytes + 1, 'C') + "\"\ninput = 1\n";

// Runs the one test body below once for each BadFile in the table.
class TopologyErrors : public testing::TestWithParam<BadFile> {};

TEST_P(TopologyErrors, NameFileLineColumnAndTheFault) {
    const BadFile& bad = GetParam();
    try {
        parseTopology(bad.text, "site.toml");
        // FAIL returns from the test here, so a file that was accepted never reaches the checks in
        // the handler.
        FAIL() << bad.what << ": accepted";
    } catch (const TopologyError& e) {
        EXPECT_EQ(e.line(), bad.line) << e.what();
        EXPECT_EQ(e.column(), bad.column) << e.what();
        EXPECT_NE(e.reason().find(bad.reason), std::string::npos) << e.what();
        std::string prefix =
            "site.toml:" + std::to_string(bad.line) + ":" + std::to_string(bad.column) + ": ";
        // rfind with start 0 can match only at the beginning, so this checks that the message
        // starts with the prefix, for example "site.toml:2:13: ".
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TopologyErrors,
    testing::Values(
        BadFile{"syntax", "[[camera]]\nname = \"Gate\nid = \"C1\"\n", 2, 13, "string"},
        BadFile{"duplicate key", "[[camera]]\nname = \"A\"\nname = \"B\"\n", 3, 8, "redefine"},
        BadFile{"unknown top-level key", "title = \"Works\"\n" INPUT_CAMERA, 1, 1,
                "unknown key 'title'"},
        BadFile{"unknown camera key",
                "[[camera]]\nname = \"Gate\"\nid = \"C1\"\ninput = "
                "1\ncolour = \"red\"\n",
                5, 1, "unknown key 'colour' in camera 1"},
        BadFile{"unknown server key", PORT_SERVER "ip = \"10.0.0.1\"\n", 5, 1,
                "unknown key 'ip' in server 1"},
        BadFile{"number as text", "[[camera]]\nname = \"Gate\"\nid = \"C1\"\ninput = \"3\"\n", 4, 9,
                "'input' must be a whole number"},
        BadFile{"id as number", "[[camera]]\nname = \"Gate\"\nid = 1\ninput = 1\n", 3, 6,
                "'id' must be a text"},
        BadFile{"missing id", "[[camera]]\nname = \"Gate\"\ninput = 1\n", 1, 1,
                "camera 1 has no 'id'"},
        BadFile{"empty id", "[[camera]]\nname = \"Gate\"\nid = \"\"\ninput = 1\n", 3, 6,
                "must not be empty"},
        BadFile{"two wirings",
                INPUT_CAMERA DEDICATED_SERVER "[[camera]]\nname = \"X\"\nid = \"C2\"\ninput = "
                                              "2\nserver = \"D1\"\n",
                9, 1, "exactly one of 'input', 'server' or 'unwired'"},
        BadFile{"no wiring", "[[camera]]\nname = \"Gate\"\nid = \"C1\"\n", 1, 1, "exactly one"},
        BadFile{"unwired false", "[[camera]]\nname = \"Gate\"\nid = \"C1\"\nunwired = false\n", 4,
                11, "'unwired' can only be true"},
        BadFile{"output port 7", "[[server]]\nname = \"Wall\"\nid = \"S1\"\noutput = 7\n", 4, 10,
                "from 1 to 6"},
        BadFile{"output and dedicated",
                "[[server]]\nname = \"W\"\nid = \"S1\"\noutput = 1\ndedicated = true\n", 1, 1,
                "exactly one of 'output' or 'dedicated'"},
        BadFile{"not an array of tables", "camera = 3\n", 1, 1, "array of tables"},
        BadFile{"outside Latin-1",
                "[[camera]]\nname = \"Gate \xE2\x82\xAC\"\nid = \"C1\"\ninput = 1\n", 2, 8,
                "outside Latin-1"},
        BadFile{"control character", "[[camera]]\nname = \"Gate\\u0007\"\nid = \"C1\"\ninput = 1\n",
                2, 8, "control character"},
        BadFile{"C1 control character",
                "[[server]]\nname = \"Wall\\u0085\"\nid = \"S1\"\noutput = 1\n", 2, 8,
                "control character"},
        BadFile{"id longer than a client may write", kLongIdFile.c_str(), 3, 6,
                "'id' is longer than 1024 characters"},
        BadFile{"duplicate camera id",
                INPUT_CAMERA "[[camera]]\nname = \"B\"\nid = \"C1\"\ninput = 2\n", 7, 6,
                "camera id \"C1\" is already used by camera 1"},
        BadFile{"duplicate input",
                INPUT_CAMERA "[[camera]]\nname = \"B\"\nid = \"C2\"\ninput = 1\n", 8, 9,
                "input 1 is already taken by camera 1"},
        BadFile{"duplicate server id",
                PORT_SERVER "[[server]]\nname = \"B\"\nid = \"S1\"\noutput = 2\n", 7, 6,
                "server id \"S1\" is already used by server 1"},
        BadFile{"duplicate output",
                PORT_SERVER "[[server]]\nname = \"B\"\nid = \"S2\"\noutput = 1\n", 8, 10,
                "output 1 already feeds server 1"},
        BadFile{"camera on an unknown server",
                "[[camera]]\nname = \"Kiln\"\nid = \"C9\"\nserver = \"D9\"\n", 4, 10,
                "no server has the id \"D9\""},
        BadFile{"camera on a port server",
                PORT_SERVER "[[camera]]\nname = \"Kiln\"\nid = \"C9\"\nserver = \"S1\"\n", 8, 10,
                "fed by an output port, not dedicated"},
        BadFile{"current camera unknown", PORT_SERVER "camera = \"C7\"\n" INPUT_CAMERA, 5, 10,
                "no camera has the id \"C7\""},
        BadFile{"dedicated camera on a port server",
                PORT_SERVER "camera = \"C9\"\n" DEDICATED_SERVER
                            "[[camera]]\nname = \"Kiln\"\nid = \"C9\"\nserver = \"D1\"\n",
                5, 10, "not on a multiplexer input"},
        BadFile{"input camera on a dedicated server",
                DEDICATED_SERVER "camera = \"C1\"\n" INPUT_CAMERA, 5, 10,
                "not wired to this dedicated server"},
        BadFile{"camera of another dedicated server",
                DEDICATED_SERVER "camera = \"C9\"\n"
                                 "[[server]]\nname = \"Other\"\nid = \"D2\"\ndedicated = true\n"
                                 "[[camera]]\nname = \"K\"\nid = \"C9\"\nserver = \"D2\"\n",
                5, 10, "not wired to this dedicated server"}),
    [](const testing::TestParamInfo<BadFile>& info) {
        std::string name = info.param.what;
        // GoogleTest allows only letters, digits and underscores in these names: "outside Latin-1"
        // becomes "outside_Latin_1".
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// A file that cannot be opened has no position, so the message goes from the path straight to the
// reason.
TEST(Topology, MissingFileIsNamedWithTheSystemReason) {
    try {
        loadTopology("/nonexistent/site.toml");
        FAIL() << "accepted";
    } catch (const TopologyError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "/nonexistent/site.toml: cannot open: No such file or directory");
    }
}

TEST(Topology, GeneratedTopologiesAreValidAndShaped) {
    // The last three numbers say how the cameras must be wired and add up to the first.
    struct Size {
        int cameras, servers, onInputs, dedicated, unwired;
    };
    // The rows cover a large site, an empty one, and server counts below, at and above the six
    // output ports. With 6 servers none is dedicated, so the twelfth camera stays unwired; with 10
    // servers the third camera goes to a dedicated one.
    for (Size size : {Size{1000, 100, 500, 499, 1}, Size{0, 0, 0, 0, 0}, Size{5, 3, 5, 0, 0},
                      Size{12, 6, 11, 0, 1}, Size{3, 10, 2, 1, 0}}) {
        SCOPED_TRACE(std::to_string(size.cameras) + " cameras, " + std::to_string(size.servers) +
                     " servers");
        Topology t = parseTopology(generateTopology(size.cameras, size.servers), "generated");
        ASSERT_EQ(t.cameras.size(), size_t(size.cameras));
        ASSERT_EQ(t.servers.size(), size_t(size.servers));
        auto count = [&](CameraWiring w) {
            return std::count_if(t.cameras.begin(), t.cameras.end(),
                                 [&](const Camera& c) { return c.wiring == w; });
        };
        EXPECT_EQ(count(CameraWiring::Input), size.onInputs);
        EXPECT_EQ(count(CameraWiring::Dedicated), size.dedicated);
        EXPECT_EQ(count(CameraWiring::Nowhere), size.unwired);
        for (size_t s = 0; s < t.servers.size(); ++s) {
            // The first six servers take ports 1 to 6 in order; from the seventh on the port is 0,
            // as they are dedicated.
            EXPECT_EQ(t.servers[s].outputPort, s < 6 ? int(s) + 1 : 0);
        }
    }
    EXPECT_THROW(generateTopology(-1, 2), std::invalid_argument);
}

// Three digits is a minimum width, not a limit: 7 gives 007, while 1000 keeps all four digits.
TEST(Topology, DeviceNamesPadIndexBelow100) {
    const std::pair<int, const char*> cases[] = {
        {1, "Camera001"},   {7, "Camera007"},   {42, "Camera042"},   {99, "Camera099"},
        {100, "Camera100"}, {999, "Camera999"}, {1000, "Camera1000"}};
    for (auto [index, name] : cases) {
        EXPECT_EQ(deviceName("Camera", index), name);
    }
}

TEST(Topology, ReadTargetsAreCheckedAgainstTheInstallation) {
    Topology t = loadTopology(DEMO_TOPOLOGY);
    // Case is ignored on input and the canonical spelling comes back. Camera020 is wired nowhere,
    // yet its DedicatedServerID is still a valid target.
    const std::pair<const char*, const char*> good[] = {
        {"Camera003/Name", "Camera003/Name"},
        {"camera020/dedicatedserverid", "Camera020/DedicatedServerID"},
        {"SERVER009/CurCamID", "Server009/CurCamID"},
        {"mpserver/selectreadback", "MPServer/SelectReadback"}};
    for (auto [target, canonical] : good) {
        EXPECT_EQ(canonicalReadTarget(t, target), canonical);
    }
    // Refused are numbers outside the 20 cameras and 9 servers, numbers not padded to exactly
    // three digits, attributes the device does not have, a missing attribute, a full name with its
    // leading parts, and an unknown device.
    for (const char* bad : {"Camera000/Name", "Camera3/Name", "Camera0003/Name", "Camera021/Name",
                            "Server010/Name", "Camera003/CurCamID", "Server001/MPInputPort",
                            "Camera003", "ZELB/VIDMUX/Camera003/Name", "Monitor001/Name", "/"}) {
        EXPECT_THROW(canonicalReadTarget(t, bad), std::invalid_argument) << bad;
    }
}

} // namespace
