// The eleven camera combo boxes: choosing an entry starts one switch for the
// row (six output ports, then five dedicated servers).
#include "switching/SelectionControls.h"

#include "audit/AuditTrail.h"
#include "audit/Events.h"
#include "switching/SwitchTransaction.h"
#include "views/RowReadings.h"
#include "window_parts/state/PanelState.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>

namespace tarnwick {

namespace {

struct SelectionRow {
    QComboBox* combo;
    const HiddenIdList* cameraIds;
    const HiddenIdBox* serverId;
    QLineEdit* serverName;
};

SelectionRow selectionRow(Form1Controls& c, int rowIndex) {
    if (rowIndex < kOutputPortRows)
        return {c.ComboCameraPort[rowIndex], &c.MPlexCamIDList, &c.SrvIDPort[rowIndex],
                c.SrvNamePort[rowIndex]};
    const int n = rowIndex - kOutputPortRows;
    return {c.ComboCameraDedSrv[n], &c.DedSrvCamList[n], &c.DedSrvID[n], c.DedSrvName[n]};
}

// A mouse wheel over a combo box that does not have the focus would change
// its entry, and every change is a switch that holds the window for seconds.
class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            auto* widget = static_cast<QWidget*>(watched);
            if (!widget->hasFocus()) {
                event->ignore();
                return true;
            }
        }
        return false;
    }
};

} // namespace

SelectionControls::SelectionControls(Form1Controls& controls, PanelState& state,
                                     SwitchTransaction& transaction, const RowReadings& readings,
                                     QWidget& window, audit::AuditTrail* audit)
    : m_controls(controls), m_state(state), m_transaction(transaction), m_readings(readings),
      m_audit(audit) {
    // The guard lives as long as the boxes, with the window.
    auto* wheelGuard = new WheelGuard(&window);
    for (int rowIndex = 0; rowIndex < kOutputPortRows + kDedicatedRows; ++rowIndex) {
        QComboBox* combo = selectionRow(m_controls, rowIndex).combo;
        combo->setFocusPolicy(Qt::StrongFocus);
        combo->installEventFilter(wheelGuard);
    }
}

QComboBox* SelectionControls::comboOfRow(int rowIndex) const {
    return selectionRow(m_controls, rowIndex).combo;
}

void SelectionControls::onChoice(int rowIndex) {
    const SelectionRow row = selectionRow(m_controls, rowIndex);
    const int position = row.combo->currentIndex();
    // A box that shows no entry names no camera: nothing to switch.
    if (position < 0)
        return;
    // Before a load has attached the change monitor, or while the program
    // fills the boxes, nothing may switch: the row shows its reading again.
    if (!m_transaction.allowed()) {
        show(rowIndex, m_readings.shown(rowIndex));
        return;
    }
    // One press of Return in the open list reports the entry twice (once as
    // the list closes, once as the key arrives): the same choice, still
    // waiting, is not made a second time.
    if (!m_waiting.empty() && m_waiting.back().rowIndex == rowIndex &&
        m_waiting.back().position == position)
        return;
    // What the row says now is what the operator chose: a choice that waits
    // for a running switch is carried out as it was made.
    m_waiting.push_back({rowIndex, position, row.cameraIds->entry(position), row.serverId->text(),
                         row.serverName->text(), row.combo->itemText(position)});
    // The transaction holds the event thread for seconds. It runs once the
    // combo box has finished handling the operator's input, never nested in
    // it: the box may otherwise apply the same choice again after the
    // transaction put back what the server carries. A window unloaded in the
    // meantime has destroyed these controls, and the waiting choices with
    // them.
    if (!m_switching && !m_runScheduled) {
        m_runScheduled = true;
        QMetaObject::invokeMethod(this, &SelectionControls::runWaitingChoices,
                                  Qt::QueuedConnection);
    }
}

void SelectionControls::runWaitingChoices() {
    m_runScheduled = false;
    // A choice made while a switch runs (its pauses and its box let events
    // through) joins the queue that switch's loop is working through.
    if (m_switching)
        return;
    m_switching = true;
    while (!m_waiting.empty()) {
        const SwitchRequest request = m_waiting.front();
        m_waiting.pop_front();
        runSwitchRequest(request);
    }
    m_switching = false;
    emit becameIdle();
}

void SelectionControls::runSwitchRequest(const SwitchRequest& request) {
    // The row shows the choice being carried out (a queued one may have been
    // followed by another choice in the same row).
    show(request.rowIndex, request.position);
    const std::uint64_t readBefore = m_readings.serial(request.rowIndex);
    const SwitchOutcome outcome = m_transaction.run(request.serverId, request.cameraId,
                                                    request.serverName, request.cameraText);
    // A refresh that read the row's server while the switch ran (a change
    // made elsewhere during the wait, the refresh after a failure) shows
    // what the server carries: it stands.
    if (m_readings.serial(request.rowIndex) == readBefore) {
        if (outcome == SwitchOutcome::Confirmed)
            show(request.rowIndex, request.position);
        else
            show(request.rowIndex, m_readings.shown(request.rowIndex));
    }
    recordOutcome(request, outcome);
}

void SelectionControls::recordOutcome(const SwitchRequest& request, SwitchOutcome outcome) {
    if (!m_audit || outcome == SwitchOutcome::Ignored)
        return;
    const audit::SwitchFacts facts{m_state.TargetContext + QLatin1Char('/') + m_state.TargetServer,
                                   request.serverId, request.serverName, request.cameraId,
                                   request.cameraText};
    if (outcome == SwitchOutcome::Confirmed) {
        m_audit->record(
            audit::switchConfirmed(facts, switchLogLine(request.serverName, request.cameraText)));
        return;
    }
    const SelectionRow row = selectionRow(m_controls, request.rowIndex);
    const int shown = row.combo->currentIndex();
    m_audit->record(audit::switchFailed(facts, row.cameraIds->entry(shown),
                                        shown < 0 ? QString() : row.combo->itemText(shown)));
}

void SelectionControls::show(int rowIndex, int position) {
    QComboBox* combo = selectionRow(m_controls, rowIndex).combo;
    if (combo->currentIndex() == position)
        return;
    const std::int32_t updating = m_state.Updating;
    m_state.Updating = 1;
    combo->setCurrentIndex(position);
    m_state.Updating = updating;
}

} // namespace tarnwick
