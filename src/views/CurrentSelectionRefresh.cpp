// Re-reads every video server's identifier and current camera and sets the
// combo box of the row that shows that server to the camera it carries.
#include "views/CurrentSelectionRefresh.h"

#include "access/Catalogue.h"
#include "access/Rask.h"
#include "access/RaskWorker.h"
#include "views/EntrySelection.h"
#include "views/RowReadings.h"
#include "window_parts/state/PanelState.h"

#include <QComboBox>
#include <QLineEdit>

namespace tarnwick {

// Works on `rask` and its arguments alone, so it can run on the worker without touching the
// window. A count of 0 gives an empty list with allReadsOk still true.
ServerSelections readCurrentSelections(Rask& rask, const QString& serverPrefix,
                                       std::int32_t count) {
    namespace cat = catalogue;
    ServerSelections result;
    QString serverId, curCamId;
    for (std::int32_t i = 1; i <= count; ++i) {
        rask.DeviceName(cat::deviceName(serverPrefix, i));
        // Both strings are reused from server to server; blanking them to kIdWidth before each
        // read removes the previous server's text.
        serverId.fill(QLatin1Char(' '), cat::kIdWidth);
        rask.DeviceProperty(cat::kServerID);
        const bool serverIdRead = rask.Execute(serverId) == 0;
        rask.DeviceProperty(cat::kCurCamID);
        curCamId.fill(QLatin1Char(' '), cat::kIdWidth);
        const bool curCamIdRead = rask.Execute(curCamId) == 0;
        const bool read = serverIdRead && curCamIdRead;
        // One failure is enough to clear the flag, but the loop goes on: with three servers and
        // the second failing, three entries come back, the second with `read` false.
        result.allReadsOk = result.allReadsOk && read;
        result.servers.push_back({read, serverId, curCamId});
    }
    return result;
}

CurrentSelectionRefresh::CurrentSelectionRefresh(RaskWorker& worker, Form1Controls& controls,
                                                 PanelState& state, RowReadings& readings)
    : m_worker(worker), m_controls(controls), m_state(state), m_readings(readings) {}

void CurrentSelectionRefresh::run(Done done, RefreshOrigin origin) {
    // Prefix and count are copied before the job is queued, so the worker does not read the panel
    // state while the window may be changing it.
    const QString prefix = m_state.ServerPrefix;
    const std::int32_t count = m_state.ServerCount;
    m_worker.run<ServerSelections>(
        [prefix, count](Rask& rask) { return readCurrentSelections(rask, prefix, count); },
        [this, origin, done = std::move(done)](ServerSelections selections) {
            // The rows are set before `done` runs: after a failed switch, the transaction's
            // callback may blank a row through showUnknown(), which must not be overwritten by
            // this same refresh.
            const RefreshOutcome outcome = show(selections, origin);
            if (done)
                done(outcome);
        });
}

// Compares with the text the rows hold at the moment; if two rows showed the same identifier, the
// first would be taken.
int CurrentSelectionRefresh::rowOf(const QString& serverId) const {
    // Rows in table order: output ports 1..6, then dedicated servers 1..5.
    for (int n = 0; n < kSelectionRows; ++n)
        if (selectionRow(m_controls, n).serverId->text() == serverId)
            return n;
    return -1;
}

QString CurrentSelectionRefresh::rowDescription(const QString& serverId) const {
    const int rowIndex = rowOf(serverId);
    if (rowIndex < 0)
        return {};
    // Row indexes start at 0 and the numbers shown at 1: with six ports, index 7 gives 7 - 6 + 1,
    // "dedicated server 2".
    return rowIndex < kOutputPortRows
               ? QStringLiteral("output port %1").arg(rowIndex + 1)
               : QStringLiteral("dedicated server %1").arg(rowIndex - kOutputPortRows + 1);
}

void CurrentSelectionRefresh::showUnknown(const QString& serverId) {
    const int rowIndex = rowOf(serverId);
    if (rowIndex < 0)
        return;
    // While Updating is not 0, SwitchTransaction::allowed() refuses, so clearing the box cannot
    // start a switch. The earlier value is put back because the caller may already have set it.
    const std::int32_t updating = m_state.Updating;
    m_state.Updating = 1;
    selectionRow(m_controls, rowIndex).combo->setCurrentIndex(-1);
    m_state.Updating = updating;
    m_readings.record(rowIndex, -1);
    m_unknownServers.insert(serverId);
}

RefreshOutcome CurrentSelectionRefresh::show(const ServerSelections& selections,
                                             RefreshOrigin origin) {
    Form1Controls& c = m_controls;
    RefreshOutcome outcome{selections.allReadsOk};
    m_state.Updating = 1;
    for (const ServerSelection& server : selections.servers) {
        // A failed read says nothing about the server: its row keeps what it
        // shows, and the next refresh tries again.
        if (!server.read)
            continue;
        // Noted before the row is looked up: a server that no row shows still counts as read.
        outcome.serversRead.append(server.serverId);
        m_unknownServers.remove(server.serverId);
        const int rowIndex = rowOf(server.serverId);
        if (rowIndex < 0)
            continue;
        const SelectionRow row = selectionRow(c, rowIndex);
        // Taken before showCarriedCamera() moves the selection; afterwards the old position would
        // be lost.
        const int before = row.combo->currentIndex();
        const int shown = showCarriedCamera(row.combo, *row.cameraIds, server.curCamId);
        // Recorded even when the entry stays the same, since a newer reading matters to a switch
        // that compares it with its request.
        m_readings.record(rowIndex, shown);
        if (shown != before && origin == RefreshOrigin::Elsewhere && m_rowChanged) {
            const auto nameAt = [&row](int position) {
                return position < 0 ? QString() : row.combo->itemText(position);
            };
            m_rowChanged({rowIndex, server.serverId, row.serverName->text(),
                          row.cameraIds->entry(before), nameAt(before), row.cameraIds->entry(shown),
                          nameAt(shown)});
        }
    }
    m_state.Updating = 0;
    return outcome;
}

} // namespace tarnwick
