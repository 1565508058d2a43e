#pragma once

#include "access/Rask.h"
#include "panel/PanelState.h"
#include "panel/layout/Form1Controls.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QComboBox;
class QListWidget;

namespace tarnwick {

// The panel's main window. It owns its controls and the two access-component
// instances (RASK1 for reads and writes, RASK2 for the change monitor) and
// carries the panel's procedures; the panel state belongs to the program and
// is handed in, so that it outlives a reload of the window.
//
// The procedures live in the folders of their subsystem: start-up, the log,
// previous-instance activation and the window commands in panel/, the
// configuration load, refresh and change monitor in views/, the selection
// handlers and the switch transaction in switching/.
class Form1 : public QWidget {
    Q_OBJECT
public:
    static const QString kFullCaption;    // "Tarnwick (v1.0 - September 7, 2006)"
    static const QString kInitialCaption; // "Tarnwick"

    enum class LoadResult {
        Loaded,              // the window is filled and may be shown
        SecondCopy,          // another copy runs: it was brought to the front, this one ends
        ContactFailed,       // the first contact failed: fatal box shown, window unloaded
        ConfigurationFailed, // a configuration read failed: box shown, window unloaded
    };

    enum class SwitchOutcome { Ignored, Confirmed, Failed };

    // What one current-selection refresh achieved.
    struct RefreshOutcome {
        bool allReadsOk = true;
        // Combo boxes in which the refresh found and selected the current camera.
        std::vector<QComboBox*> reselected;
    };

    Form1(PanelState& state, const StartupContext& startup, QWidget* parent = nullptr);
    ~Form1() override;

    // The load step, run before the window is shown: start-up, configuration
    // load, change monitor. A failure shows its box and unloads the window.
    LoadResult Form_Load();

    // Shared operations.
    void AddMessage(const QString& text);
    void SelectEntryById(QComboBox* combo, const HiddenIdList& ids, const QString& id);
    RefreshOutcome RefreshCurrentSelections();
    SwitchOutcome SwitchCamera(const QString& sServerID, const QString& sCameraID,
                               const QString& sServerName, const QString& sCameraName);
    void SendShowToApp(const QString& sWindowTitle);

    // Ends the access-component instances (and so their links) and marks the
    // window unloaded; the owner then destroys the widget from the event loop.
    void unload();
    bool isUnloaded() const { return m_unloaded; }
    // True while a switch transaction of this window runs: its procedures are
    // on the stack, so the window must not be unloaded or destroyed now.
    bool isBusy() const { return m_switching; }

    Form1Controls& controls() { return m_controls; }
    const Form1Controls& controls() const { return m_controls; }
    PanelState& state() { return m_state; }
    Rask* RASK1() const { return m_rask1.get(); }
    Rask* RASK2() const { return m_rask2.get(); }

signals:
    // The window commands; the program acts on them from the event loop,
    // never from inside the click that asked.
    void refreshRequested();
    void closeRequested();
    // A switch transaction has ended: window commands held back while it ran
    // may be carried out now.
    void becameIdle();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Start-up (panel/Startup.cpp).
    void settleDeviceServerAddress();
    // Puts the multiplexer device's address: context, server, device name.
    void addressMultiplexer(Rask& rask) const;
    LoadResult firstContact();
    // Configuration load (views/ConfigurationLoad.cpp).
    bool loadConfiguration(QString& lastReadError);
    void fillOutputPortRow(int row, const QString& name, const QString& serverId,
                           const QString& curCamId);
    // Change monitor (views/ChangeMonitor.cpp).
    void attachChangeMonitor();
    void closePreviousMonitorLink();
    void RASK2_LinkEvent(std::int32_t linkId, std::int32_t status);
    // Selection controls (switching/SelectionControls.cpp).
    struct SwitchRequest {
        int rowIndex;
        int position;    // the chosen entry
        int shownBefore; // the entry shown before the choice
        QString cameraId, serverId, serverName, cameraText;
    };
    void connectSelectionControls();
    void ComboCamera_Click(int rowIndex);
    void runSwitchRequest(const SwitchRequest& request);
    // Switch transaction (switching/SwitchTransaction.cpp).
    bool switchAllowed() const;
    // Window commands (panel/WindowCommands.cpp).
    void connectWindowCommands();
    void RefreshButton_Click();
    void CloseButton_Click();
    void ClearCameraListSelection();
    void ClearDedicatedListSelection();
    // Previous-instance activation (panel/PreviousInstance.cpp).
    std::uint32_t FindAppWindow(const QString& caption);

    PanelState& m_state;
    StartupContext m_startup;
    Form1Controls m_controls;
    std::unique_ptr<Rask> m_rask1;
    std::unique_ptr<Rask> m_rask2;
    bool m_unloaded = false;
    bool m_switching = false;
    // Per selection row (6 ports, then 5 dedicated servers): the entry the
    // combo box shows, kept so that the entry shown before an operator's
    // choice can be put back after a failed switch.
    std::array<int, kOutputPortRows + kDedicatedRows> m_shownIndex{};
    // What the refresh after the latest failed switch achieved.
    RefreshOutcome m_failedSwitchRefresh;
    // A poll of the change monitor failed since the last refresh it started.
    bool m_monitorInterrupted = false;
};

} // namespace tarnwick
