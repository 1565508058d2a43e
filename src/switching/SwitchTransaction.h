#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace tarnwick {

class CurrentSelectionRefresh;
class Rask;
class RaskWorker;
struct PanelState;

enum class SwitchOutcome { Ignored, Confirmed, Failed };

// The message log's line for a confirmed switch.
QString switchLogLine(const QString& sServerName, const QString& sCameraName);

// One request: route camera `cameraId` to video server `serverId`; the two
// names are what the log and the trail say.
struct SwitchRequest {
    QString serverId;
    QString cameraId;
    QString serverName;
    QString cameraName;
};

// The transaction on the access component, whole, on the multiplexer that
// `state` addresses: the three writes of the
// request, then up to six read-backs a second apart. True once a read-back
// after this request's Select reads 1. It pauses between the read-backs, so
// it runs on the reads-and-writes worker, never on the window's thread.
bool carryOutSwitch(Rask& rask, const PanelState& state, const SwitchRequest& request);

// The switch transaction: asks the multiplexer, on the reads-and-writes
// worker, to route a camera to a video server, and reports the outcome: a
// line in the log when confirmed, the "Switching failed!" box and a
// current-selection refresh when not.
class SwitchTransaction {
public:
    using Log = std::function<void(const QString&)>;
    using Done = std::function<void(SwitchOutcome)>;

    SwitchTransaction(RaskWorker& worker, PanelState& state, QWidget& window,
                      CurrentSelectionRefresh& refresh, Log log);

    // No switch while the program itself fills or reselects the combo boxes,
    // nor before a load has attached the change monitor.
    bool allowed() const;

    // Starts the transaction; `done` runs with its outcome once the log line
    // is written, or once the box was answered and the refresh after it has
    // read. A switch that is not allowed ends at once as Ignored.
    void run(const SwitchRequest& request, Done done);

private:
    RaskWorker& m_worker;
    PanelState& m_state;
    QWidget& m_window;
    CurrentSelectionRefresh& m_refresh;
    Log m_log;
};

} // namespace tarnwick
