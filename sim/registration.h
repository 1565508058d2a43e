// Tarnwick multiplexer simulator: the commands that register its devices in a
// TANGO database (vidmux-sim --registration). Plain text, no TANGO.
#pragma once

#include "server_options.h"
#include "topology.h"

#include <cstddef>
#include <string>

namespace vidmux {

// The tango_admin commands that register the topology's devices for
// vidmux-sim/INSTANCE (options.databaseInstance), one per line, each naming at
// most `chunk` devices so that no command line grows too long. Repeating them
// is harmless: registration adds devices and never removes any.
std::string registrationCommands(const ServerOptions& options, const Topology& topology,
                                 size_t chunk = 100);

} // namespace vidmux
