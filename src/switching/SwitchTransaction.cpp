// The switch transaction: asks the multiplexer to route a camera to a video
// server, polls its read-back, and reports the outcome.
#include "switching/SwitchTransaction.h"

#include "access/Catalogue.h"
#include "access/Rask.h"
#include "access/RaskWorker.h"
#include "platform/MessageBox.h"
#include "platform/Sleep.h"
#include "views/CurrentSelectionRefresh.h"
#include "window_parts/layout/Form1Controls.h"
#include "window_parts/state/PanelState.h"

#include <QWidget>

#include <algorithm>
#include <utility>

namespace tarnwick {

namespace {

constexpr int kReadbackAttempts = 6;
constexpr std::int64_t kReadbackPeriodMs = 1000;

// The three writes of the request; false at the first that failed. A write
// that failed leaves the multiplexer holding part of an earlier request: a
// Select after it would route that request's camera.
bool writeRequest(Rask& rask, const SwitchRequest& request) {
    namespace cat = catalogue;
    QString reply = QStringLiteral(" ");
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kNewCamID);
    if (rask.Execute(reply, request.cameraId) != 0)
        return false;
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kNewServerID);
    if (rask.Execute(reply, request.serverId) != 0)
        return false;
    std::int32_t selectReply = 0;
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kSelect);
    return rask.Execute(selectReply, 1) == 0;
}

// Polls the read-back; true once it reads 1.
bool awaitReadback(Rask& rask) {
    std::int32_t readback = 0;
    bool confirmed = false;
    for (int attempt = 1; !confirmed; ++attempt) {
        // One read-back a second: a read that took long (a device server
        // that stopped answering costs a call timeout) shortens the pause
        // after it, so the transaction lasts at most the six periods and one
        // call timeout.
        const std::int64_t started = platform::steadyMs();
        if (rask.Execute(readback) == 0 && readback == 1)
            confirmed = true;
        const std::int64_t took =
            std::clamp<std::int64_t>(platform::steadyMs() - started, 0, kReadbackPeriodMs);
        platform::Sleep(std::uint32_t(kReadbackPeriodMs - took));
        if (attempt >= kReadbackAttempts)
            break;
    }
    return confirmed;
}

} // namespace

QString switchLogLine(const QString& sServerName, const QString& sCameraName) {
    return QStringLiteral("Switched server ") + sServerName + QStringLiteral(" to camera ") +
           sCameraName;
}

bool carryOutSwitch(Rask& rask, const PanelState& state, const SwitchRequest& request) {
    namespace cat = catalogue;
    addressMultiplexer(rask, state);
    rask.AccessInterval(cat::kInterval);
    rask.Protocol(cat::kProtocol);
    const bool requested = writeRequest(rask, request);

    // The read-back's settings stay on the instance whatever the writes did:
    // the refresh after a failure reads under them.
    rask.AccessMode(cat::kModeReadConnect);
    rask.AccessInterval(cat::kReadbackInterval);
    rask.DeviceProperty(cat::kSelectReadback);

    // Only a read-back after this request's Select went through speaks of
    // this switch: before it, or when a write failed, the read-back still
    // holds the outcome of an earlier request.
    return requested && awaitReadback(rask);
}

SwitchTransaction::SwitchTransaction(RaskWorker& worker, PanelState& state, QWidget& window,
                                     CurrentSelectionRefresh& refresh, Log log)
    : m_worker(worker), m_state(state), m_window(window), m_refresh(refresh),
      m_log(std::move(log)) {}

bool SwitchTransaction::allowed() const {
    return m_state.Updating == 0 && m_state.MonitorAttached == 1;
}

void SwitchTransaction::run(const SwitchRequest& request, Done done) {
    if (!allowed()) {
        done(SwitchOutcome::Ignored);
        return;
    }
    // The worker reads its own copy of the state: the window's may change.
    m_worker.run<bool>(
        [state = m_state, request](Rask& rask) { return carryOutSwitch(rask, state, request); },
        [this, request, done = std::move(done)](bool confirmed) {
            if (confirmed) {
                m_log(switchLogLine(request.serverName, request.cameraName));
                done(SwitchOutcome::Confirmed);
                return;
            }
            platform::showMessageBox(&m_window, {QStringLiteral("Switching failed!"),
                                                 kInitialCaption, platform::MessageBoxIcon::None});
            m_refresh.run([done](RefreshOutcome) { done(SwitchOutcome::Failed); });
        });
}

} // namespace tarnwick
