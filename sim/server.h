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
    std::chrono::milliseconds switchDelay{300};
    std::chrono::milliseconds readDelay{0};
    bool neverConfirm = false;
    std::vector<std::string> failReads; // canonical "Device/Attribute"
};

// Runs the device server until a signal ends the process; returns an exit
// status only when start-up fails.
int runServer(const ServerOptions& options, Topology topology);

} // namespace vidmux
