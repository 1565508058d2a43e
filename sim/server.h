// Tarnwick multiplexer simulator: the TANGO device server around the topology
// and the router. Kept free of tango.h so that main.cpp does not pay for it.
#pragma once

#include "server_options.h"
#include "topology.h"

namespace vidmux {

// Runs the device server until a signal ends the process; returns an exit
// status only when start-up fails.
int runServer(const ServerOptions& options, Topology topology);

} // namespace vidmux
