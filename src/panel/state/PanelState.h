#pragma once

#include <QString>

#include <cstdint>

namespace tarnwick {

namespace audit {
class AuditTrail;
}
class Rask;

// The panel's state: one record for the whole program run, all zero or empty
// at start. It belongs to the program, not to the window, so it survives a
// Refresh that destroys and recreates the window; that is how a load finds
// and closes the monitor link of the load before it.
struct PanelState {
    QString TargetContext;                 // device context of the device server
    QString TargetServer;                  // name of the device server
    QString CameraPrefix;                  // "Camera"
    QString ServerPrefix;                  // "Server"
    QString MultiplexerDeviceName;         // "MPServer"
    std::int32_t CameraCount = 0;          // value of NumCameras
    std::int32_t ServerCount = 0;          // value of NumServers
    std::int32_t MonitorAttached = 0;      // 1 while a change-monitor link is attached
    std::int32_t ChangeCounter = 0;        // latest SomethingChanged, stored by the link
    std::int32_t HandledChangeCounter = 0; // ChangeCounter when the last triggered refresh ended
    std::int32_t MonitorLinkId = 0;        // identifier of the attached link
    std::int32_t Updating = 0;             // 1 while the program itself fills or reselects
};

// Puts the multiplexer device's address on `rask`: the device context, the
// device server and the multiplexer's device name of `state`.
void addressMultiplexer(Rask& rask, const PanelState& state);

// What the program knows at start and hands to every load of the window.
struct StartupContext {
    QString argumentString;          // argv[1..] joined with single blanks
    bool anotherCopyRunning = false; // another copy held the instance lock at start
    // Where the panel records what it did; none when null.
    audit::AuditTrail* audit = nullptr;
    // The load is the program's first: its start is recorded.
    bool firstLoad = true;
    QString displayName{}; // the display session the lock is for (":0", "wayland-0")
};

} // namespace tarnwick
