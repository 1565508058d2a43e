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

// Why a switch failed.
enum class SwitchFailure {
    None,         // it was confirmed
    NotConfirmed, // every write went through, no read-back read 1 within the six
    Refused,      // a write was refused: `errorText` says why
    NoAnswer,     // the device server did not answer a write, or any read-back
};

// What one transaction came to; `errorText` is the access component's text of
// the failure that decided it (empty when none).
struct SwitchResult {
    SwitchFailure failure = SwitchFailure::None;
    QString errorText;
    bool confirmed() const { return failure == SwitchFailure::None; }
};

// The failure as the trail names it ("not-confirmed", "refused",
// "no-answer"; empty for none), and in words for the box's details.
QString failureName(SwitchFailure failure);
QString failureText(const SwitchResult& result);

// The transaction on the access component, whole, on the multiplexer that
// `state` addresses: the three writes of the
// request, then up to six read-backs a second apart. Confirmed once a
// read-back after this request's Select reads 1. It pauses between the
// read-backs, so it runs on the reads-and-writes worker, never on the
// window's thread.
SwitchResult carryOutSwitch(Rask& rask, const PanelState& state, const SwitchRequest& request);

// The switch transaction: asks the multiplexer, on the reads-and-writes
// worker, to route a camera to a video server, and reports the outcome: a
// line in the log when confirmed; when not, a current-selection refresh, so
// that the row shows what its server carries (no entry where the refresh
// could not read it), then the "Switching failed!" box with the row, the
// camera and the reason behind "Show Details...".
class SwitchTransaction {
public:
    using Log = std::function<void(const QString&)>;
    using Done = std::function<void(SwitchOutcome, const SwitchResult&)>;

    SwitchTransaction(RaskWorker& worker, PanelState& state, QWidget& window,
                      CurrentSelectionRefresh& refresh, Log log);

    // No switch while the program itself fills or reselects the combo boxes,
    // nor before a load has attached the change monitor.
    bool allowed() const;

    // Starts the transaction; `done` runs with its outcome once the log line
    // is written, or once the refresh after a failure has read and the box
    // was answered. A switch that is not allowed ends at once as Ignored.
    void run(const SwitchRequest& request, Done done);

private:
    RaskWorker& m_worker;
    PanelState& m_state;
    QWidget& m_window;
    CurrentSelectionRefresh& m_refresh;
    Log m_log;
};

} // namespace tarnwick
