// The eleven camera combo boxes: choosing an entry starts one switch for the
// row (six output ports, then five dedicated servers).
#include "switching/SelectionControls.h"

#include "panel/state/PanelState.h"
#include "switching/SwitchTransaction.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>

#include <algorithm>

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
                                     SwitchTransaction& transaction, QWidget& window)
    : m_controls(controls), m_state(state), m_transaction(transaction) {
    m_shownIndex.fill(-1);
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
    const int shownBefore = m_shownIndex[rowIndex];
    m_shownIndex[rowIndex] = position;
    // A box that shows no entry names no camera: nothing to switch.
    if (position < 0)
        return;
    // Selections the program makes while it fills or reselects the boxes
    // switch nothing; this is judged now, when the selection happens.
    if (!m_transaction.allowed())
        return;

    SwitchRequest request{rowIndex,
                          position,
                          shownBefore,
                          row.cameraIds->entry(position),
                          row.serverId->text(),
                          row.serverName->text(),
                          row.combo->itemText(row.combo->currentIndex())};
    // The transaction holds the event thread for seconds. It runs once the
    // combo box has finished handling the operator's input, never nested in
    // it: the box may otherwise apply the same choice again after the
    // transaction put back what the server carries. A window unloaded in the
    // meantime has destroyed these controls, and the request with them.
    QMetaObject::invokeMethod(
        this, [this, request] { runSwitchRequest(request); }, Qt::QueuedConnection);
}

void SelectionControls::runSwitchRequest(const SwitchRequest& request) {
    const SelectionRow row = selectionRow(m_controls, request.rowIndex);
    const auto showAgain = [&] {
        if (row.combo->currentIndex() == request.position) {
            m_state.Updating = 1;
            row.combo->setCurrentIndex(request.shownBefore);
            m_state.Updating = 0;
        }
    };
    if (m_switching) {
        // Chosen before a running transaction disabled the window: stale.
        showAgain();
        return;
    }
    m_switching = true;
    const SwitchOutcome outcome = m_transaction.run(request.serverId, request.cameraId,
                                                    request.serverName, request.cameraText);
    if (outcome == SwitchOutcome::Confirmed) {
        // A change-monitor refresh that ran between the choice and the
        // transaction may have put back the camera shown before: the row
        // shows what the log now says.
        if (row.combo->currentIndex() != request.position) {
            m_state.Updating = 1;
            row.combo->setCurrentIndex(request.position);
            m_state.Updating = 0;
        }
    } else if (outcome == SwitchOutcome::Failed) {
        // The refresh after the failure could not say what this row's server
        // carries: show again what the box showed before the operator's
        // choice, rather than a camera that was never switched.
        const auto& reselected = m_transaction.failedSwitchRefresh().reselected;
        if (std::find(reselected.begin(), reselected.end(), row.combo) == reselected.end())
            showAgain();
    }
    m_switching = false;
    emit becameIdle();
}

} // namespace tarnwick
