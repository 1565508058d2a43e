#pragma once

#include "panel/layout/Form1Controls.h"

#include <QObject>
#include <QString>

#include <array>

class QComboBox;
class QWidget;

namespace tarnwick {

class SwitchTransaction;
struct PanelState;

// The eleven camera combo boxes (six output ports, then five dedicated
// servers): an operator's choice in a row starts one switch transaction for
// it, once the box has finished handling the input. Keeps what each box
// showed, so that a failed switch can show again what the box showed before
// the choice.
class SelectionControls : public QObject {
    Q_OBJECT
public:
    // `window` holds the boxes; the controls hand the mouse wheel to a box
    // only when it has the focus.
    SelectionControls(Form1Controls& controls, PanelState& state, SwitchTransaction& transaction,
                      QWidget& window);

    // The combo box of row `rowIndex` (0-based: six output ports, then five
    // dedicated servers).
    QComboBox* comboOfRow(int rowIndex) const;
    // The combo box of row `rowIndex` reports a new current entry.
    void onChoice(int rowIndex);

    // True while a switch transaction started here runs: its procedures are
    // on the stack.
    bool busy() const { return m_switching; }

signals:
    // A switch transaction has ended.
    void becameIdle();

private:
    struct SwitchRequest {
        int rowIndex;
        int position;    // the chosen entry
        int shownBefore; // the entry shown before the choice
        QString cameraId, serverId, serverName, cameraText;
    };
    void runSwitchRequest(const SwitchRequest& request);

    Form1Controls& m_controls;
    PanelState& m_state;
    SwitchTransaction& m_transaction;
    bool m_switching = false;
    // Per row: the entry the combo box shows.
    std::array<int, kOutputPortRows + kDedicatedRows> m_shownIndex{};
};

} // namespace tarnwick
