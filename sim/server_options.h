// Tarnwick multiplexer simulator: how the device server is to run, as the
// command line sets it.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

namespace vidmux {

// The longest a switch, a read or a hang may be made to take, in ms.
constexpr int kMaxDelayMs = 600000;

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
    // The Sim* commands of the multiplexer device: test tools that let any
    // client make the server hang or fail. Refused when off.
    bool faultCommands = true;

    // "CONTEXT/SERVER", the part of every device name before the device.
    std::string pair() const { return context + "/" + server; }
};

// True when `host` names only loopback addresses (127.0.0.0/8), so that no
// other machine can reach a server listening there; false when it names
// another address, all interfaces (0.0.0.0) or cannot be resolved. The fault
// commands are on by default only then.
bool isLoopbackHost(const std::string& host);

// The IPv4 addresses `host` resolves to, in the resolver's order (port 0);
// none when it cannot be resolved.
std::vector<sockaddr_in> ipv4Addresses(const std::string& host);

} // namespace vidmux
