#pragma once

#include "panel/layout/Form1Controls.h"

#include <vector>

class QComboBox;

namespace tarnwick {

class Rask;
struct PanelState;

// What one current-selection refresh achieved.
struct RefreshOutcome {
    bool allReadsOk = true;
    // Combo boxes in which the refresh found and selected the current camera.
    std::vector<QComboBox*> reselected;
};

// The current-selection refresh: re-reads every video server's identifier
// and current camera through `rask` and reselects the combo box of the row
// that shows that server. The reads run in whatever mode and interval the
// instance holds at the time.
class CurrentSelectionRefresh {
public:
    CurrentSelectionRefresh(Rask& rask, const Form1Controls& controls, PanelState& state);

    RefreshOutcome run();

private:
    Rask& m_rask;
    const Form1Controls& m_controls;
    PanelState& m_state;
};

} // namespace tarnwick
