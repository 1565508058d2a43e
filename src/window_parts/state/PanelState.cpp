/*
 * Hands a Rask the target context, target server and multiplexer device name from the state.
 */
#include "window_parts/state/PanelState.h"

#include "access/Rask.h"

namespace tarnwick {

void addressMultiplexer(Rask& rask, const PanelState& state) {
    rask.DeviceContext(state.TargetContext);
    rask.DeviceServer(state.TargetServer);
    rask.DeviceName(state.MultiplexerDeviceName);
}

} // namespace tarnwick
