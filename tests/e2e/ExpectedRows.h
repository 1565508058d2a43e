#pragma once

#include "AccessibilityBus.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::testing {

class SimulatorProcess;

// The devices of the installation the simulator serves, as another TANGO
// client reads them, in device order.
struct Installation {
    struct Camera {
        QString name, id;
        int isOnMultiplexer = 0; // 1 on an input, 0 on a dedicated server, 2 nowhere
        int inputPort = 0;
        QString dedicatedServerId;
    };
    struct Server {
        QString name, id;
        int isOnMultiplexer = 0; // 1 fed by an output port
        int outputPort = 0;
    };
    QList<Camera> cameras;
    QList<Server> servers;

    // The cameras a switch to `server` may route there.
    QList<const Camera*> camerasFor(const Server& server) const;
};

// The entry an output-port row lists for a camera on a multiplexer input:
// "(07) Name".
QString portEntry(const Installation::Camera& camera);

std::optional<Installation> readInstallation(const SimulatorProcess& sim, QString* why);

// What the window must show after a load, from the installation and the
// camera each server carries (server ID to camera ID), as the operator guide
// describes it: the rows of the servers on output ports 1 to 6 and of the
// first five dedicated servers; a port row lists the input cameras as
// "(07) Name", a dedicated row the names of its own cameras; each shows the
// camera its server carries, or its first entry when that is none of its
// entries.
ShownRows expectedRows(const Installation& installation, const QMap<QString, QString>& carried);

// A line per difference; rows without a server are compared by their name
// box alone.
QStringList compareRows(const ShownRows& expected, const ShownRows& shown);

} // namespace tarnwick::testing
