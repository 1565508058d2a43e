#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace tarnwick {

class CurrentSelectionRefresh;
class Rask;
struct PanelState;

enum class SwitchOutcome { Ignored, Confirmed, Failed };

// The message log's line for a confirmed switch.
QString switchLogLine(const QString& sServerName, const QString& sCameraName);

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

private:
    // The three writes of the request; false at the first that failed.
    bool writeRequest(const QString& sServerID, const QString& sCameraID);
    // Polls the read-back with the window disabled; true once it reads 1.
    bool awaitReadback();

    Rask& m_rask;
    PanelState& m_state;
    QWidget& m_window;
    CurrentSelectionRefresh& m_refresh;
    Log m_log;
};

} // namespace tarnwick
