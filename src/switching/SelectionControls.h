#pragma once

#include "window_parts/layout/Form1Controls.h"

#include <QObject>
#include <QString>

#include <deque>

class QComboBox;
class QWidget;

namespace tarnwick {

namespace audit {
class AuditTrail;
}
class RowReadings;
class SwitchTransaction;
enum class SwitchOutcome;
struct PanelState;

// The eleven camera combo boxes (six output ports, then five dedicated
// servers): every operator choice in a row, the entry already shown
// included, starts one switch transaction for it, once the box has finished
// handling the input. Choices made while a switch runs wait their turn and
// are carried out in order. After each switch the row shows what its server
// carries as far as the panel knows: a reading newer than the request, else
// the chosen camera when the switch was confirmed, else the row's last
// reading.
class SelectionControls : public QObject {
    Q_OBJECT
public:
    // `window` holds the boxes; the controls hand the mouse wheel to a box
    // only when it has the focus.
    // Each switch's outcome goes to `audit` when there is one.
    SelectionControls(Form1Controls& controls, PanelState& state, SwitchTransaction& transaction,
                      const RowReadings& readings, QWidget& window,
                      audit::AuditTrail* audit = nullptr);

    // The combo box of row `rowIndex` (0-based: six output ports, then five
    // dedicated servers).
    QComboBox* comboOfRow(int rowIndex) const;
    // The operator chose the entry the combo box of row `rowIndex` now shows.
    void onChoice(int rowIndex);

    // True while a switch transaction started here runs or choices wait for
    // one: its procedures are on the stack, or soon will be.
    bool busy() const { return m_switching || !m_waiting.empty(); }

signals:
    // The last waiting choice has been carried out.
    void becameIdle();

private:
    struct SwitchRequest {
        int rowIndex;
        int position; // the chosen entry
        QString cameraId, serverId, serverName, cameraText;
    };
    void runWaitingChoices();
    void runSwitchRequest(const SwitchRequest& request);
    // Shows entry `position` in row `rowIndex`'s combo box without a switch.
    void show(int rowIndex, int position);
    // Records a switch's outcome and what the row shows after it.
    void recordOutcome(const SwitchRequest& request, SwitchOutcome outcome);

    Form1Controls& m_controls;
    PanelState& m_state;
    SwitchTransaction& m_transaction;
    const RowReadings& m_readings;
    audit::AuditTrail* m_audit;
    std::deque<SwitchRequest> m_waiting;
    bool m_switching = false;
    bool m_runScheduled = false;
};

} // namespace tarnwick
