#pragma once

#include "views/CurrentSelectionRefresh.h"

#include <QString>

#include <functional>

class QWidget;

namespace tarnwick {

class Rask;
struct PanelState;

enum class SwitchOutcome { Ignored, Confirmed, Failed };

// The switch transaction: asks the multiplexer, through `rask`, to route a
// camera to a video server, polls its read-back with `window` disabled, and
// reports the outcome: a line in the log when confirmed, the "Switching
// failed!" box and a current-selection refresh when not.
class SwitchTransaction {
public:
    using Log = std::function<void(const QString&)>;

    SwitchTransaction(Rask& rask, PanelState& state, QWidget& window,
                      CurrentSelectionRefresh& refresh, Log log);

    // No switch while the program itself fills or reselects the combo boxes,
    // nor before a load has attached the change monitor.
    bool allowed() const;

    SwitchOutcome run(const QString& sServerID, const QString& sCameraID,
                      const QString& sServerName, const QString& sCameraName);

    // What the refresh after the latest failed switch achieved.
    const RefreshOutcome& failedSwitchRefresh() const { return m_failedSwitchRefresh; }

private:
    Rask& m_rask;
    PanelState& m_state;
    QWidget& m_window;
    CurrentSelectionRefresh& m_refresh;
    Log m_log;
    RefreshOutcome m_failedSwitchRefresh;
};

} // namespace tarnwick
