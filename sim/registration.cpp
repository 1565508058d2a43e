/*
 * Builds the registration commands as text: one line for the multiplexer, then lines for the
 * cameras and the servers, split into groups. Devices are named by their number, counted from 1,
 * and not by the ids in the topology.
 */
#include "registration.h"

#include "catalogue.h"

#include <algorithm>
#include <string_view>

namespace vidmux {

std::string registrationCommands(const ServerOptions& options, const Topology& topology,
                                 size_t chunk) {
    // With a chunk of 0 the loop in emit would never advance.
    chunk = std::max<size_t>(chunk, 1);
    const std::string server = std::string(kExecutable) + "/" + options.databaseInstance;
    const std::string base = options.pair() + "/";
    std::string out;
    auto emit = [&](const char* cls, std::string_view prefix, size_t count) {
        // 250 cameras in chunks of 100 give three lines, starting at 1, 101 and 201; the last
        // names 50 devices. A count of 0 gives no line.
        for (size_t first = 1; first <= count; first += chunk) {
            out += "tango_admin --add-server " + server + " " + cls + " ";
            for (size_t i = first; i < first + chunk && i <= count; ++i) {
                // Joined by commas without spaces, so that the shell passes the list as one
                // argument.
                out += (i == first ? "" : ",") + base + deviceName(prefix, int(i));
            }
            out += "\n";
        }
    };
    out += "tango_admin --add-server " + server + " " + kMultiplexerClass + " " + base +
           std::string(kMultiplexerDevice) + "\n";
    emit(kCameraClass, kCameraPrefix, topology.cameras.size());
    emit(kVideoServerClass, kServerPrefix, topology.servers.size());
    return out;
}

} // namespace vidmux
