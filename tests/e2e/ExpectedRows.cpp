/*
 * Works out what the window should show and lists where it does not. A Python script run through
 * the simulator's client prints the cameras and servers as JSON, which readInstallation turns into
 * an Installation. expectedRows joins that with the map of carried cameras into port rows and
 * dedicated rows, and compareRows sets them against the rows read from the window. The functions
 * keep no state between calls, so the installation has to be read before rows can be expected from
 * it.
 */
#include "ExpectedRows.h"

#include "SimulatorProcess.h"
#include "window_parts/layout/Form1Controls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::testing {

namespace {

// The name text a row starts with and keeps when no server takes it. compareRows compares this
// text too, so it must match the window's wording exactly.
const QString kNotAssigned = QStringLiteral("Not assigned");

// Device names carry the index with at least three digits (Camera001, Camera1000).
const char* const kDumpScript = R"PY(
import json
base = '%1'
def dev(kind, i):
    return tango.DeviceProxy(base + '%s%03d#dbase=no' % (kind, i))
cameras = []
for i in range(1, mp.NumCameras + 1):
    d = dev('Camera', i)
    cameras.append([d.Name, d.CamID, d.IsOnMultiplexer, d.MPInputPort, d.DedicatedServerID])
servers = []
for i in range(1, mp.NumServers + 1):
    d = dev('Server', i)
    servers.append([d.Name, d.ServerID, d.IsOnMultiplexer, d.MPOutputPort])
print(json.dumps({'cameras': cameras, 'servers': servers}))
)PY";

// The entry shown for a server carrying `carried`: the last entry naming that
// camera, else none (a server showing no camera, or one its row does not
// list).
QString shownEntry(const QStringList& entries, const QStringList& ids, const QString& carried) {
    // Entries and ids run in parallel, one entry per ID. With ids C1, C2, C1 and C1 carried, the
    // match is index 2, the later duplicate.
    const qsizetype at = ids.lastIndexOf(carried);
    // Without the empty check, a camera whose ID is empty would match a server that carries
    // nothing.
    if (at >= 0 && !carried.isEmpty())
        return entries.at(at);
    // An empty string means the camera box is expected to be blank; compareRows compares it like
    // any other text.
    return {};
}

// Indexes count from 0 but the messages count from 1, so index 0 reads "port row 1".
QString rowName(bool port, int index) {
    return (port ? QStringLiteral("port row %1") : QStringLiteral("dedicated row %1"))
        .arg(index + 1);
}

} // namespace

// Input 7 becomes "(07)" and input 12 "(12)". The name is filled in last, so a percent sign with a
// digit inside it is not taken for a placeholder.
QString portEntry(const Installation::Camera& camera) {
    return QStringLiteral("(%1) %2")
        .arg(camera.inputPort, 2, 10, QLatin1Char('0'))
        .arg(camera.name);
}

// The pointers lead into this object's own camera list, so they last only while the Installation
// lives and that list is unchanged. A camera with isOnMultiplexer 2 matches neither kind of
// server.
QList<const Installation::Camera*> Installation::camerasFor(const Server& server) const {
    QList<const Camera*> result;
    for (const Camera& camera : cameras)
        if (server.isOnMultiplexer == 1
                ? camera.isOnMultiplexer == 1
                : camera.isOnMultiplexer == 0 && camera.dedicatedServerId == server.id)
            result.append(&camera);
    return result;
}

// Returns nothing when the client fails or prints something else than one JSON object; why, which
// may be null, then gets the start of the output.
std::optional<Installation> readInstallation(const SimulatorProcess& sim, QString* why) {
    bool ok = false;
    // arg fills only the lowest-numbered marker. That is %1, so the script's own %03d, which Qt
    // would read as marker 3, survives. A second arg call here would destroy it.
    const QString out = sim.runClient(QString::fromUtf8(kDumpScript).arg(sim.base()), &ok);
    const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8());
    if (!ok || !doc.isObject()) {
        if (why)
            *why = QStringLiteral("reading the installation failed: ") + out.left(300);
        return std::nullopt;
    }
    Installation installation;
    for (const QJsonValue& v : doc.object().value(QStringLiteral("cameras")).toArray()) {
        const QJsonArray a = v.toArray();
        // Values are taken by position, so this order must follow the lists the script builds. A
        // value that is not a number reads as 0.
        installation.cameras.append(
            {a[0].toString(), a[1].toString(), a[2].toInt(), a[3].toInt(), a[4].toString()});
    }
    for (const QJsonValue& v : doc.object().value(QStringLiteral("servers")).toArray()) {
        const QJsonArray a = v.toArray();
        installation.servers.append({a[0].toString(), a[1].toString(), a[2].toInt(), a[3].toInt()});
    }
    return installation;
}

ShownRows expectedRows(const Installation& installation, const QMap<QString, QString>& carried) {
    ShownRows rows;
    // Each row exists from the start, so one that no server takes is still compared, as off and
    // with the unassigned name.
    for (int i = 0; i < kOutputPortRows; ++i)
        rows.ports.append({false, kNotAssigned, {}, {}});
    for (int i = 0; i < kDedicatedRows; ++i)
        rows.dedicated.append({false, kNotAssigned, {}, {}});

    // Filled together to stay parallel. Inputs are listed in device order, not sorted by port
    // number.
    QStringList inputEntries, inputIds;
    for (const auto& camera : installation.cameras)
        if (camera.isOnMultiplexer == 1) {
            inputEntries << portEntry(camera);
            inputIds << camera.id;
        }

    int dedicated = 0;
    for (const auto& server : installation.servers) {
        if (server.isOnMultiplexer == 1) {
            // Port 1 maps to index 0. A port outside the shown range has no row, and indexing with
            // it would leave the list.
            if (server.outputPort < 1 || server.outputPort > kOutputPortRows)
                continue;
            // A later server on the same port takes the row.
            ShownRow& row = rows.ports[server.outputPort - 1];
            row = {true, server.name, shownEntry(inputEntries, inputIds, carried.value(server.id)),
                   inputEntries};
            continue;
        }
        // Skips rather than stops, because a later server may still sit on an output port and need
        // its row.
        if (dedicated >= kDedicatedRows)
            continue;
        // Dedicated rows fill from the top in device order, without gaps, whatever servers on
        // ports lie between.
        ShownRow& row = rows.dedicated[dedicated++];
        QStringList ids;
        row.serverShown = true;
        row.serverName = server.name;
        for (const auto* camera : installation.camerasFor(server)) {
            row.entries << camera->name;
            ids << camera->id;
        }
        row.camera = shownEntry(row.entries, ids, carried.value(server.id));
    }
    return rows;
}

QStringList compareRows(const ShownRows& expected, const ShownRows& shown) {
    QStringList differences;
    const auto compare = [&](bool port, const QList<ShownRow>& want, const QList<ShownRow>& got) {
        // The expected rows set the length; a row the window lacks is reported and the next one is
        // tried.
        for (int i = 0; i < want.size(); ++i) {
            const QString name = rowName(port, i);
            if (i >= got.size()) {
                differences << name + QStringLiteral(": not shown");
                continue;
            }
            const ShownRow& w = want[i];
            const ShownRow& g = got[i];
            // With the wrong server in a row its camera and entries would differ as a consequence,
            // so only the server is reported.
            if (w.serverShown != g.serverShown || w.serverName != g.serverName) {
                // Passing the texts in one arg call keeps a percent marker inside a server name
                // from being replaced by a later text.
                differences << QStringLiteral("%1: server \"%2\" (%3), expected \"%4\" (%5)")
                                   .arg(name, g.serverName,
                                        g.serverShown ? QStringLiteral("on")
                                                      : QStringLiteral("off"),
                                        w.serverName,
                                        w.serverShown ? QStringLiteral("on")
                                                      : QStringLiteral("off"));
                continue;
            }
            if (!w.serverShown)
                continue;
            if (w.camera != g.camera)
                differences << QStringLiteral("%1 (%2): shows \"%3\", the server carries \"%4\"")
                                   .arg(name, w.serverName, g.camera, w.camera);
            // The comparison includes the order of the entries, not just which ones are there.
            if (w.entries != g.entries)
                differences << QStringLiteral("%1 (%2): entries [%3], expected [%4]")
                                   .arg(name, w.serverName, g.entries.join(QStringLiteral(" | ")),
                                        w.entries.join(QStringLiteral(" | ")));
        }
    };
    compare(true, expected.ports, shown.ports);
    compare(false, expected.dedicated, shown.dedicated);
    return differences;
}

} // namespace tarnwick::testing
