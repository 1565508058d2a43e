#pragma once

#include "window_parts/layout/Form1Controls.h"

namespace tarnwick {

class Rask;
class RowReadings;
struct PanelState;

// What one current-selection refresh achieved.
struct RefreshOutcome {
    bool allReadsOk = true;
};

// The current-selection refresh: re-reads every video server's identifier
// and current camera through `rask` and sets the combo box of the row that
// shows that server to the camera it carries, recording each such reading in
// `readings`. The reads run in whatever mode and interval the instance holds
// at the time.
class CurrentSelectionRefresh {
public:
    CurrentSelectionRefresh(Rask& rask, const Form1Controls& controls, PanelState& state,
                            RowReadings& readings);

    RefreshOutcome run();

private:
    Rask& m_rask;
    const Form1Controls& m_controls;
    PanelState& m_state;
    RowReadings& m_readings;
};

} // namespace tarnwick
