/*
 * Compares the text of the generated tango_admin commands with whole expected strings. The
 * topologies have only a size, since the device names are numbered from 1 and do not use camera or
 * server ids. Chunk says how many devices of one kind go on one command line, and cameras and
 * servers are never mixed on one.
 */
#include "registration.h"
#include "catalogue.h"

#include <gtest/gtest.h>

using namespace vidmux;

namespace {

Topology sized(int cameras, int servers) {
    Topology t;
    t.cameras.resize(size_t(cameras));
    t.servers.resize(size_t(servers));
    return t;
}

TEST(Registration, CommandsNameEveryDeviceInChunks) {
    ServerOptions options;
    options.context = "LAB";
    options.server = "MUX";
    options.databaseInstance = "bench";
    // The multiplexer is registered first and even when there are no cameras or servers.
    const std::string mp = "tango_admin --add-server vidmux-sim/bench VidmuxMultiplexer "
                           "LAB/MUX/MPServer\n";
    const std::string cam = "tango_admin --add-server vidmux-sim/bench VidmuxCamera ";
    const std::string srv = "tango_admin --add-server vidmux-sim/bench VidmuxVideoServer ";
    struct Case {
        int cameras, servers;
        size_t chunk;
        std::string expected;
    };
    const Case cases[] = {
        {0, 0, 100, mp},
        {3, 1, 2,
         mp + cam + "LAB/MUX/Camera001,LAB/MUX/Camera002\n" + cam + "LAB/MUX/Camera003\n" + srv +
             "LAB/MUX/Server001\n"},
        // A chunk of 0 would never end; it is taken as 1.
        {2, 0, 0, mp + cam + "LAB/MUX/Camera001\n" + cam + "LAB/MUX/Camera002\n"},
        {1, 100, 100,
         mp + cam + "LAB/MUX/Camera001\n" + srv +
             [] {
                 std::string all;
                 for (int i = 1; i <= 100; ++i) {
                     // A hundred servers with a chunk of 100 must fit one command: a full chunk
                     // leaves no empty command after it.
                     all += (i == 1 ? "" : ",") + std::string("LAB/MUX/") + deviceName("Server", i);
                 }
                 return all + "\n";
             }()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registrationCommands(options, sized(c.cameras, c.servers), c.chunk), c.expected)
            << c.cameras << " cameras, " << c.servers << " servers, chunk " << c.chunk;
    }
}

} // namespace
