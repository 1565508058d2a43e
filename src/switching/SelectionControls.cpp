// The eleven camera combo boxes: choosing an entry starts one switch for the
// row (six output ports, then five dedicated servers).
#include "switching/SelectionControls.h"

#include "audit/AuditTrail.h"
#include "audit/Events.h"
#include "switching/SwitchTransaction.h"
#include "views/RowReadings.h"
#include "window_parts/state/PanelState.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace tarnwick {

namespace {

// A closed combo box changes its entry, and so routes a camera, on input
// that is not a choice: the mouse wheel turns while scrolling past, focused
// or not, and type-ahead routes at every letter ("(" already takes the next
// camera, as every name starts with it). Only a deliberate choice routes: the
// list opened (click, Alt+Down, F4, Space), then an entry taken; or the
// keyboard's arrows on the closed box. So the wheel over a closed box does
// nothing (in the open list it scrolls, as any list does), and a typed
// letter opens the list and searches there: Return then takes the entry
// found, Escape takes none.
class ChoiceGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            event->ignore();
            return true;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* combo = qobject_cast<QComboBox*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!combo || !isTypeAhead(*key))
            return false;
        if (!combo->view()->isVisible())
            combo->showPopup();
        QCoreApplication::sendEvent(combo->view(), event);
        return true;
    }

private:
    // A printable letter typed without a shortcut modifier; Space opens the
    // list by itself.
    static bool isTypeAhead(const QKeyEvent& key) {
        const QString text = key.text();
        if (text.isEmpty() || !text.at(0).isPrint() || key.key() == Qt::Key_Space)
            return false;
        return (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
               Qt::NoModifier;
    }
};

} // namespace

SelectionControls::SelectionControls(Form1Controls& controls, PanelState& state,
                                     SwitchTransaction& transaction, const RowReadings& readings,
                                     QWidget& window, audit::AuditTrail* audit)
    : m_controls(controls), m_state(state), m_transaction(transaction), m_readings(readings),
      m_audit(audit) {
    // The guard lives as long as the boxes, with the window.
    auto* guard = new ChoiceGuard(&window);
    for (int rowIndex = 0; rowIndex < kSelectionRows; ++rowIndex) {
        QComboBox* combo = selectionRow(m_controls, rowIndex).combo;
        combo->setFocusPolicy(Qt::StrongFocus);
        combo->installEventFilter(guard);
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
