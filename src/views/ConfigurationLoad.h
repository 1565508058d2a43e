#pragma once

#include "panel/layout/Form1Controls.h"

#include <QString>

class QWidget;

namespace tarnwick {

class Rask;
struct PanelState;

// The configuration load: reads every camera and video server of the device
// server through `rask`, in four passes, and fills the window's lists and
// rows. The camera count comes from `state` (read by the first contact); the
// server count is read here and stored there.
class ConfigurationLoad {
public:
    ConfigurationLoad(Rask& rask, Form1Controls& controls, PanelState& state, QWidget& window);

    // Runs the four passes; false when a read failed, with the text of the
    // last failure in `lastReadError`. The passes run to their end either way.
    bool run(QString& lastReadError);

private:
    void fillOutputPortRow(int row, const QString& name, const QString& serverId,
                           const QString& curCamId);

    Rask& m_rask;
    Form1Controls& m_controls;
    PanelState& m_state;
    QWidget& m_window;
};

} // namespace tarnwick
