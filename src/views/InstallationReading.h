#pragma once

#include "window_parts/layout/Form1Controls.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace tarnwick {

class Rask;

// What the configuration load needs to know before it reads: the device
// names, the camera count of the first contact, and what the dedicated rows
// hold as the window creates them (a camera names its dedicated server by
// the row's ID, and rows no server took keep theirs).
struct InstallationPlan {
    QString cameraPrefix;
    QString serverPrefix;
    std::int32_t cameraCount = 0;
    std::array<QString, kDedicatedRows> dedicatedNamesAsCreated{};
    std::array<QString, kDedicatedRows> dedicatedIdsAsCreated{};
};

// An output-port row as the load read it: the video server found on the port
// (the last one, when several name the same port) and the camera it carries.
struct PortRowReading {
    bool filled = false;
    QString serverName; // as shown: bounded, control characters replaced
    QString serverId;
    QString curCamId;
};

// A dedicated-server row as the load read it: the server that took the row
// (in the order of the servers, up to five), the cameras that name it as
// their dedicated server, and the camera it was read to carry.
struct DedicatedRowReading {
    bool filled = false;
    QString serverName;
    QString serverId;
    QStringList cameraNames;
    QStringList cameraIds;
    bool currentRead = false; // a server with the row's ID was read
    QString curCamId;
};

// Everything one configuration load read from the device server, as plain
// data: made on the access component's thread, shown by the window.
struct Installation {
    std::int32_t serverCount = 0;
    // Cameras on multiplexer inputs: "(01) Gate", and their IDs.
    QStringList multiplexerCameraLabels;
    QStringList multiplexerCameraIds;
    std::array<PortRowReading, kOutputPortRows> ports{};
    std::array<DedicatedRowReading, kDedicatedRows> dedicated{};
    // The list of cameras on dedicated servers: "Lobby -> Desk".
    QStringList dedicatedCameraLines;
    // False when a read failed; the reads all ran all the same.
    bool readsOk = true;
    QString lastReadError;
};

// The label of a camera on multiplexer input `port`: "(07) Gate", "(12) Dock".
QString inputPortLabel(std::int32_t port, const QString& name);

// Reads every camera and video server through `rask` in four passes
// (multiplexer cameras, servers, dedicated cameras, dedicated servers'
// current cameras). The server count is read here; a count beyond any
// installation counts as a failed read, and its pass then runs no time.
Installation readInstallation(Rask& rask, const InstallationPlan& plan);

} // namespace tarnwick
