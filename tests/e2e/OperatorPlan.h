#pragma once

#include <QString>

#include <cstdint>
#include <random>

namespace tarnwick::testing {

// What the random operator does in one step: something an operator does at
// the X server, or a fault of the device server or another client's action.
enum class Act {
    // The operator.
    ClickControl,  // a click on one of the window's controls
    ChooseCamera,  // a combo box opened by a click, then a click on one of its entries
    ClickOpenList, // a click in the open list of a combo box (or on a combo box)
    Burst,         // a choice and at once a command (Refresh, Close, Alt+F4...), in one go
    Key,           // one key (with its modifiers) to whatever has the focus
    TypeText,      // a short word, key by key
    CloseRequest,  // Alt+F4, the close box, or a close request of another client
    MoveWindow,
    ResizeWindow,
    AnswerBox,    // a shown message box: Return, space, Escape, Alt+F4 or its close box
    WaitForPanel, // waits until the panel's event loop answers again
    // The device server and the people around it.
    PauseSimulator, // SIGSTOP, resumed some steps later
    ResumeSimulator,
    KillSimulator, // SIGKILL, started again on its port some steps later
    NeverConfirm,  // SimNeverConfirm on or off
    ReadDelay,     // SimReadDelay
    Hang,          // SimHang
    OutsideSwitch, // another client switches a camera
    CompleteSwitches,
    ClearFaults,
};

// One step: its act and four raw draws that the act reads as it needs
// (which control, which key, where in the control, for how long). Every step
// takes the same number of draws, so a seed gives the same steps whatever
// happened in the run before.
struct Step {
    long index = 0;
    Act act = Act::ClickControl;
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
};

// The sequence of steps of one seed.
class OperatorPlan {
public:
    explicit OperatorPlan(std::uint32_t seed) : m_rng(seed) {}
    Step next();

private:
    std::mt19937 m_rng;
    long m_index = 0;
};

QString actName(Act act);
bool isFault(Act act);

} // namespace tarnwick::testing
