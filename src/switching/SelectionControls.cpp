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

// A mouse wheel over a closed combo box would change its entry, and every
// change routes a camera: the wheel turns while scrolling past, focused or
// not. Only a deliberate choice routes (the list opened, then an entry
// taken; the keyboard's arrows): the wheel over a closed box does nothing.
// In the open list it scrolls, as any list does.
class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            event->ignore();
            return true;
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
    for (int rowIndex = 0; rowIndex < kSelectionRows; ++rowIndex) {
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
    if (m_running) {
        // One press of Return in the open list reports the entry twice (once
        // as the list closes, once as the key arrives): the same choice is
        // not made a second time. Any other choice comes while the window
        // takes no input, from the program itself: the row shows its
        // reading again.
        if (m_running->rowIndex != rowIndex || m_running->position != position)
            show(rowIndex, m_readings.shown(rowIndex));
        return;
    }
    // Before a load has attached the change monitor, or while the program
    // fills the boxes, nothing may switch: the row shows its reading again.
    if (!m_transaction.allowed()) {
        show(rowIndex, m_readings.shown(rowIndex));
        return;
    }
    // What the row says now is what the operator chose.
    const Choice choice{rowIndex,
                        position,
                        {row.serverId->text(), row.cameraIds->entry(position),
                         row.serverName->text(), row.combo->itemText(position)},
                        m_readings.serial(rowIndex)};
    m_running = choice;
    m_transaction.run(choice.request,
                      [this, choice](SwitchOutcome outcome, const SwitchResult& result) {
                          finish(choice, outcome, result);
                      });
}

void SelectionControls::finish(const Choice& choice, SwitchOutcome outcome,
                               const SwitchResult& result) {
    m_running.reset();
    // A refresh that read the row's server while the switch ran (a change
    // made elsewhere during the wait, the refresh after a failure) shows
    // what the server carries: it stands.
    if (m_readings.serial(choice.rowIndex) == choice.readBefore) {
        if (outcome == SwitchOutcome::Confirmed)
            show(choice.rowIndex, choice.position);
        else
            show(choice.rowIndex, m_readings.shown(choice.rowIndex));
    }
    recordOutcome(choice, outcome, result);
    emit switchEnded(outcome);
}

void SelectionControls::recordOutcome(const Choice& choice, SwitchOutcome outcome,
                                      const SwitchResult& result) {
    if (!m_audit || outcome == SwitchOutcome::Ignored)
        return;
    const SwitchRequest& request = choice.request;
    const audit::SwitchFacts facts{m_state.TargetContext + QLatin1Char('/') + m_state.TargetServer,
                                   request.serverId, request.serverName, request.cameraId,
                                   request.cameraName};
    if (outcome == SwitchOutcome::Confirmed) {
        m_audit->record(
            audit::switchConfirmed(facts, switchLogLine(request.serverName, request.cameraName)));
        return;
    }
    const SelectionRow row = selectionRow(m_controls, choice.rowIndex);
    const int shown = row.combo->currentIndex();
    m_audit->record(audit::switchFailed(facts, row.cameraIds->entry(shown),
                                        shown < 0 ? QString() : row.combo->itemText(shown),
                                        failureName(result.failure), result.errorText));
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
