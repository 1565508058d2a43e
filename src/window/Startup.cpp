// The head of the load step: second copy, caption, previous monitor link,
// log, device-server address and the first contact with the multiplexer.
#include "window/Form1.h"

#include "access/Catalogue.h"
#include "access/PeerText.h"
#include "access/RaskWorker.h"
#include "audit/AuditTrail.h"
#include "audit/Events.h"
#include "platform/CommandLine.h"
#include "platform/MessageBox.h"
#include "views/ChangeMonitor.h"
#include "views/ConfigurationLoad.h"
#include "views/InstallationReading.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace tarnwick {
namespace {

// The most of the fatal box's details shown: a route, a device, the reasons,
// the text and a stack of errors, each line already bounded.
constexpr qsizetype kMaxDetailsLength = 8 * kMaxPeerTextLength;

} // namespace

// What the load read: the first contact, then the installation.
struct LoadReading {
    QString route; // how the device server is reached; asked at the first load only
    bool contacted = false;
    std::int32_t cameraCount = 0;
    QString contactError;   // the first contact's failure: its text
    QString contactDetails; // and what someone looking into it needs
    Installation installation;
};

namespace {

// The load's reads, on the reads-and-writes worker: the first contact reads
// the camera count of the multiplexer that `state` addresses; the
// installation is read only once it answered.
// Kept out of line: the benchmark finds its instructions by its name.
[[gnu::noinline]] LoadReading readForLoad(Rask& rask, const PanelState& state,
                                          InstallationPlan plan, bool describeRoute) {
    LoadReading reading;
    addressMultiplexer(rask, state);
    rask.DeviceProperty(catalogue::kNumCameras);
    rask.AccessMode(catalogue::kModeRead);
    rask.AccessInterval(catalogue::kInterval);
    rask.Protocol(catalogue::kProtocol);
    if (describeRoute)
        reading.route = rask.RouteDescription();
    if (rask.Execute(reading.cameraCount) != 0) {
        reading.contactError = rask.LastErrorText();
        reading.contactDetails = rask.LastErrorDetails();
        return reading;
    }
    reading.contacted = true;
    plan.cameraCount = reading.cameraCount;
    reading.installation = readInstallation(rask, plan);
    return reading;
}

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

    m_loading = true;
    m_worker->run<LoadReading>(
        [state = m_state, plan = ConfigurationLoad(m_controls, m_state, m_readings, *this).plan(),
         describeRoute = m_startup.firstLoad](Rask& rask) {
            return readForLoad(rask, state, plan, describeRoute);
        },
        [this](const LoadReading& reading) { finishLoad(reading); });
    return LoadResult::Loading;
}

void Form1::finishLoad(const LoadReading& reading) {
    m_loading = false;
    if (m_startup.firstLoad)
        record(audit::started(deviceServerLabel(), reading.route));
    // Both boxes offer Retry: an outage may be over in a moment, and the
    // operator loads again rather than start the panel again by hand.
    if (!reading.contacted) {
        const bool retry = reportContactFailure(reading) == platform::MessageBoxAnswer::Retry;
        emit loadEnded(retry ? LoadResult::RetryAsked : LoadResult::ContactFailed);
        return;
    }
    m_state.CameraCount = reading.cameraCount;
    const Installation& installation = reading.installation;
    if (!installation.readsOk) {
        m_state.ServerCount = installation.serverCount;
        const QString text = QStringLiteral("Could not access Multiplexer ") +
                             shownPeerText(installation.lastReadError);
        record(audit::boxShown(QStringLiteral("configuration-failed"), deviceServerLabel(), text,
                               installation.lastReadError));
        const bool retry = platform::showMessageBox(
                               nullptr, {text, kInitialCaption, platform::MessageBoxIcon::None,
                                         QString(), true}) == platform::MessageBoxAnswer::Retry;
        emit loadEnded(retry ? LoadResult::RetryAsked : LoadResult::ConfigurationFailed);
        return;
    }
    ConfigurationLoad(m_controls, m_state, m_readings, *this).fill(installation);
    m_monitor->attach();
    // Which camera each row showed, so that the trail tells what every
    // monitor carried from this load on.
    QList<audit::RowShown> rows;
    for (int rowIndex = 0; rowIndex < kSelectionRows; ++rowIndex) {
        const SelectionRow row = selectionRow(m_controls, rowIndex);
        // A row whose name box is off shows no server.
        if (!row.serverName->isEnabled())
            continue;
        const int shown = row.combo->currentIndex();
        rows.append({selectionRowKey(rowIndex), row.serverId->text(), row.serverName->text(),
                     row.cameraIds->entry(shown),
                     shown < 0 ? QString() : row.combo->itemText(shown)});
    }
    record(audit::loaded(deviceServerLabel(), m_state.CameraCount, m_state.ServerCount, rows));
    emit loadEnded(LoadResult::Loaded);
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

platform::MessageBoxAnswer Form1::reportContactFailure(const LoadReading& reading) {
    const QString text = shownPeerText(reading.contactError);
    const QString message =
        QStringLiteral("Tarnwick: Unable to contact Video and Multiplexer server at /") +
        m_state.TargetContext + QLatin1Char('/') + m_state.TargetServer +
        QStringLiteral("\r\n (Error was: ") + text + QStringLiteral(")\r\n\r\n") +
        QStringLiteral("This is a severe error. The Tarnwick can not be shown.");
    record(audit::boxShown(QStringLiteral("contact-failed"), deviceServerLabel(), message, text));
    // The route taken and TANGO's whole answer go behind "Show Details...":
    // where the operator, or the integrator they call, looks first. Its
    // lines hold texts of the peer too: shown bounded and readable.
    const QString details = readablePeerText(cutPeerText(reading.contactDetails, kMaxDetailsLength),
                                             QStringLiteral("\n"));
    return platform::showMessageBox(
        nullptr, {message, QStringLiteral("Error"), platform::MessageBoxIcon::Stop, details, true});
}

} // namespace tarnwick
