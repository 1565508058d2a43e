#pragma once

#include "window_parts/layout/Form1Controls.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tarnwick {

class Rask;
class RaskWorker;
class RowReadings;
struct PanelState;

// What one current-selection refresh achieved.
struct RefreshOutcome {
    bool allReadsOk = true;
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

    CurrentSelectionRefresh(RaskWorker& worker, const Form1Controls& controls, PanelState& state,
                            RowReadings& readings);

    // Asks for the reads; the rows change, and `done` runs, once they are in.
    void run(Done done = {});

    // Sets the rows from what a refresh read.
    RefreshOutcome show(const ServerSelections& selections);

private:
    RaskWorker& m_worker;
    const Form1Controls& m_controls;
    PanelState& m_state;
    RowReadings& m_readings;
};

} // namespace tarnwick
