#pragma once

#include "window_parts/layout/Form1Controls.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace tarnwick {

class Rask;
class RaskWorker;
class RowReadings;
struct PanelState;

// What one current-selection refresh achieved: whether every read went
// through, and the identifiers of the servers both of whose reads did.
struct RefreshOutcome {
    bool allReadsOk = true;
    QStringList serversRead = {};
};

// Who started a refresh: the panel's own switch (the refresh after a failed
// one), or anything else (the change monitor, which also follows switches
// made elsewhere).
enum class RefreshOrigin { Elsewhere, OwnSwitch };

// A row whose shown camera a refresh changed: the camera's ID and entry text
// before and after (empty: no entry).
struct RowChange {
    int rowIndex = -1;
    QString serverId;
    QString serverName;
    QString cameraIdBefore;
    QString cameraNameBefore;
    QString cameraId;
    QString cameraName;
};

// One video server's identifier and current camera, as a refresh read them;
// `read` is false when either read failed.
struct ServerSelection {
    bool read = false;
    QString serverId;
    QString curCamId;
};

struct ServerSelections {
    std::vector<ServerSelection> servers; // Server001 first
    bool allReadsOk = true;
};

// Reads the identifier and the current camera of video servers 1 to `count`,
// in that order, in whatever mode and interval `rask` holds at the time.
ServerSelections readCurrentSelections(Rask& rask, const QString& serverPrefix, std::int32_t count);

// The current-selection refresh: re-reads every video server's identifier
// and current camera on the reads-and-writes worker and sets the combo box of
// the row that shows that server to the camera it carries, recording each
// such reading in `readings`.
class CurrentSelectionRefresh {
public:
    using Done = std::function<void(RefreshOutcome)>;

    CurrentSelectionRefresh(RaskWorker& worker, Form1Controls& controls, PanelState& state,
                            RowReadings& readings);

    // Asks for the reads; the rows change, and `done` runs, once they are in.
    void run(Done done = {}, RefreshOrigin origin = RefreshOrigin::Elsewhere);

    // Sets the rows from what a refresh read. A row whose shown camera
    // changed goes to the row-change listener, unless the refresh followed
    // the panel's own switch: what changed there is the switch's own doing,
    // reported with it.
    RefreshOutcome show(const ServerSelections& selections,
                        RefreshOrigin origin = RefreshOrigin::Elsewhere);
    void setRowChangeListener(std::function<void(const RowChange&)> listener) {
        m_rowChanged = std::move(listener);
    }

    // The row that shows server `serverId`, or -1.
    int rowOf(const QString& serverId) const;
    // "output port 2", "dedicated server 1"; empty when no row shows it.
    QString rowDescription(const QString& serverId) const;
    // The row of server `serverId` shows no entry: what the server carries
    // is not known. Recorded as the row's reading, so that nothing set
    // before it (a switch's own choice) is shown in its place.
    void showUnknown(const QString& serverId);
    // True while a row shows no entry because its server could not be read
    // (showUnknown), until a refresh reads that server again: the change
    // monitor then refreshes at its next delivery even when nothing changed.
    bool rowsUnknown() const { return !m_unknownServers.isEmpty(); }

private:
    RaskWorker& m_worker;
    Form1Controls& m_controls;
    PanelState& m_state;
    RowReadings& m_readings;
    std::function<void(const RowChange&)> m_rowChanged;
    QSet<QString> m_unknownServers;
};

} // namespace tarnwick
