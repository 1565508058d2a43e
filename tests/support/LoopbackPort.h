#pragma once

namespace tarnwick::testing {

// A loopback TCP port that nothing listens on now: bound once, then closed
// again; 0 when none could be had. Whoever takes it must allow for another
// process taking it first.
int freeLoopbackPort();

// True when a server could listen on the loopback port `port` now.
bool loopbackPortFree(int port);

} // namespace tarnwick::testing
