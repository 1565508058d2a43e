// The switch transaction: asks the multiplexer to route a camera to a video
// server, polls its read-back, and reports the outcome.
#include "switching/SwitchTransaction.h"

#include "access/Catalogue.h"
#include "access/Rask.h"
#include "platform/MessageBox.h"
#include "platform/Sleep.h"
#include "views/CurrentSelectionRefresh.h"
#include "window_parts/layout/Form1Controls.h"
#include "window_parts/state/PanelState.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace tarnwick {

namespace {
constexpr int kReadbackAttempts = 6;
constexpr std::int64_t kReadbackPeriodMs = 1000;
} // namespace

QString switchLogLine(const QString& sServerName, const QString& sCameraName) {
    return QStringLiteral("Switched server ") + sServerName + QStringLiteral(" to camera ") +
           sCameraName;
}

SwitchTransaction::SwitchTransaction(Rask& rask, PanelState& state, QWidget& window,
                                     CurrentSelectionRefresh& refresh, Log log)
    : m_rask(rask), m_state(state), m_window(window), m_refresh(refresh), m_log(std::move(log)) {}

bool SwitchTransaction::allowed() const {
    return m_state.Updating == 0 && m_state.MonitorAttached == 1;
}

SwitchOutcome SwitchTransaction::run(const QString& sServerID, const QString& sCameraID,
                                     const QString& sServerName, const QString& sCameraName) {
    namespace cat = catalogue;
    if (!allowed())
        return SwitchOutcome::Ignored;

    Rask& rask = m_rask;
    addressMultiplexer(rask, m_state);
    rask.AccessInterval(cat::kInterval);
    rask.Protocol(cat::kProtocol);
    const bool requested = writeRequest(sServerID, sCameraID);

    // The read-back's settings stay on the instance whatever the writes did:
    // the refresh after a failure reads under them.
    rask.AccessMode(cat::kModeReadConnect);
    rask.AccessInterval(cat::kReadbackInterval);
    rask.DeviceProperty(cat::kSelectReadback);

    // Only a read-back after this request's Select went through speaks of
    // this switch: before it, or when a write failed, the read-back still
    // holds the outcome of an earlier request.
    if (requested && awaitReadback()) {
        m_log(switchLogLine(sServerName, sCameraName));
        return SwitchOutcome::Confirmed;
    }
    platform::showMessageBox(&m_window, {QStringLiteral("Switching failed!"), kInitialCaption,
                                         platform::MessageBoxIcon::None});
    m_refresh.run();
    return SwitchOutcome::Failed;
}

bool SwitchTransaction::writeRequest(const QString& sServerID, const QString& sCameraID) {
    namespace cat = catalogue;
    Rask& rask = m_rask;
    // A write that failed leaves the multiplexer holding part of an earlier
    // request: a Select after it would route that request's camera.
    QString reply = QStringLiteral(" ");
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kNewCamID);
    if (rask.Execute(reply, sCameraID) != 0)
        return false;
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kNewServerID);
    if (rask.Execute(reply, sServerID) != 0)
        return false;
    std::int32_t selectReply = 0;
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kSelect);
    return rask.Execute(selectReply, 1) == 0;
}

bool SwitchTransaction::awaitReadback() {
    std::int32_t readback = 0;
    bool confirmed = false;
    // Disable the window for the whole poll, and paint that before the first
    // pause: the event thread handles nothing until the poll is over.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    m_window.setEnabled(false);
    m_window.repaint();
    for (int attempt = 1; !confirmed; ++attempt) {
        // One read-back a second: a read that took long (a device server
        // that stopped answering costs a call timeout) shortens the pause
        // after it, so the window is held at most the six periods and one
        // call timeout.
        const std::int64_t started = platform::steadyMs();
        if (m_rask.Execute(readback) == 0 && readback == 1)
            confirmed = true;
        const std::int64_t took =
            std::clamp<std::int64_t>(platform::steadyMs() - started, 0, kReadbackPeriodMs);
        platform::Sleep(std::uint32_t(kReadbackPeriodMs - took));
        if (attempt >= kReadbackAttempts)
            break;
    }
    // Input that queued up while the thread slept reaches a window that is
    // still disabled, and is dropped there rather than starting anything.
    QApplication::processEvents();
    m_window.setEnabled(true);
    if (focus && focus->window() == &m_window)
        focus->setFocus(Qt::OtherFocusReason);
    return confirmed;
}

} // namespace tarnwick
