// The reading half of the configuration load: every camera and video server
// of the device server, in four passes, into plain data.
#include "views/InstallationReading.h"

#include "access/Catalogue.h"
#include "access/PeerText.h"
#include "access/Rask.h"

namespace tarnwick {

namespace {

// One reader for the whole load: puts the property, prefills a text
// receiver, executes, and records a failure without stopping the pass.
class ConfigurationReader {
public:
    explicit ConfigurationReader(Rask& rask) : m_rask(rask) {}

    void device(const QString& name) { m_rask.DeviceName(name); }

    void read(const QString& property, std::int32_t& receiver) {
        m_rask.DeviceProperty(property);
        check(m_rask.Execute(receiver));
    }

    void read(const QString& property, QString& receiver, int prefill) {
        m_rask.DeviceProperty(property);
        receiver.fill(QLatin1Char(' '), prefill);
        check(m_rask.Execute(receiver));
    }

    // A name is shown: it comes back as controls show a text from the device
    // server (bounded, control characters replaced). Identifiers are read
    // with read() and kept exactly as sent, for comparing and writing back.
    void readName(const QString& property, QString& receiver, int prefill) {
        read(property, receiver, prefill);
        receiver = shownPeerText(std::move(receiver));
    }

    // Reads a device count (NumServers) or checks one already read
    // (NumCameras, the first contact). A count beyond any installation counts
    // as a failed read, and the passes over those devices then run no time.
    std::int32_t readCount(const QString& property, std::int32_t& receiver) {
        read(property, receiver);
        return checkCount(property, receiver);
    }

    std::int32_t checkCount(const QString& property, std::int32_t count) {
        if (count <= catalogue::kMaxDeviceCount)
            return count;
        m_readsOk = false;
        m_lastReadError = property + QStringLiteral(" reported %1, more than the %2 devices a "
                                                    "device server may have")
                                         .arg(count)
                                         .arg(catalogue::kMaxDeviceCount);
        return 0;
    }

    bool readsOk() const { return m_readsOk; }
    const QString& lastReadError() const { return m_lastReadError; }

private:
    void check(std::int32_t code) {
        if (code != 0) {
            m_readsOk = false;
            m_lastReadError = m_rask.LastErrorText();
        }
    }

    Rask& m_rask;
    bool m_readsOk = true;
    QString m_lastReadError;
};

// First dedicated row (0-based) whose ID equals `id` exactly, or -1.
int dedicatedRowById(const Installation& installation, const QString& id) {
    for (int n = 0; n < kDedicatedRows; ++n)
        if (installation.dedicated[std::size_t(n)].serverId == id)
            return n;
    return -1;
}

} // namespace

QString inputPortLabel(std::int32_t port, const QString& name) {
    const QString number = QString::number(port);
    return (port <= 9 ? QStringLiteral("(0") : QStringLiteral("(")) + number +
           QStringLiteral(") ") + name;
}

Installation readInstallation(Rask& rask, const InstallationPlan& plan) {
    namespace cat = catalogue;
    ConfigurationReader reader(rask);
    Installation result;
    for (int n = 0; n < kDedicatedRows; ++n) {
        result.dedicated[std::size_t(n)].serverName = plan.dedicatedNamesAsCreated[std::size_t(n)];
        result.dedicated[std::size_t(n)].serverId = plan.dedicatedIdsAsCreated[std::size_t(n)];
    }

    // The receivers of one load; the integers are never reset between reads,
    // so a failed read leaves the previous value (possibly another device's).
    QString name, camId, serverId, curCamId, dedicatedServerId;
    std::int32_t isOnMultiplexer = 0, inputPort = 0, outputPort = 0;
    int nextDedicatedSlot = 1;

    const std::int32_t cameras = reader.checkCount(cat::kNumCameras, plan.cameraCount);
    const std::int32_t servers = reader.readCount(cat::kNumServers, result.serverCount);

    // Pass 1: cameras on multiplexer inputs.
    for (std::int32_t j = 1; j <= cameras; ++j) {
        reader.device(cat::deviceName(plan.cameraPrefix, j));
        reader.readName(cat::kName, name, cat::kCameraNameWidth);
        reader.read(cat::kIsOnMultiplexer, isOnMultiplexer);
        reader.read(cat::kMPInputPort, inputPort);
        reader.read(cat::kCamID, camId, cat::kIdWidth);
        if (isOnMultiplexer == 1) {
            result.multiplexerCameraLabels.append(inputPortLabel(inputPort, name));
            result.multiplexerCameraIds.append(camId);
        }
    }

    // Pass 2: video servers, on output ports or dedicated.
    for (std::int32_t j = 1; j <= servers; ++j) {
        reader.device(cat::deviceName(plan.serverPrefix, j));
        reader.readName(cat::kName, name, cat::kServerNameWidth);
        reader.read(cat::kServerID, serverId, cat::kIdWidth);
        reader.read(cat::kCurCamID, curCamId, cat::kIdWidth);
        reader.read(cat::kIsOnMultiplexer, isOnMultiplexer);
        if (isOnMultiplexer == 1) {
            reader.read(cat::kMPOutputPort, outputPort);
            if (outputPort >= 1 && outputPort <= kOutputPortRows)
                result.ports[std::size_t(outputPort - 1)] = {true, name, serverId, curCamId};
        } else {
            if (nextDedicatedSlot >= 1 && nextDedicatedSlot <= kDedicatedRows) {
                DedicatedRowReading& row = result.dedicated[std::size_t(nextDedicatedSlot - 1)];
                row.filled = true;
                row.serverName = name;
                row.serverId = serverId;
            }
            ++nextDedicatedSlot;
        }
    }

    // Pass 3: cameras on dedicated servers.
    for (std::int32_t j = 1; j <= cameras; ++j) {
        reader.device(cat::deviceName(plan.cameraPrefix, j));
        reader.readName(cat::kName, name, cat::kCameraNameWidth);
        reader.read(cat::kIsOnMultiplexer, isOnMultiplexer);
        reader.read(cat::kCamID, camId, cat::kIdWidth);
        reader.read(cat::kDedicatedServerID, dedicatedServerId, cat::kIdWidth);
        if (isOnMultiplexer == 0) {
            QString serverName = QStringLiteral("unknown");
            if (const int n = dedicatedRowById(result, dedicatedServerId); n >= 0) {
                DedicatedRowReading& row = result.dedicated[std::size_t(n)];
                serverName = row.serverName;
                row.cameraNames.append(name);
                row.cameraIds.append(camId);
            }
            result.dedicatedCameraLines.append(name + QStringLiteral(" -> ") + serverName);
        }
    }

    // Pass 4: current cameras of dedicated servers.
    for (std::int32_t j = 1; j <= servers; ++j) {
        reader.device(cat::deviceName(plan.serverPrefix, j));
        reader.read(cat::kServerID, serverId, cat::kIdWidth);
        reader.read(cat::kCurCamID, curCamId, cat::kIdWidth);
        if (const int n = dedicatedRowById(result, serverId); n >= 0) {
            result.dedicated[std::size_t(n)].currentRead = true;
            result.dedicated[std::size_t(n)].curCamId = curCamId;
        }
    }

    result.readsOk = reader.readsOk();
    result.lastReadError = reader.lastReadError();
    return result;
}

} // namespace tarnwick
