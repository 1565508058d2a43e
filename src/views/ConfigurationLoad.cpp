// The configuration load's window half: fills the window's lists and rows
// from what the reading found.
#include "views/ConfigurationLoad.h"

#include "views/EntrySelection.h"
#include "views/RowReadings.h"
#include "window_parts/layout/SystemColours.h"
#include "window_parts/state/PanelState.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>

namespace tarnwick {

namespace {

// A server's name in its row's box, shown from its beginning: a name longer
// than the box would otherwise show its end.
void showName(QLineEdit* box, const QString& name) {
    box->setText(name);
    box->setCursorPosition(0);
}

// Called just for rows the load fills, so the combo box of a row that got no cameras keeps the
// state and colour it had before.
void enableCombo(QComboBox* combo) {
    combo->setEnabled(true);
    setBackgroundColour(combo, SystemColour::WindowBackground);
}

} // namespace

ConfigurationLoad::ConfigurationLoad(Form1Controls& controls, PanelState& state,
                                     RowReadings& readings, QWidget& window)
    : m_controls(controls), m_state(state), m_readings(readings), m_window(window) {}

// Reads the dedicated rows' boxes as they stand at the call, so it has to run before fill() puts
// the loaded names and identifiers in the rows.
InstallationPlan ConfigurationLoad::plan() const {
    InstallationPlan plan{m_state.CameraPrefix, m_state.ServerPrefix, m_state.CameraCount, {}, {}};
    for (int n = 0; n < kDedicatedRows; ++n) {
        plan.dedicatedNamesAsCreated[std::size_t(n)] = m_controls.DedSrvName[n]->text();
        plan.dedicatedIdsAsCreated[std::size_t(n)] = m_controls.DedSrvID[n].text();
    }
    return plan;
}

void ConfigurationLoad::fill(const Installation& installation) {
    Form1Controls& c = m_controls;
    // CurrentSelectionRefresh::run() takes this count as the number of servers to read.
    m_state.ServerCount = installation.serverCount;
    // Fill the window once at the end rather than repainting per entry.
    m_window.setUpdatesEnabled(false);

    c.CameraList1->clear();
    for (const QString& label : installation.multiplexerCameraLabels)
        c.CameraList1->addItem(QStringLiteral("Inputport: ") + label);
    for (const QString& id : installation.multiplexerCameraIds)
        c.MPlexCamIDList.append(id);
    // Port 1's box gets its entries here even when its row is not filled, and before the loop
    // below, because fillOutputPortRow() adds none for row 0 and looks for the carried camera
    // among them.
    appendComboEntries(c.ComboCameraPort[0], installation.multiplexerCameraLabels);

    for (int row = 0; row < kOutputPortRows; ++row)
        if (installation.ports[std::size_t(row)].filled)
            fillOutputPortRow(row, installation.ports[std::size_t(row)],
                              installation.multiplexerCameraLabels);
    // No test of `filled` here: fillDedicatedRow() decides separately on the name, the camera list
    // and the current camera.
    for (int row = 0; row < kDedicatedRows; ++row)
        fillDedicatedRow(row, installation.dedicated[std::size_t(row)]);
    c.DedicatedCameraList->addItems(installation.dedicatedCameraLines);

    // Every path through fill() has to reach this line, or the window stays without repaints.
    m_window.setUpdatesEnabled(true);
}

void ConfigurationLoad::fillOutputPortRow(int row, const PortRowReading& reading,
                                          const QStringList& cameraLabels) {
    const SelectionRow r = selectionRow(m_controls, row);
    showName(r.serverName, reading.serverName);
    setBackgroundColour(r.serverName, SystemColour::ScrollBar);
    r.serverName->setEnabled(true);
    r.serverId->setText(reading.serverId);
    enableCombo(r.combo);
    // Every port lists the multiplexer cameras of port 1, in the same order.
    if (row > 0)
        appendComboEntries(r.combo, cameraLabels);
    // Comes after the entries are in, since the carried camera is looked up among them; the
    // position shown is what counts as the row's reading.
    m_readings.record(row, showCarriedCamera(r.combo, *r.cameraIds, reading.curCamId));
}

void ConfigurationLoad::fillDedicatedRow(int row, const DedicatedRowReading& reading) {
    // Dedicated rows follow the output ports in the shared numbering: with six ports, dedicated
    // row 2 is row index 6 + 2 = 8.
    const int rowIndex = kOutputPortRows + row;
    const SelectionRow r = selectionRow(m_controls, rowIndex);
    if (reading.filled) {
        showName(r.serverName, reading.serverName);
        r.serverId->setText(reading.serverId);
        setBackgroundColour(r.serverName, SystemColour::ScrollBar);
        r.serverName->setEnabled(true);
    }
    if (!reading.cameraNames.isEmpty()) {
        appendComboEntries(r.combo, reading.cameraNames);
        // The IDs go in alongside the names because a combo box position also serves as the index
        // into the row's camera IDs.
        for (const QString& id : reading.cameraIds)
            r.cameraIds->append(id);
        enableCombo(r.combo);
        // A provisional choice: it stays when the current camera was not read, and is then not
        // recorded, as it says nothing about what the server carries.
        r.combo->setCurrentIndex(0);
    }
    if (reading.currentRead)
        m_readings.record(rowIndex, showCarriedCamera(r.combo, *r.cameraIds, reading.curCamId));
}

} // namespace tarnwick
