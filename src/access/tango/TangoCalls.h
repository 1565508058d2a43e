#pragma once

#include "access/tango/TangoErrors.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Tango {
class DeviceAttribute;
class DeviceProxy;
} // namespace Tango

namespace tarnwick::tango {

// Calls made while connecting (the first call to a device server included)
// use the process-wide omniORB timeout; a proxy's own timeout only applies
// once it is connected. A hung server costs about one read timeout plus three
// connection timeouts before the first failure (about 5 s with these values);
// the fail-fast window then answers for it.
inline constexpr int kConnectTimeoutMs = 1000;
inline constexpr int kCallTimeoutMs = 2000;
// The link's polls use a shorter timeout: destroying an instance waits for a
// poll that is blocked on a hung server.
inline constexpr int kPollCallTimeoutMs = 1000;

// Makes the calling thread known to omniORB, which TANGO's calls expect,
// for as long as the thread lives; any thread may call it, as often as it
// likes.
void ensureOmniThread();

// Starts the TANGO client once per process and sets the connection timeout.
// Returns why it could not be started, empty when it was.
const QString& initialiseOrb();

// A proxy for the TANGO device `name`. The constructor does not throw when
// the device server cannot be reached (not running, killed, not exported in
// the database): it swallows TANGO's error, leaves the proxy unconnected (IDL
// version 0), and the proxy connects by itself at a later call. Such a proxy
// is returned together with a failure in `outcome` that carries TANGO's own
// reason, got by connecting once more at once. After a slow constructor the
// server is taken as not answering, without a second wait. Null when no
// proxy could be made at all.
std::unique_ptr<Tango::DeviceProxy> openProxy(std::string& name, Outcome& outcome);

// Where the device server of a connected proxy from openProxy() listens
// (host and TCP port); false while it is not connected.
bool serverEndpoint(Tango::DeviceProxy& proxy, std::string& host, int& port);

// Sets the proxy's own call timeout once it is connected (setting it on an
// unconnected proxy makes it try to connect again at once); `applied`
// remembers that it was.
void applyTimeoutOnce(Tango::DeviceProxy& proxy, bool& applied, int millis);

// One synchronous read of a scalar; `out` is written only on success. Any
// other type or format is refused with kWrongType.
Outcome readValue(Tango::DeviceProxy& proxy, std::string& attribute, std::int32_t& out);
Outcome readValue(Tango::DeviceProxy& proxy, std::string& attribute, QString& out);

// One synchronous write.
Outcome writeValue(Tango::DeviceProxy& proxy, Tango::DeviceAttribute& value);

// The failure of a call to a pair whose fail-fast window (of `length`) is open.
Outcome failFastOutcome(const QString& pairLabel, std::chrono::steady_clock::duration length);

} // namespace tarnwick::tango
