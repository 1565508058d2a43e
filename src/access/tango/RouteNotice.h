#pragma once

#include "access/tango/address/DeviceAddress.h"

namespace tarnwick::tango {

// Tells the route to the address's pair, once per pair and process, at the
// first contact (both instances of a window, and every Refresh, use the same
// one): an info message naming it, and a warning when a directory entry
// hides a device server registered in the TANGO database under the same pair
// (asked for the device contacted first, the multiplexer device in the
// panel). The database is asked on a thread of its own: the caller waits for
// the answer up to the connection timeout (kConnectTimeoutMs) and then goes
// on; an answer that comes later is logged then. Such threads are joined
// before the application object goes.
void announceRoute(const DeviceAddress& address);

// The route to the address's pair in words, as the announcement names it:
// "directly to HOST:PORT (device-server directory, SOURCE)" or "through the
// TANGO database at HOST:PORT (TANGO_HOST)". Contacts nothing.
QString describeRoute(const DeviceAddress& address);
QString describeRoute(const Route& route);

} // namespace tarnwick::tango
