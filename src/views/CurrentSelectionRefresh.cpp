// Re-reads every video server's identifier and current camera and reselects
// the combo box of the row that shows that server.
#include "views/CurrentSelectionRefresh.h"

#include "access/Catalogue.h"
#include "access/Rask.h"
#include "panel/state/PanelState.h"
#include "views/EntrySelection.h"

#include <QComboBox>

#include <algorithm>

namespace tarnwick {

CurrentSelectionRefresh::CurrentSelectionRefresh(Rask& rask, const Form1Controls& controls,
                                                 PanelState& state)
    : m_rask(rask), m_controls(controls), m_state(state) {}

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
        if (rask.Execute(serverId) != 0)
            outcome.allReadsOk = false;
        rask.DeviceProperty(cat::kCurCamID);
        curCamId.fill(QLatin1Char(' '), cat::kIdWidth);
        if (rask.Execute(curCamId) != 0)
            outcome.allReadsOk = false;

        // Rows in table order: output ports 1..6, then dedicated servers 1..5.
        QComboBox* combo = nullptr;
        const HiddenIdList* ids = nullptr;
        for (int n = 0; n < kOutputPortRows && !combo; ++n) {
            if (c.SrvIDPort[n].text() == serverId) {
                combo = c.ComboCameraPort[n];
                ids = &c.MPlexCamIDList;
            }
        }
        for (int n = 0; n < kDedicatedRows && !combo; ++n) {
            if (c.DedSrvID[n].text() == serverId) {
                combo = c.ComboCameraDedSrv[n];
                ids = &c.DedSrvCamList[n];
            }
        }
        if (!combo)
            continue;
        if (selectEntryById(combo, *ids, curCamId))
            outcome.reselected.push_back(combo);
    }
    m_state.Updating = 0;
    return outcome;
}

} // namespace tarnwick
