#include "window/Form1.h"

#include "access/RaskFactory.h"
#include "access/RaskWorker.h"
#include "audit/Events.h"
#include "switching/SelectionControls.h"
#include "views/ChangeMonitor.h"
#include "views/EntrySelection.h"
#include "window/BusyLook.h"
#include "window_parts/log/MessageLog.h"

#include <QCloseEvent>
#include <QComboBox>

#include <stdexcept>

namespace tarnwick {

namespace {

std::unique_ptr<Rask> createAccessInstance(const QString& name) {
    auto instance = createRask(kRaskProgId);
    if (!instance)
        throw std::runtime_error("no access component is registered for RASKLib.RASK");
    instance->setObjectName(name);
    return instance;
}

} // namespace

Form1::Form1(PanelState& state, const StartupContext& startup, QWidget* parent)
    : QWidget(parent), m_state(state), m_startup(startup) {
    setObjectName(QStringLiteral("Form1"));
    buildForm1Layout(this, m_controls);
    m_rask1 = createAccessInstance(QStringLiteral("RASK1"));
    m_rask2 = createAccessInstance(QStringLiteral("RASK2"));

    // RASK1 reads and writes for the load, the refresh and the switch, one
    // operation at a time on a thread of its own, so that this thread never
    // waits on the network; RASK2 carries the change monitor's link alone.
    m_worker = std::make_unique<RaskWorker>(*m_rask1);
    m_busyLook = new BusyLook(*this);
    connect(m_worker.get(), &RaskWorker::workingChanged, m_busyLook, &BusyLook::setBusy);
    connect(m_worker.get(), &RaskWorker::workingChanged, this, &Form1::checkIdle,
            Qt::QueuedConnection);
    m_refresh =
        std::make_unique<CurrentSelectionRefresh>(*m_worker, m_controls, m_state, m_readings);
    // A row a refresh changed, other than by this panel's switch: a switch
    // made elsewhere, followed.
    m_refresh->setRowChangeListener([this](const RowChange& change) {
        const QString key = selectionRowKey(change.rowIndex);
        record(audit::rowChanged(
            deviceServerLabel(),
            {key, change.serverId, change.serverName, change.cameraIdBefore,
             change.cameraNameBefore},
            {key, change.serverId, change.serverName, change.cameraId, change.cameraName}));
    });
    m_monitor = std::make_unique<ChangeMonitor>(*m_rask2, m_state, *m_refresh);
    m_transaction = std::make_unique<SwitchTransaction>(
        *m_worker, m_state, *this, *m_refresh, [this](const QString& text) { AddMessage(text); });
    m_selection = std::make_unique<SelectionControls>(m_controls, m_state, *m_transaction,
                                                      m_readings, *this, m_startup.audit);

    connect(m_rask2.get(), &Rask::LinkEvent, this, &Form1::RASK2_LinkEvent);
    // A choice is the operator's: activated() comes for every entry chosen
    // with the mouse, the keyboard or the wheel, the one already shown
    // included, and never for a selection the program makes.
    for (int rowIndex = 0; rowIndex < kSelectionRows; ++rowIndex) {
        connect(
            m_selection->comboOfRow(rowIndex), &QComboBox::activated, this,
            [this, rowIndex] { ComboCamera_Click(rowIndex); }, Qt::DirectConnection);
    }
    connect(m_selection.get(), &SelectionControls::switchEnded, this, &Form1::switchEnded);
    connect(m_selection.get(), &SelectionControls::switchEnded, this, &Form1::checkIdle,
            Qt::QueuedConnection);
    connect(this, &Form1::loadEnded, this, &Form1::checkIdle, Qt::QueuedConnection);
    connectWindowCommands();
}

Form1::~Form1() {
    // The worker first: it waits for a call under way, whose result it then
    // drops, and the procedures its results would go to go after it.
    m_worker.reset();
}

void Form1::AddMessage(const QString& text) {
    appendLogEntry(m_controls.ErrorMessages, text);
}

void Form1::SelectEntryById(QComboBox* combo, const HiddenIdList& ids, const QString& id) {
    selectEntryById(combo, ids, id);
}

void Form1::RefreshCurrentSelections(std::function<void(RefreshOutcome)> done) {
    m_refresh->run(std::move(done));
}

void Form1::SwitchCamera(const QString& sServerID, const QString& sCameraID,
                         const QString& sServerName, const QString& sCameraName,
                         std::function<void(SwitchOutcome)> done) {
    m_transaction->run({sServerID, sCameraID, sServerName, sCameraName},
                       [done = std::move(done)](SwitchOutcome outcome, const SwitchResult&) {
                           if (done)
                               done(outcome);
                       });
}

void Form1::ComboCamera_Click(int rowIndex) {
    if (m_selection)
        m_selection->onChoice(rowIndex);
}

void Form1::RASK2_LinkEvent(std::int32_t linkId, std::int32_t status) {
    if (m_monitor)
        m_monitor->onLinkEvent(linkId, status);
}

bool Form1::isBusy() const {
    return m_loading || (m_worker && m_worker->working()) || (m_selection && m_selection->busy());
}

void Form1::checkIdle() {
    if (!m_unloaded && !isBusy())
        emit becameIdle();
}

void Form1::unload() {
    m_unloaded = true;
    // The worker goes first, then the procedures: they work on the
    // instances.
    m_worker.reset();
    if (m_busyLook)
        m_busyLook->setBusy(false);
    m_selection.reset();
    m_transaction.reset();
    m_monitor.reset();
    m_refresh.reset();
    // The instances go with the window: their links end here.
    m_rask2.reset();
    m_rask1.reset();
}

void Form1::closeEvent(QCloseEvent* event) {
    // A close request (the close box, Alt+F4, the window manager) does what
    // Close does: the program carries it out, and holds it while an operation
    // holds the window, until that has ended. The window stays until then.
    if (isBusy())
        event->ignore();
    else
        event->accept();
    emit closeRequested();
}

} // namespace tarnwick
