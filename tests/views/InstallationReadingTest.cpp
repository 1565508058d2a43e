// The reading half of the configuration load, without a window: what each
// row, list and count holds after the four passes over the scripted devices.
#include "views/InstallationReading.h"
#include "ScriptedRask.h"
#include "access/Catalogue.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// One line per filled or touched row, then the lists: what a case expects.
QStringList digest(const Installation& in) {
    // The reading becomes plain text so that one comparison covers both what a case fills and what
    // it must leave alone: an unexpected row adds a line and fails the case.
    QStringList lines;
    lines << QStringLiteral("servers %1").arg(in.serverCount);
    // The labels lead the loop. value(i) gives an empty string if the ID list is shorter, so lists
    // of unequal length show up as a differing line and not as an access out of range.
    for (int i = 0; i < in.multiplexerCameraLabels.size(); ++i)
        lines << QStringLiteral("mux %1 = %2")
                     .arg(in.multiplexerCameraLabels[i], in.multiplexerCameraIds.value(i));
    for (int n = 0; n < kOutputPortRows; ++n) {
        const PortRowReading& row = in.ports[std::size_t(n)];
        // An output port is listed only once a server has taken it. The strings go into a single
        // arg call, which fills its places in one pass, so a percent sign in a name is not taken
        // for a place.
        if (row.filled)
            lines << QStringLiteral("port%1 %2 %3 carries %4")
                         .arg(n + 1)
                         .arg(row.serverName, row.serverId, row.curCamId);
    }
    for (int n = 0; n < kDedicatedRows; ++n) {
        const DedicatedRowReading& row = in.dedicated[std::size_t(n)];
        // A dedicated row can matter without a server, because cameras may be listed on it by its
        // initial identifier. It is left out only if it has no server, no camera names and no
        // current camera read.
        if (!row.filled && row.cameraNames.isEmpty() && !row.currentRead)
            continue;
        // Names and IDs stand in brackets, so [|] is a row without cameras. The "carries" part
        // appears only if the current camera was read, which tells a camera ID that is empty from
        // one that was not asked for.
        lines << QStringLiteral("ded%1 %2 %3 [%4|%5]%6")
                     .arg(n + 1)
                     .arg(row.serverName, row.serverId, row.cameraNames.join(','),
                          row.cameraIds.join(','),
                          row.currentRead ? QStringLiteral(" carries ") + row.curCamId : QString());
    }
    for (const QString& line : in.dedicatedCameraLines)
        lines << QStringLiteral("list ") + line;
    // The error text is part of the digest, so a case also fixes which message is kept after a
    // failure.
    lines << (in.readsOk ? QStringLiteral("ok") : QStringLiteral("failed: ") + in.lastReadError);
    return lines;
}

// devices scripts the engine before the reading starts. expected follows the order in which digest
// writes: server count, multiplexer cameras, ports, dedicated rows, camera list, outcome.
struct Case {
    const char* name;
    std::function<void(ScriptedEngine&)> devices;
    QStringList expected;
};

TEST(InstallationReading, RowByRow) {
    using S = ScriptedEngine::Server;
    using C = ScriptedEngine::Camera;
    // A server is given as name, identifier, current camera ID, multiplexer flag and output port.
    // A camera is given as name, multiplexer flag, the number shown in its label, camera ID and
    // the identifier of its server.
    const Case cases[] = {
        {"ports and a dedicated server",
         [](ScriptedEngine& e) {
             e.addCamera(1, C{"Gate", 1, 1, "C01", ""});
             e.addCamera(2, C{"Yard", 1, 12, "C02", ""});
             // Lobby is off the multiplexer and so gets no mux line. Its D1 leads to Desk, the
             // server in the first dedicated row.
             e.addCamera(3, C{"Lobby", 0, 0, "C04", "D1"});
             e.addServer(1, S{"Wall A", "S1", "C02", 1, 1});
             e.addServer(2, S{"Desk", "D1", "C04", 0, 0});
         },
         {"servers 2", "mux (01) Gate = C01", "mux (12) Yard = C02", "port1 Wall A S1 carries C02",
          "ded1 Desk D1 [Lobby|C04] carries C04", "list Lobby -> Desk", "ok"}},
        {"the later server on a port wins; a port beyond six is nowhere",
         [](ScriptedEngine& e) {
             e.addServer(1, S{"Early", "S1", "C1", 1, 2});
             e.addServer(2, S{"Late", "S2", "C2", 1, 2});
             // There is no row for port 7, so this server fills nothing, yet it still counts in
             // "servers 3".
             e.addServer(3, S{"Nowhere", "S3", "C1", 1, 7});
         },
         {"servers 3", "port2 Late S2 carries C2", "ok"}},
        {"five dedicated rows; later servers and their cameras are unknown",
         [](ScriptedEngine& e) {
             // D1 to D5 take the five rows and D6 gets none. Camera Six names D6 and is listed as
             // unknown, while camera One finds D1 in row 1.
             for (int j = 1; j <= 6; ++j) {
                 const QString id = QStringLiteral("D%1").arg(j);
                 e.addServer(j, S{"Desk " + id, id, "C" + id, 0, 0});
             }
             e.addCamera(1, C{"One", 0, 0, "CD1", "D1"});
             e.addCamera(2, C{"Six", 0, 0, "CD6", "D6"});
         },
         {"servers 6", "ded1 Desk D1 D1 [One|CD1] carries CD1", "ded2 Desk D2 D2 [|] carries CD2",
          "ded3 Desk D3 D3 [|] carries CD3", "ded4 Desk D4 D4 [|] carries CD4",
          "ded5 Desk D5 D5 [|] carries CD5", "list One -> Desk D1", "list Six -> unknown", "ok"}},
        {"a camera naming a row no server took lands on it by the row's ID as created",
         [](ScriptedEngine& e) {
             // No server exists, but the plan gives row 2 the identifier "Text2", which is enough
             // for a match. The name in the list line is then the row's own "Not assigned".
             e.addCamera(1, C{"Stray", 0, 0, "CX", "Text2"});
         },
         {"servers 0", "ded2 Not assigned Text2 [Stray|CX]", "list Stray -> Not assigned", "ok"}},
        {"a failed read keeps the receiver's last value and the passes go on",
         [](ScriptedEngine& e) {
             e.addServer(1, S{"Wall A", "S1", "C1", 1, 3});
             e.addServer(2, S{"Wall B", "S2", "C2", 0, 4});
             // Wall B is scripted with flag 0. Its failed read leaves the 1 from Wall A in the
             // receiver, so Wall B goes to port 4 and not to a dedicated row.
             e.failRead("Server002", "IsOnMultiplexer", 5, "API_DeviceTimedOut");
         },
         {"servers 2", "port3 Wall A S1 carries C1", "port4 Wall B S2 carries C2",
          "failed: API_DeviceTimedOut"}},
        {"a failed read of a camera keeps the last camera's values in the receivers",
         [](ScriptedEngine& e) {
             // Camera 2's IsOnMultiplexer keeps camera 1's 1 in both passes:
             // it is taken for a multiplexer camera and listed on no server.
             e.addCamera(1, C{"A", 1, 1, "C1", ""});
             e.addCamera(2, C{"B", 0, 2, "C2", "D1"});
             // Desk itself is read without failure and carries C2, but its camera lists stay
             // empty, since B was not taken for a dedicated camera.
             e.addServer(1, S{"Desk", "D1", "C2", 0, 0});
             e.failRead("Camera002", "IsOnMultiplexer", 1, "stale");
         },
         {"servers 1", "mux (01) A = C1", "mux (02) B = C2", "ded1 Desk D1 [|] carries C2",
          "failed: stale"}},
        {"a failed name read leaves the receiver's blanks",
         [](ScriptedEngine& e) {
             e.addCamera(1, C{"A", 1, 1, "C1", ""});
             // No camera name has been read before this failure, so the label shows the receiver's
             // initial content: kCameraNameWidth blanks.
             e.failRead("Camera001", "Name", 1, "no name");
         },
         {"servers 0", "mux (01) " + QString(catalogue::kCameraNameWidth, ' ') + " = C1",
          "failed: no name"}},
        {"a server count beyond any installation reads no server",
         [](ScriptedEngine& e) {
             e.addServer(1, S{"Wall A", "S1", "C1", 1, 1});
             // One more than the limit of 100000. The reported count is kept in the result, while
             // Wall A, although scripted, fills no row.
             e.set("MPServer", "NumServers", 100001);
         },
         {"servers 100001",
          "failed: NumServers reported 100001, more than the 100000 devices a device server may "
          "have"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so that devices and faults scripted for one do not reach the
        // next.
        ScriptedEngine engine;
        c.devices(engine);
        ScriptedRask rask(engine);
        // As the first contact leaves it: the multiplexer's device server.
        rask.DeviceContext(catalogue::kDefaultContext);
        rask.DeviceServer(catalogue::kDefaultServer);
        rask.DeviceName(catalogue::kMultiplexerDeviceName);
        rask.AccessMode(catalogue::kModeRead);
        // The camera count goes in with the plan. The server count is read by readInstallation
        // itself, as the case with 100001 shows.
        InstallationPlan plan{catalogue::kCameraPrefix, catalogue::kServerPrefix, 0, {}, {}};
        plan.cameraCount = std::get<std::int32_t>(*engine.get("MPServer", "NumCameras"));
        // These are the texts the rows have before a load. There is no window to take them from,
        // so the plan carries them. They count from 1: index 1 gets "Text2", which the Stray case
        // relies on.
        for (int n = 0; n < kDedicatedRows; ++n) {
            plan.dedicatedNamesAsCreated[std::size_t(n)] = QStringLiteral("Not assigned");
            plan.dedicatedIdsAsCreated[std::size_t(n)] = QStringLiteral("Text%1").arg(n + 1);
        }
        EXPECT_EQ(digest(readInstallation(rask, plan)), c.expected);
    }
}

} // namespace
