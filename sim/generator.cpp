/*
 * Writes a made-up installation as topology text, first the cameras and then the servers. The
 * counts are split up front into servers on output ports and dedicated ones, and into cameras on
 * inputs and the rest. Both loops take ids and the pairing of camera and dedicated server from the
 * same lambdas, so the two halves of the text agree.
 */
#include "generator.h"

#include "topology.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace vidmux {

std::string generateTopology(int cameras, int servers) {
    if (cameras < 0 || servers < 0) {
        throw std::invalid_argument("camera and server counts must not be negative");
    }
    const int portServers = std::min(servers, kOutputPorts);
    const int dedicatedServers = servers - portServers;
    // An odd camera goes to the inputs: 13 cameras give 7 on inputs. Without dedicated servers
    // there is nowhere else to wire them, so all count as input cameras.
    const int onInputs = dedicatedServers > 0 ? (cameras + 1) / 2 : cameras;
    const bool lastUnwired = cameras >= 10;
    auto cameraId = [](int i) { return "C" + std::to_string(i); };
    auto serverId = [](int i) { return "S" + std::to_string(i); };
    // Camera i (1-based) on a dedicated server: the servers take turns.
    auto dedicatedOf = [&](int i) {
        // Holds only for i above onInputs, which occurs only when there are dedicated servers, so
        // the divisor is not 0. With 13 cameras, 6 port servers and 2 dedicated ones, C8 goes to
        // S7, C9 to S8 and C10 to S7 again.
        return portServers + 1 + (i - onInputs - 1) % dedicatedServers;
    };
    auto isUnwired = [&](int i) { return lastUnwired && i == cameras; };

    std::ostringstream out;
    out << "# Generated: " << cameras << " cameras, " << servers << " video servers.\n";
    for (int i = 1; i <= cameras; ++i) {
        out << "\n[[camera]]\nname = \"Camera " << i << "\"\nid = \"" << cameraId(i) << "\"\n";
        // Must come first, as the last camera would otherwise also match one of the wired cases.
        if (isUnwired(i)) {
            out << "unwired = true\n";
        } else if (i <= onInputs) {
            out << "input = " << i << "\n";
        } else {
            out << "server = \"" << serverId(dedicatedOf(i)) << "\"\n";
        }
    }
    for (int s = 1; s <= servers; ++s) {
        out << "\n[[server]]\nname = \"Video server " << s << "\"\nid = \"" << serverId(s)
            << "\"\n";
        int shown = 0;
        if (s <= portServers) {
            out << "output = " << s << "\n";
            // Port server s starts with camera s. With 3 cameras, S4 gets no camera line.
            shown = s <= onInputs && !isUnwired(s) ? s : 0;
        } else {
            out << "dedicated = true\n";
            for (int i = onInputs + 1; i <= cameras; ++i) {
                // A dedicated server starts with the first camera wired to it, and with none if
                // the cameras run out before its turn.
                if (!isUnwired(i) && dedicatedOf(i) == s) {
                    shown = i;
                    break;
                }
            }
        }
        if (shown > 0) {
            out << "camera = \"" << cameraId(shown) << "\"\n";
        }
    }
    return out.str();
}

} // namespace vidmux
