// The switch transaction: asks the multiplexer to route a camera to a video
// server, polls its read-back, and reports the outcome.
#include "switching/SwitchTransaction.h"

#include "access/Catalogue.h"
#include "access/Rask.h"
#include "panel/layout/Form1Controls.h"
#include "panel/state/PanelState.h"
#include "platform/MessageBox.h"
#include "platform/Sleep.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace tarnwick {

namespace {
constexpr int kReadbackAttempts = 6;
constexpr std::uint32_t kReadbackPauseMs = 1000;
} // namespace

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

    // The write codes do not decide anything: only the read-back does.
    QString reply = QStringLiteral(" ");
    std::int32_t readback = 0;
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kNewCamID);
    rask.Execute(reply, sCameraID);
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kNewServerID);
    rask.Execute(reply, sServerID);
    rask.AccessMode(cat::kModeWrite);
    rask.DeviceProperty(cat::kSelect);
    rask.Execute(readback, 1);

    rask.AccessMode(cat::kModeReadConnect);
    rask.AccessInterval(cat::kReadbackInterval);
    rask.DeviceProperty(cat::kSelectReadback);

    readback = 0;
    bool confirmed = false;
    // Disable the window for the whole poll, and paint that before the first
    // pause: the event thread handles nothing until the poll is over.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    m_window.setEnabled(false);
    m_window.repaint();
    for (int attempt = 1; !confirmed; ++attempt) {
        rask.Execute(readback);
        if (readback == 1)
            confirmed = true;
        platform::Sleep(kReadbackPauseMs);
        if (attempt >= kReadbackAttempts)
            break;
    }
    // Input that queued up while the thread slept reaches a window that is
    // still disabled, and is dropped there rather than starting anything.
    QApplication::processEvents();
    m_window.setEnabled(true);
    if (focus && focus->window() == &m_window)
        focus->setFocus(Qt::OtherFocusReason);

    if (confirmed) {
        m_log(QStringLiteral("Switched server ") + sServerName + QStringLiteral(" to camera ") +
              sCameraName);
        return SwitchOutcome::Confirmed;
    }
    platform::showMessageBox(&m_window, {QStringLiteral("Switching failed!"), kInitialCaption,
                                         platform::MessageBoxIcon::None});
    m_failedSwitchRefresh = m_refresh.run();
    return SwitchOutcome::Failed;
}

} // namespace tarnwick
