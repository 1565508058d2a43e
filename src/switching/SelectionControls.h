#pragma once

#include "switching/SwitchTransaction.h"
#include "window_parts/layout/Form1Controls.h"

#include <QObject>
#include <QString>

#include <optional>

class QComboBox;
class QWidget;

namespace tarnwick {

namespace audit {
class AuditTrail;
}
class RowReadings;
struct PanelState;

// The eleven camera combo boxes (six output ports, then five dedicated
// servers): every operator choice in a row, the entry already shown
// included, starts one switch transaction for it. A choice is made only
// while no switch runs: the window takes no input meanwhile, and nothing is
// carried out long after it was chosen. After each switch the row shows what its server
// carries as far as the panel knows: a reading newer than the request, else
// the chosen camera when the switch was confirmed, else the row's last
// reading.
class SelectionControls : public QObject {
    Q_OBJECT
public:
    // `window` holds the boxes. The mouse wheel over a closed box does
    // nothing, and a letter typed on it opens its list to search there.
    // Each switch's outcome goes to `audit` when there is one.
    SelectionControls(Form1Controls& controls, PanelState& state, SwitchTransaction& transaction,
                      const RowReadings& readings, QWidget& window,
                      audit::AuditTrail* audit = nullptr);

    // The combo box of row `rowIndex` (0-based: six output ports, then five
    // dedicated servers).
    QComboBox* comboOfRow(int rowIndex) const;
    // The operator chose the entry the combo box of row `rowIndex` now shows.
    void onChoice(int rowIndex);

    // True while a switch transaction started here runs.
    bool busy() const { return m_running.has_value(); }

signals:
    // A switch started here has ended, its row set and its outcome recorded.
    void switchEnded(SwitchOutcome outcome);

private:
    struct Choice {
        int rowIndex;
        int position; // the chosen entry
        SwitchRequest request;
        std::uint64_t readBefore; // the row's reading serial when chosen
    };
    void finish(const Choice& choice, SwitchOutcome outcome, const SwitchResult& result);
    // Shows entry `position` in row `rowIndex`'s combo box without a switch.
    void show(int rowIndex, int position);
    // Records a switch's outcome and what the row shows after it.
    void recordOutcome(const Choice& choice, SwitchOutcome outcome, const SwitchResult& result);

    Form1Controls& m_controls;
    PanelState& m_state;
    SwitchTransaction& m_transaction;
    const RowReadings& m_readings;
    audit::AuditTrail* m_audit;
    std::optional<Choice> m_running;
};

} // namespace tarnwick
