// The head of the load step: second copy, caption, previous monitor link,
// log, device-server address and the first contact with the multiplexer.
#include "panel/Form1.h"

#include "access/Catalogue.h"
#include "access/PeerText.h"
#include "audit/AuditTrail.h"
#include "audit/Events.h"
#include "platform/CommandLine.h"
#include "platform/MessageBox.h"
#include "views/ChangeMonitor.h"
#include "views/ConfigurationLoad.h"

#include <QPlainTextEdit>

namespace tarnwick {
namespace {

// The most of the fatal box's details shown: a route, a device, the reasons,
// the text and a stack of errors, each line already bounded.
constexpr qsizetype kMaxDetailsLength = 8 * kMaxPeerTextLength;

} // namespace

Form1::LoadResult Form1::Form_Load() {
    if (m_startup.anotherCopyRunning) {
        SendShowToApp(kFullCaption);
        m_unloaded = true;
        return LoadResult::SecondCopy;
    }
    setWindowTitle(kFullCaption);
    m_state.Updating = 1;
    m_monitor->closePreviousLink();
    m_controls.ErrorMessages->setPlainText(QString());
    settleDeviceServerAddress();
    AddMessage(QStringLiteral("Using server /") + m_state.TargetContext + QLatin1Char('/') +
               m_state.TargetServer + QStringLiteral(" (/device context/device server)"));

    m_state.CameraPrefix = catalogue::kCameraPrefix;
    m_state.ServerPrefix = catalogue::kServerPrefix;
    m_state.MultiplexerDeviceName = catalogue::kMultiplexerDeviceName;
    m_state.CameraCount = 0;
    m_state.ServerCount = 0;

    if (const LoadResult contact = firstContact(); contact != LoadResult::Loaded)
        return contact;

    QString lastReadError;
    if (!ConfigurationLoad(*m_rask1, m_controls, m_state, m_readings, *this).run(lastReadError)) {
        const QString text =
            QStringLiteral("Could not access Multiplexer ") + shownPeerText(lastReadError);
        record(audit::boxShown(QStringLiteral("configuration-failed"), deviceServerLabel(), text,
                               lastReadError));
        platform::showMessageBox(nullptr, {text, kInitialCaption, platform::MessageBoxIcon::None});
        unload();
        return LoadResult::ConfigurationFailed;
    }
    m_monitor->attach();
    record(audit::loaded(deviceServerLabel(), m_state.CameraCount, m_state.ServerCount));
    return LoadResult::Loaded;
}

QString Form1::deviceServerLabel() const {
    return m_state.TargetContext + QLatin1Char('/') + m_state.TargetServer;
}

void Form1::record(audit::AuditRecord record) {
    if (m_startup.audit)
        m_startup.audit->record(std::move(record));
}

void Form1::settleDeviceServerAddress() {
    m_state.TargetContext = catalogue::kDefaultContext;
    m_state.TargetServer = catalogue::kDefaultServer;
    const QStringList words = platform::splitArgumentString(m_startup.argumentString);
    if (words.size() >= 1)
        m_state.TargetContext = words.at(0);
    if (words.size() >= 2)
        m_state.TargetServer = words.at(1);
}

Form1::LoadResult Form1::firstContact() {
    Rask& rask = *m_rask1;
    addressMultiplexer(rask, m_state);
    rask.DeviceProperty(catalogue::kNumCameras);
    rask.AccessMode(catalogue::kModeRead);
    rask.AccessInterval(catalogue::kInterval);
    rask.Protocol(catalogue::kProtocol);
    if (m_startup.firstLoad)
        record(audit::started(deviceServerLabel(), rask.RouteDescription()));
    if (rask.Execute(m_state.CameraCount) == 0)
        return LoadResult::Loaded;

    const QString text = shownPeerText(rask.LastErrorText());
    const QString message =
        QStringLiteral("Tarnwick: Unable to contact Video and Multiplexer server at /") +
        m_state.TargetContext + QLatin1Char('/') + m_state.TargetServer +
        QStringLiteral("\r\n (Error was: ") + text + QStringLiteral(")\r\n\r\n") +
        QStringLiteral("This is a severe error. The Tarnwick can not be shown.");
    record(audit::boxShown(QStringLiteral("contact-failed"), deviceServerLabel(), message, text));
    // The route taken and TANGO's whole answer go behind "Show Details...":
    // where the operator, or the integrator they call, looks first. Its
    // lines hold texts of the peer too: shown bounded and readable.
    const QString details = readablePeerText(
        cutPeerText(rask.LastErrorDetails(), kMaxDetailsLength), QStringLiteral("\n"));
    platform::showMessageBox(
        nullptr, {message, QStringLiteral("Error"), platform::MessageBoxIcon::Stop, details});
    unload();
    return LoadResult::ContactFailed;
}

} // namespace tarnwick
