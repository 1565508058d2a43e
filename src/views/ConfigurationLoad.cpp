// The configuration load: reads every camera and video server of the device
// server, in four passes, and fills the window's lists and rows.
#include "views/ConfigurationLoad.h"

#include "access/Catalogue.h"
#include "access/PeerText.h"
#include "access/Rask.h"
#include "views/EntrySelection.h"
#include "views/RowReadings.h"
#include "window_parts/layout/SystemColours.h"
#include "window_parts/state/PanelState.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStringList>
#include <QWidget>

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

QString inputPortLabel(std::int32_t port, const QString& name) {
    const QString number = QString::number(port);
    return (port <= 9 ? QStringLiteral("(0") : QStringLiteral("(")) + number +
           QStringLiteral(") ") + name;
}

// A server's name in its row's box, shown from its beginning: a name longer
// than the box would otherwise show its end.
void showName(QLineEdit* box, const QString& name) {
    box->setText(name);
    box->setCursorPosition(0);
}

// First dedicated row (0-based) whose hidden ID equals `id` exactly, or -1.
int dedicatedRowById(const Form1Controls& c, const QString& id) {
    for (int n = 0; n < kDedicatedRows; ++n)
        if (c.DedSrvID[n].text() == id)
            return n;
    return -1;
}

} // namespace

ConfigurationLoad::ConfigurationLoad(Rask& rask, Form1Controls& controls, PanelState& state,
                                     RowReadings& readings, QWidget& window)
    : m_rask(rask), m_controls(controls), m_state(state), m_readings(readings), m_window(window) {}

bool ConfigurationLoad::run(QString& lastReadError) {
    Form1Controls& c = m_controls;
    ConfigurationReader reader(m_rask);
    namespace cat = catalogue;

    // The receivers of one load; the integers are never reset between reads,
    // so a failed read leaves the previous value (possibly another device's).
    QString name, camId, serverId, curCamId, dedicatedServerId;
    std::int32_t isOnMultiplexer = 0, inputPort = 0, outputPort = 0;
    int nextDedicatedSlot = 1;

    // Fill the window once at the end rather than repainting per entry.
    m_window.setUpdatesEnabled(false);

    const std::int32_t cameras = reader.checkCount(cat::kNumCameras, m_state.CameraCount);
    const std::int32_t servers = reader.readCount(cat::kNumServers, m_state.ServerCount);
    c.CameraList1->clear();

    // Pass 1: cameras on multiplexer inputs.
    for (std::int32_t j = 1; j <= cameras; ++j) {
        reader.device(cat::deviceName(m_state.CameraPrefix, j));
        reader.readName(cat::kName, name, cat::kCameraNameWidth);
        reader.read(cat::kIsOnMultiplexer, isOnMultiplexer);
        reader.read(cat::kMPInputPort, inputPort);
        reader.read(cat::kCamID, camId, cat::kIdWidth);
        if (isOnMultiplexer == 1) {
            const QString label = inputPortLabel(inputPort, name);
            c.CameraList1->addItem(QStringLiteral("Inputport: ") + label);
            c.MPlexCamIDList.append(camId);
            appendComboEntry(c.ComboCameraPort[0], label);
        }
    }

    // Pass 2: video servers, on output ports or dedicated.
    for (std::int32_t j = 1; j <= servers; ++j) {
        reader.device(cat::deviceName(m_state.ServerPrefix, j));
        reader.readName(cat::kName, name, cat::kServerNameWidth);
        reader.read(cat::kServerID, serverId, cat::kIdWidth);
        reader.read(cat::kCurCamID, curCamId, cat::kIdWidth);
        reader.read(cat::kIsOnMultiplexer, isOnMultiplexer);
        if (isOnMultiplexer == 1) {
            reader.read(cat::kMPOutputPort, outputPort);
            if (outputPort >= 1 && outputPort <= kOutputPortRows)
                fillOutputPortRow(outputPort - 1, name, serverId, curCamId);
        } else {
            if (nextDedicatedSlot >= 1 && nextDedicatedSlot <= kDedicatedRows) {
                const int n = nextDedicatedSlot - 1;
                showName(c.DedSrvName[n], name);
                c.DedSrvID[n].setText(serverId);
                setBackgroundColour(c.DedSrvName[n], SystemColour::ScrollBar);
                c.DedSrvName[n]->setEnabled(true);
            }
            ++nextDedicatedSlot;
        }
    }

    // Pass 3: cameras on dedicated servers.
    for (std::int32_t j = 1; j <= cameras; ++j) {
        reader.device(cat::deviceName(m_state.CameraPrefix, j));
        reader.readName(cat::kName, name, cat::kCameraNameWidth);
        reader.read(cat::kIsOnMultiplexer, isOnMultiplexer);
        reader.read(cat::kCamID, camId, cat::kIdWidth);
        reader.read(cat::kDedicatedServerID, dedicatedServerId, cat::kIdWidth);
        if (isOnMultiplexer == 0) {
            QString serverName = QStringLiteral("unknown");
            if (const int n = dedicatedRowById(c, dedicatedServerId); n >= 0) {
                serverName = c.DedSrvName[n]->text();
                QComboBox* combo = c.ComboCameraDedSrv[n];
                appendComboEntry(combo, name);
                c.DedSrvCamList[n].append(camId);
                combo->setEnabled(true);
                setBackgroundColour(combo, SystemColour::WindowBackground);
                combo->setCurrentIndex(0);
            }
            c.DedicatedCameraList->addItem(name + QStringLiteral(" -> ") + serverName);
        }
    }

    // Pass 4: current cameras of dedicated servers.
    for (std::int32_t j = 1; j <= servers; ++j) {
        reader.device(cat::deviceName(m_state.ServerPrefix, j));
        reader.read(cat::kServerID, serverId, cat::kIdWidth);
        reader.read(cat::kCurCamID, curCamId, cat::kIdWidth);
        if (const int n = dedicatedRowById(c, serverId); n >= 0)
            m_readings.record(kOutputPortRows + n, showCarriedCamera(c.ComboCameraDedSrv[n],
                                                                     c.DedSrvCamList[n], curCamId));
    }

    m_window.setUpdatesEnabled(true);
    lastReadError = reader.lastReadError();
    return reader.readsOk();
}

void ConfigurationLoad::fillOutputPortRow(int row, const QString& name, const QString& serverId,
                                          const QString& curCamId) {
    Form1Controls& c = m_controls;
    showName(c.SrvNamePort[row], name);
    setBackgroundColour(c.SrvNamePort[row], SystemColour::ScrollBar);
    c.SrvNamePort[row]->setEnabled(true);
    c.SrvIDPort[row].setText(serverId);
    QComboBox* combo = c.ComboCameraPort[row];
    combo->setEnabled(true);
    setBackgroundColour(combo, SystemColour::WindowBackground);
    // Every port lists the multiplexer cameras of port 1, in the same order;
    // a box that an earlier server on the same port already filled keeps them.
    QComboBox* first = c.ComboCameraPort[0];
    if (row > 0 && combo->count() != first->count()) {
        // One insertion of the whole list: entry by entry, each insertion
        // costs a model update, and there are five boxes of up to thousands.
        QStringList entries;
        entries.reserve(first->count());
        for (int i = 0; i < first->count(); ++i)
            entries.append(first->itemText(i));
        // As appendComboEntry: an empty box would select its first entry by
        // itself and report it; it keeps showing no selection instead.
        const bool hadSelection = combo->currentIndex() >= 0;
        const QSignalBlocker quiet(hadSelection ? nullptr : combo);
        combo->addItems(entries);
        if (!hadSelection)
            combo->setCurrentIndex(-1);
    }
    m_readings.record(row, showCarriedCamera(combo, c.MPlexCamIDList, curCamId));
}

} // namespace tarnwick
