#pragma once

#include "views/InstallationReading.h"
#include "window_parts/layout/Form1Controls.h"

class QWidget;

namespace tarnwick {

class RowReadings;
struct PanelState;

// The configuration load's window half: what the reading needs to know of
// the window and the panel state, and one pass that fills the window's lists
// and rows from what was read. Every row set from its server's current
// camera is recorded in `readings`.
class ConfigurationLoad {
public:
    ConfigurationLoad(Form1Controls& controls, PanelState& state, RowReadings& readings,
                      QWidget& window);

    // The plan of the reading, from the panel state (the first contact's
    // camera count) and the window as created.
    InstallationPlan plan() const;

    // Fills the window from `installation` and stores its server count in the
    // panel state.
    void fill(const Installation& installation);

private:
    void fillOutputPortRow(int row, const PortRowReading& reading, const QStringList& cameraLabels);
    void fillDedicatedRow(int row, const DedicatedRowReading& reading);

    Form1Controls& m_controls;
    PanelState& m_state;
    RowReadings& m_readings;
    QWidget& m_window;
};

} // namespace tarnwick
