// Tarnwick multiplexer simulator: installations of any size made up for the
// benchmarks and the scale tests (vidmux-sim --generate).
#pragma once

#include <string>

namespace vidmux {

// A valid topology of the given size as TOML text, for benchmarks: servers 1..6
// on output ports 1..6, the rest dedicated; half the cameras on multiplexer
// inputs, the others spread over the dedicated servers, the last one of ten or
// more wired nowhere.
std::string generateTopology(int cameras, int servers);

} // namespace vidmux
