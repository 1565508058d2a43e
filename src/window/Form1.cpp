#include "window/Form1.h"

#include "access/RaskFactory.h"
#include "switching/SelectionControls.h"
#include "views/ChangeMonitor.h"
#include "views/EntrySelection.h"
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

    // RASK1 reads and writes for the load, the refresh and the switch; RASK2
    // carries the change monitor's link alone.
    m_refresh =
        std::make_unique<CurrentSelectionRefresh>(*m_rask1, m_controls, m_state, m_readings);
    m_monitor = std::make_unique<ChangeMonitor>(*m_rask2, m_state, *m_refresh);
    m_transaction = std::make_unique<SwitchTransaction>(
        *m_rask1, m_state, *this, *m_refresh, [this](const QString& text) { AddMessage(text); });
    m_selection = std::make_unique<SelectionControls>(m_controls, m_state, *m_transaction,
                                                      m_readings, *this, m_startup.audit);

    connect(m_rask2.get(), &Rask::LinkEvent, this, &Form1::RASK2_LinkEvent);
    // A choice is the operator's: activated() comes for every entry chosen
    // with the mouse, the keyboard or the wheel, the one already shown
    // included, and never for a selection the program makes.
    for (int rowIndex = 0; rowIndex < kOutputPortRows + kDedicatedRows; ++rowIndex) {
        connect(
            m_selection->comboOfRow(rowIndex), &QComboBox::activated, this,
            [this, rowIndex] { ComboCamera_Click(rowIndex); }, Qt::DirectConnection);
    }
    connect(m_selection.get(), &SelectionControls::becameIdle, this, &Form1::becameIdle);
    connectWindowCommands();
}

Form1::~Form1() = default;

void Form1::AddMessage(const QString& text) {
    appendLogEntry(m_controls.ErrorMessages, text);
}

void Form1::SelectEntryById(QComboBox* combo, const HiddenIdList& ids, const QString& id) {
    selectEntryById(combo, ids, id);
}

Form1::RefreshOutcome Form1::RefreshCurrentSelections() {
    return m_refresh->run();
}

Form1::SwitchOutcome Form1::SwitchCamera(const QString& sServerID, const QString& sCameraID,
                                         const QString& sServerName, const QString& sCameraName) {
    return m_transaction->run(sServerID, sCameraID, sServerName, sCameraName);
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
    return m_selection && m_selection->busy();
}

void Form1::unload() {
    m_unloaded = true;
    // The procedures go first: they work on the instances. A switch request
    // still queued goes with the selection controls.
    m_selection.reset();
    m_transaction.reset();
    m_monitor.reset();
    m_refresh.reset();
    // The instances go with the window: their links end here.
    m_rask2.reset();
    m_rask1.reset();
}

void Form1::closeEvent(QCloseEvent* event) {
    // A close request (the close box, Alt+F4, the window manager) is input:
    // while a switch holds the window disabled it does nothing, as a click on
    // the disabled Close button does nothing.
    if (isBusy()) {
        event->ignore();
        return;
    }
    // Otherwise the window's close box does what Close does.
    event->accept();
    emit closeRequested();
}

} // namespace tarnwick
