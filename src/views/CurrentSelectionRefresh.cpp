// Re-reads every video server's identifier and current camera and sets the
// combo box of the row that shows that server to the camera it carries.
#include "views/CurrentSelectionRefresh.h"

#include "access/Catalogue.h"
#include "access/Rask.h"
#include "views/EntrySelection.h"
#include "views/RowReadings.h"
#include "window_parts/state/PanelState.h"

namespace tarnwick {

CurrentSelectionRefresh::CurrentSelectionRefresh(Rask& rask, const Form1Controls& controls,
                                                 PanelState& state, RowReadings& readings)
    : m_rask(rask), m_controls(controls), m_state(state), m_readings(readings) {}

RefreshOutcome CurrentSelectionRefresh::run() {
    namespace cat = catalogue;
    const Form1Controls& c = m_controls;
    Rask& rask = m_rask;
    RefreshOutcome outcome;

    m_state.Updating = 1;
    QString serverId, curCamId;
    const std::int32_t servers = m_state.ServerCount;
    for (std::int32_t i = 1; i <= servers; ++i) {
        rask.DeviceName(cat::deviceName(m_state.ServerPrefix, i));
        serverId.fill(QLatin1Char(' '), cat::kIdWidth);
        rask.DeviceProperty(cat::kServerID);
        const bool serverIdRead = rask.Execute(serverId) == 0;
        rask.DeviceProperty(cat::kCurCamID);
        curCamId.fill(QLatin1Char(' '), cat::kIdWidth);
        const bool curCamIdRead = rask.Execute(curCamId) == 0;
        // A failed read says nothing about the server: its row keeps what it
        // shows, and the next refresh tries again.
        if (!serverIdRead || !curCamIdRead) {
            outcome.allReadsOk = false;
            continue;
        }

        // Rows in table order: output ports 1..6, then dedicated servers 1..5.
        int rowIndex = -1;
        for (int n = 0; n < kOutputPortRows && rowIndex < 0; ++n)
            if (c.SrvIDPort[n].text() == serverId)
                rowIndex = n;
        for (int n = 0; n < kDedicatedRows && rowIndex < 0; ++n)
            if (c.DedSrvID[n].text() == serverId)
                rowIndex = kOutputPortRows + n;
        if (rowIndex < 0)
            continue;
        const bool port = rowIndex < kOutputPortRows;
        const int n = port ? rowIndex : rowIndex - kOutputPortRows;
        const int shown = showCarriedCamera(port ? c.ComboCameraPort[n] : c.ComboCameraDedSrv[n],
                                            port ? c.MPlexCamIDList : c.DedSrvCamList[n], curCamId);
        m_readings.record(rowIndex, shown);
    }
    m_state.Updating = 0;
    return outcome;
}

} // namespace tarnwick
