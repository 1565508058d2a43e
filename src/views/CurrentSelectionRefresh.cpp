// Re-reads every video server's identifier and current camera and sets the
// combo box of the row that shows that server to the camera it carries.
#include "views/CurrentSelectionRefresh.h"

#include "access/Catalogue.h"
#include "access/Rask.h"
#include "access/RaskWorker.h"
#include "views/EntrySelection.h"
#include "views/RowReadings.h"
#include "window_parts/state/PanelState.h"

namespace tarnwick {

ServerSelections readCurrentSelections(Rask& rask, const QString& serverPrefix,
                                       std::int32_t count) {
    namespace cat = catalogue;
    ServerSelections result;
    QString serverId, curCamId;
    for (std::int32_t i = 1; i <= count; ++i) {
        rask.DeviceName(cat::deviceName(serverPrefix, i));
        serverId.fill(QLatin1Char(' '), cat::kIdWidth);
        rask.DeviceProperty(cat::kServerID);
        const bool serverIdRead = rask.Execute(serverId) == 0;
        rask.DeviceProperty(cat::kCurCamID);
        curCamId.fill(QLatin1Char(' '), cat::kIdWidth);
        const bool curCamIdRead = rask.Execute(curCamId) == 0;
        const bool read = serverIdRead && curCamIdRead;
        result.allReadsOk = result.allReadsOk && read;
        result.servers.push_back({read, serverId, curCamId});
    }
    return result;
}

CurrentSelectionRefresh::CurrentSelectionRefresh(RaskWorker& worker, const Form1Controls& controls,
                                                 PanelState& state, RowReadings& readings)
    : m_worker(worker), m_controls(controls), m_state(state), m_readings(readings) {}

void CurrentSelectionRefresh::run(Done done) {
    const QString prefix = m_state.ServerPrefix;
    const std::int32_t count = m_state.ServerCount;
    m_worker.run<ServerSelections>(
        [prefix, count](Rask& rask) { return readCurrentSelections(rask, prefix, count); },
        [this, done = std::move(done)](ServerSelections selections) {
            const RefreshOutcome outcome = show(selections);
            if (done)
                done(outcome);
        });
}

RefreshOutcome CurrentSelectionRefresh::show(const ServerSelections& selections) {
    const Form1Controls& c = m_controls;
    m_state.Updating = 1;
    for (const ServerSelection& server : selections.servers) {
        // A failed read says nothing about the server: its row keeps what it
        // shows, and the next refresh tries again.
        if (!server.read)
            continue;
        // Rows in table order: output ports 1..6, then dedicated servers 1..5.
        int rowIndex = -1;
        for (int n = 0; n < kSelectionRows && rowIndex < 0; ++n)
            if (selectionRow(c, n).serverId->text() == server.serverId)
                rowIndex = n;
        if (rowIndex < 0)
            continue;
        const SelectionRow row = selectionRow(c, rowIndex);
        m_readings.record(rowIndex, showCarriedCamera(row.combo, *row.cameraIds, server.curCamId));
    }
    m_state.Updating = 0;
    return {selections.allReadsOk};
}

} // namespace tarnwick
