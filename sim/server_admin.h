// Tarnwick multiplexer simulator: what it does to the device server as a
// whole, through TANGO's admin device and the database.
#pragma once

#include <tango.h>

namespace vidmux {

// Marks the devices as not exported in the database; logs when it cannot.
void unexport();

// Without a database: makes the admin device refuse every event
// subscription with SIM_NoEventsWithoutDatabase, which names polling as the
// way. cppTango 9.3.4's database-less events deliver the first event and
// then nothing, or, when the simulator pushes them, crash the subscribed
// client when the simulator restarts. Call after server_init().
void refuseEventSubscriptions(Tango::Util& util);

} // namespace vidmux
