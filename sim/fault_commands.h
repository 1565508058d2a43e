// Tarnwick multiplexer simulator: the multiplexer device's commands that set
// and clear faults on purpose (SimFailRead, SimHang, ...). Each checks its
// argument and calls the matching operation of simulator.h.
#pragma once

#include <tango.h>

#include <vector>

namespace vidmux {

// Appends the fault commands to a TANGO class's command list, which owns them.
// Each refuses to run (SIM_FaultCommandsOff) while ServerOptions::faultCommands
// is off.
void addFaultCommands(std::vector<Tango::Command*>& commands);

} // namespace vidmux
