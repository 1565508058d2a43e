// The switch transaction: asks the multiplexer to route a camera to a video
// server, polls its read-back, and reports the outcome.
#include "panel/Form1.h"

#include "access/Catalogue.h"
#include "platform/MessageBox.h"
#include "platform/Sleep.h"

#include <QApplication>
#include <QPointer>

namespace tarnwick {

namespace {
constexpr int kReadbackAttempts = 6;
constexpr std::uint32_t kReadbackPauseMs = 1000;
} // namespace

bool Form1::switchAllowed() const {
    // No switch while the program itself fills or reselects the combo boxes,
    // nor before a load has attached the change monitor.
    return m_state.Updating == 0 && m_state.MonitorAttached == 1;
}

Form1::SwitchOutcome Form1::SwitchCamera(const QString& sServerID, const QString& sCameraID,
                                         const QString& sServerName, const QString& sCameraName) {
    namespace cat = catalogue;
    if (!switchAllowed())
        return SwitchOutcome::Ignored;

    Rask& rask = *m_rask1;
    addressMultiplexer(rask);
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
    setEnabled(false);
    repaint();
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
    setEnabled(true);
    if (focus && focus->window() == this)
        focus->setFocus(Qt::OtherFocusReason);

    if (confirmed) {
        AddMessage(QStringLiteral("Switched server ") + sServerName +
                   QStringLiteral(" to camera ") + sCameraName);
        return SwitchOutcome::Confirmed;
    }
    platform::showMessageBox(this, {QStringLiteral("Switching failed!"), kInitialCaption,
                                    platform::MessageBoxIcon::None});
    m_failedSwitchRefresh = RefreshCurrentSelections();
    return SwitchOutcome::Failed;
}

} // namespace tarnwick
