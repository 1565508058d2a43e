// Tarnwick multiplexer simulator: the TANGO device server around the topology
// and the router. Kept free of tango.h so that only server.cpp pays for it.
#pragma once

#include "topology.h"

#include <chrono>
#include <string>
#include <vector>

namespace vidmux {

struct ServerOptions {
    std::string context = "ZELB";
    std::string server = "VIDMUX";
    std::string host = "127.0.0.1";
    int port = 0; // 0: the system picks one, reported on the ready line
    // Empty: serve without a TANGO database. Otherwise the instance name under
    // which the devices are registered in the database that TANGO_HOST names
    // (server vidmux-sim/INSTANCE); the database then lists the devices.
    std::string databaseInstance;
    std::chrono::milliseconds switchDelay{300};
    std::chrono::milliseconds readDelay{0};
    bool neverConfirm = false;
    std::vector<std::string> failReads; // canonical "Device/Attribute"
};

// Runs the device server until a signal ends the process; returns an exit
// status only when start-up fails.
int runServer(const ServerOptions& options, Topology topology);

// The tango_admin commands that register the topology's devices for
// vidmux-sim/INSTANCE (options.databaseInstance), one per line, each naming at
// most `chunk` devices so that no command line grows too long. Repeating them
// is harmless: registration adds devices and never removes any.
std::string registrationCommands(const ServerOptions& options, const Topology& topology,
                                 size_t chunk = 100);

} // namespace vidmux
