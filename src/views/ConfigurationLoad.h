#pragma once

#include "window_parts/layout/Form1Controls.h"

#include <QString>

class QWidget;

namespace tarnwick {

class Rask;
class RowReadings;
struct PanelState;

// The configuration load: reads every camera and video server of the device
// server through `rask`, in four passes, and fills the window's lists and
// rows. The camera count comes from `state` (read by the first contact); the
// server count is read here and stored there. Every row set from its server's
// current camera is recorded in `readings`.
class ConfigurationLoad {
public:
    ConfigurationLoad(Rask& rask, Form1Controls& controls, PanelState& state, RowReadings& readings,
                      QWidget& window);

    // Runs the four passes; false when a read failed, with the text of the
    // last failure in `lastReadError`. The passes run to their end either way.
    bool run(QString& lastReadError);

private:
    void fillOutputPortRow(int row, const QString& name, const QString& serverId,
                           const QString& curCamId);

    Rask& m_rask;
    Form1Controls& m_controls;
    PanelState& m_state;
    RowReadings& m_readings;
    QWidget& m_window;
};

} // namespace tarnwick
