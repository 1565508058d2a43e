// The switch transaction: asks the multiplexer to route a camera to a video
// server, polls its read-back, and reports the outcome.
#include "switching/SwitchTransaction.h"

#include "access/Catalogue.h"
#include "access/PeerText.h"
#include "access/Rask.h"
#include "access/RaskWorker.h"
#include "audit/Events.h"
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

// A failure of a transfer in which the device server gave no answer at
// all, as TANGO's reason at the head of the text tells it.
bool isNoAnswer(const QString& errorText) {
    static const QStringList reasons = {
        QStringLiteral("API_DeviceTimedOut"), QStringLiteral("API_ServerNotRunning"),
        QStringLiteral("API_CantConnectToDevice"), QStringLiteral("API_DeviceNotExported")};
    return reasons.contains(audit::reasonOf(errorText));
}

SwitchResult failedTransfer(Rask& rask) {
    const QString text = rask.LastErrorText();
    return {isNoAnswer(text) ? SwitchFailure::NoAnswer : SwitchFailure::Refused, text};
}

// The three writes of the request; a failure at the first that failed. A
// write that failed leaves the multiplexer holding part of an earlier
// request: a Select after it would route that request's camera.
SwitchResult writeRequest(Rask& rask, const SwitchRequest& request) {
    namespace cat = catalogue;
    QString reply = QStringLiteral(" ");
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kNewCamID);
    if (rask.Execute(reply, request.cameraId) != 0)
        return failedTransfer(rask);
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kNewServerID);
    if (rask.Execute(reply, request.serverId) != 0)
        return failedTransfer(rask);
    std::int32_t selectReply = 0;
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kSelect);
    if (rask.Execute(selectReply, 1) != 0)
        return failedTransfer(rask);
    return {};
}

// Polls the read-back; confirmed once it reads 1. Not confirmed when any
// read-back answered; when none did, the server gave no answer (or refused
// every read, with the last one's text).
SwitchResult awaitReadback(Rask& rask) {
    std::int32_t readback = 0;
    bool confirmed = false;
    bool answered = false;
    SwitchResult lastFailure;
    for (int attempt = 1; !confirmed; ++attempt) {
        // One read-back a second: a read that took long (a device server
        // that stopped answering costs a call timeout) shortens the pause
        // after it, so the transaction lasts at most the six periods and one
        // call timeout.
        const std::int64_t started = platform::steadyMs();
        if (rask.Execute(readback) == 0) {
            answered = true;
            confirmed = readback == 1;
        } else {
            lastFailure = failedTransfer(rask);
        }
        const std::int64_t took =
            std::clamp<std::int64_t>(platform::steadyMs() - started, 0, kReadbackPeriodMs);
        platform::Sleep(std::uint32_t(kReadbackPeriodMs - took));
        if (attempt >= kReadbackAttempts)
            break;
    }
    if (confirmed)
        return {};
    if (answered)
        return {SwitchFailure::NotConfirmed, {}};
    return lastFailure;
}

} // namespace

QString switchLogLine(const QString& sServerName, const QString& sCameraName) {
    return QStringLiteral("Switched server ") + sServerName + QStringLiteral(" to camera ") +
           sCameraName;
}

QString failureName(SwitchFailure failure) {
    switch (failure) {
    case SwitchFailure::None:
        break;
    case SwitchFailure::NotConfirmed:
        return QStringLiteral("not-confirmed");
    case SwitchFailure::Refused:
        return QStringLiteral("refused");
    case SwitchFailure::NoAnswer:
        return QStringLiteral("no-answer");
    }
    return {};
}

QString failureText(const SwitchResult& result) {
    const QString error = shownPeerText(result.errorText);
    switch (result.failure) {
    case SwitchFailure::None:
        break;
    case SwitchFailure::NotConfirmed:
        return QStringLiteral("The multiplexer did not confirm the switch within the "
                              "read-back's six seconds.");
    case SwitchFailure::Refused:
        return QStringLiteral("The multiplexer refused the request: ") + error;
    case SwitchFailure::NoAnswer:
        return QStringLiteral("The device server did not answer: ") + error;
    }
    return {};
}

SwitchResult carryOutSwitch(Rask& rask, const PanelState& state, const SwitchRequest& request) {
    namespace cat = catalogue;
    addressMultiplexer(rask, state);
    rask.AccessInterval(cat::kInterval);
    rask.Protocol(cat::kProtocol);
    const SwitchResult requested = writeRequest(rask, request);

    // The read-back's settings stay on the instance whatever the writes did:
    // the refresh after a failure reads under them.
    rask.AccessMode(cat::kModeReadConnect);
    rask.AccessInterval(cat::kReadbackInterval);
    rask.DeviceProperty(cat::kSelectReadback);

    // Only a read-back after this request's Select went through speaks of
    // this switch: before it, or when a write failed, the read-back still
    // holds the outcome of an earlier request.
    if (!requested.confirmed())
        return requested;
    return awaitReadback(rask);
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
        done(SwitchOutcome::Ignored, {});
        return;
    }
    // The worker reads its own copy of the state: the window's may change.
    m_worker.run<SwitchResult>(
        [state = m_state, request](Rask& rask) { return carryOutSwitch(rask, state, request); },
        [this, request, done = std::move(done)](const SwitchResult& result) {
            if (result.confirmed()) {
                m_log(switchLogLine(request.serverName, request.cameraName));
                done(SwitchOutcome::Confirmed, result);
                return;
            }
            // The row shows what its server carries before the box says the
            // switch failed, and no entry when that could not be read: the
            // camera asked for is not what it carries.
            m_refresh.run(
                [this, request, result, done](const RefreshOutcome& refreshed) {
                    if (!refreshed.serversRead.contains(request.serverId))
                        m_refresh.showUnknown(request.serverId);
                    const QString details =
                        QStringLiteral("Row: ") + m_refresh.rowDescription(request.serverId) +
                        QStringLiteral("\nVideo server: ") + shownPeerText(request.serverName) +
                        QStringLiteral(" (") + shownPeerText(request.serverId) +
                        QStringLiteral(")\nCamera asked for: ") +
                        shownPeerText(request.cameraName) + QStringLiteral(" (") +
                        shownPeerText(request.cameraId) + QStringLiteral(")\nReason: ") +
                        failureText(result);
                    platform::showMessageBox(&m_window,
                                             {QStringLiteral("Switching failed!"), kInitialCaption,
                                              platform::MessageBoxIcon::None, details});
                    done(SwitchOutcome::Failed, result);
                },
                RefreshOrigin::OwnSwitch);
        });
}

} // namespace tarnwick
