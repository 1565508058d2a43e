#pragma once

#include "access/Rask.h"
#include "audit/AuditRecord.h"
#include "platform/MessageBox.h"
#include "switching/SwitchTransaction.h"
#include "views/CurrentSelectionRefresh.h"
#include "views/RowReadings.h"
#include "window_parts/layout/Form1Controls.h"
#include "window_parts/state/PanelState.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QComboBox;

namespace tarnwick {

class BusyLook;
class ChangeMonitor;
class RaskWorker;
class SelectionControls;
struct LoadReading;

// The panel's main window. It owns its controls and the two access-component
// instances (RASK1 for reads and writes, RASK2 for the change monitor), keeps
// the event handlers and the shared operations that the rest of the panel
// calls, and wires together the procedures, each a class of its subsystem's
// folder that takes only what it uses: the current-selection refresh and the
// change monitor (views/), the selection controls and the switch transaction
// (switching/); the configuration load (views/) runs once per load. The
// controls, the panel state and the log are the window's parts
// (window_parts/); the start-up, previous-instance activation and the window
// commands are the window's own (window/). The panel state belongs to the
// program and is handed in, so that it outlives a reload of the window.
//
// Form1, RASK1, Form_Load, ComboCamera_Click, sServerID and the other names
// here that are not camelCase are the names of the panel this one re-creates,
// kept as they were; README.md ("Names kept from the panel this one
// re-creates") gives the rule that tells them from the project's own.
class Form1 : public QWidget {
    Q_OBJECT
public:
    enum class LoadResult {
        Loading,             // the reads run: the result comes with loadEnded()
        Loaded,              // the window is filled and may be shown
        SecondCopy,          // another copy runs: it was brought to the front, this one ends
        ContactFailed,       // the first contact failed: fatal box shown
        ConfigurationFailed, // a configuration read failed: box shown
        RetryAsked,          // either box was answered with Retry: the owner loads again
    };

    using SwitchOutcome = tarnwick::SwitchOutcome;
    using RefreshOutcome = tarnwick::RefreshOutcome;

    Form1(PanelState& state, const StartupContext& startup, QWidget* parent = nullptr);
    ~Form1() override;

    // The load step, run before the window is shown: start-up, configuration
    // load, change monitor. The reads run on the reads-and-writes worker:
    // gives Loading and ends with loadEnded(), or gives SecondCopy at once.
    // A failure shows its box; the owner then unloads the window.
    LoadResult Form_Load();

    // Shared operations. The refresh and the switch run on the
    // reads-and-writes worker; `done` runs once they have ended.
    void AddMessage(const QString& text);
    void SelectEntryById(QComboBox* combo, const HiddenIdList& ids, const QString& id);
    void RefreshCurrentSelections(std::function<void(RefreshOutcome)> done = {});
    void SwitchCamera(const QString& sServerID, const QString& sCameraID,
                      const QString& sServerName, const QString& sCameraName,
                      std::function<void(SwitchOutcome)> done = {});
    void SendShowToApp(const QString& sWindowTitle);

    // Ends the access-component instances (and so their links) and marks the
    // window unloaded; the owner then destroys the widget from the event loop.
    void unload();
    bool isUnloaded() const { return m_unloaded; }
    // True while the load, a refresh or a switch of this window runs: the
    // window must not be unloaded or destroyed now. becameIdle() tells when
    // it no longer is.
    bool isBusy() const;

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
    // The load step has ended (never Loading); connect it queued: the owner
    // may unload the window.
    void loadEnded(LoadResult result);
    // A switch the operator chose has ended.
    void switchEnded(SwitchOutcome outcome);
    // The window's operations have ended: window commands held back while
    // they ran may be carried out now.
    void becameIdle();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Start-up (window/Startup.cpp).
    void settleDeviceServerAddress();
    void finishLoad(const LoadReading& reading);
    // The first contact failed: its box; gives the operator's answer.
    platform::MessageBoxAnswer reportContactFailure(const LoadReading& reading);
    void checkIdle();
    // CONTEXT/SERVER of the device server in use.
    QString deviceServerLabel() const;
    // Adds a record to the audit trail, if the panel keeps one.
    void record(audit::AuditRecord record);
    // Event handlers of the controls and of RASK2.
    void ComboCamera_Click(int rowIndex);
    void RASK2_LinkEvent(std::int32_t linkId, std::int32_t status);
    // Window commands (window/WindowCommands.cpp).
    void connectWindowCommands();
    void RefreshButton_Click();
    void CloseButton_Click();
    void ClearCameraListSelection();
    void ClearDedicatedListSelection();
    // Previous-instance activation (window/PreviousInstance.cpp).
    std::uint32_t FindAppWindow(const QString& caption);

    PanelState& m_state;
    StartupContext m_startup;
    Form1Controls m_controls;
    std::unique_ptr<Rask> m_rask1;
    std::unique_ptr<Rask> m_rask2;
    // Makes RASK1's calls on a thread of its own; goes before the procedures
    // whose results it hands back.
    std::unique_ptr<RaskWorker> m_worker;
    BusyLook* m_busyLook = nullptr;
    bool m_loading = false;
    // When each row was last set from a reading of its server.
    RowReadings m_readings;
    // The procedures work on the instances above and go before them, after
    // the worker.
    std::unique_ptr<CurrentSelectionRefresh> m_refresh;
    std::unique_ptr<ChangeMonitor> m_monitor;
    std::unique_ptr<SwitchTransaction> m_transaction;
    std::unique_ptr<SelectionControls> m_selection;
    bool m_unloaded = false;
};

} // namespace tarnwick
