#pragma once

#include "window/Form1.h"
#include "window_parts/state/PanelState.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <optional>

namespace tarnwick {

// Exit statuses of the panel.
enum ExitStatus : int {
    kExitOk = 0,                  // closed by the operator, or a second copy that handed over
    kExitContactFailed = 1,       // the first contact with the device server failed
    kExitConfigurationFailed = 2, // a read of the configuration failed
    kExitInternalError = 3,       // the panel could not start (no access component)
    kExitDisplayLost = 4,         // the display went away while the panel ran
};

// The program around the main window: owns the panel state, creates and
// loads the window, and carries out Refresh (destroy and recreate in place)
// and Close. The panel ends when its window is unloaded.
class Program : public QObject {
    Q_OBJECT
public:
    explicit Program(StartupContext startup, QObject* parent = nullptr);
    ~Program() override;

    // Creates and loads the first window, and shows it once its load has
    // ended (shown()). A failed load or a second copy ends the panel
    // (ended(), queued connections see it from the event loop).
    void start();

    Form1* form() const { return m_form; }
    PanelState& state() { return m_state; }
    // The status the panel ended with, once it has.
    std::optional<int> exitStatus() const { return m_exitStatus; }

signals:
    // A loaded window is shown.
    void shown();
    // The panel has ended with this exit status.
    void ended(int status);

private:
    // Creates a window and starts its load step; once it has ended, the
    // window is shown at `topLeft` (where the window system puts it when
    // null), or the panel ends.
    void createAndLoad(std::optional<QPoint> topLeft);
    void loadEnded(Form1* form, Form1::LoadResult result, std::optional<QPoint> topLeft);
    void refresh();
    void close();
    void runHeldCommand();
    // The panel ends with `status`: recorded, and told.
    void finish(int status);
    void discardForm();

    StartupContext m_startup;
    PanelState m_state;
    QPointer<Form1> m_form;
    // A Refresh or Close that arrived while a switch of the window ran, to be
    // carried out once it has ended (Close wins over Refresh).
    enum class HeldCommand { None, Refresh, Close };
    HeldCommand m_held = HeldCommand::None;
    std::optional<int> m_exitStatus;
};

} // namespace tarnwick
