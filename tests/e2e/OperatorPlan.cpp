#include "OperatorPlan.h"

#include <array>
#include <utility>

namespace tarnwick::testing {

namespace {

// Weights per thousand steps. The operator's input dominates; faults come
// often enough that most switches and loads meet one now and then. A killed
// simulator's port stays taken for up to a minute (TIME_WAIT), so kills are rare.
constexpr std::array<std::pair<Act, int>, 20> kWeights{{
    {Act::ClickControl, 180},
    {Act::ChooseCamera, 80},
    {Act::ClickOpenList, 40},
    {Act::Burst, 40},
    {Act::Key, 160},
    {Act::TypeText, 25},
    {Act::CloseRequest, 45},
    {Act::MoveWindow, 15},
    {Act::ResizeWindow, 10},
    {Act::AnswerBox, 110},
    {Act::WaitForPanel, 45},
    {Act::PauseSimulator, 25},
    {Act::ResumeSimulator, 15},
    {Act::KillSimulator, 5},
    {Act::NeverConfirm, 30},
    {Act::ReadDelay, 20},
    {Act::Hang, 20},
    {Act::OutsideSwitch, 85},
    {Act::CompleteSwitches, 10},
    {Act::ClearFaults, 40},
}};

constexpr int totalWeight() {
    int total = 0;
    for (const auto& [act, weight] : kWeights)
        total += weight;
    return total;
}
static_assert(totalWeight() == 1000);

} // namespace

Step OperatorPlan::next() {
    Step step;
    step.index = ++m_index;
    // A plain modulo rather than a standard distribution: the distributions'
    // algorithms differ between standard libraries, and a seed must replay.
    int pick = int(m_rng() % std::uint32_t(totalWeight()));
    for (const auto& [act, weight] : kWeights) {
        if (pick < weight) {
            step.act = act;
            break;
        }
        pick -= weight;
    }
    step.a = m_rng();
    step.b = m_rng();
    step.c = m_rng();
    step.d = m_rng();
    return step;
}

QString actName(Act act) {
    switch (act) {
    case Act::ClickControl:
        return QStringLiteral("click");
    case Act::ChooseCamera:
        return QStringLiteral("choose");
    case Act::ClickOpenList:
        return QStringLiteral("click-list");
    case Act::Burst:
        return QStringLiteral("burst");
    case Act::Key:
        return QStringLiteral("key");
    case Act::TypeText:
        return QStringLiteral("type");
    case Act::CloseRequest:
        return QStringLiteral("close-request");
    case Act::MoveWindow:
        return QStringLiteral("move");
    case Act::ResizeWindow:
        return QStringLiteral("resize");
    case Act::AnswerBox:
        return QStringLiteral("answer-box");
    case Act::WaitForPanel:
        return QStringLiteral("wait");
    case Act::PauseSimulator:
        return QStringLiteral("sim-pause");
    case Act::ResumeSimulator:
        return QStringLiteral("sim-resume");
    case Act::KillSimulator:
        return QStringLiteral("sim-kill");
    case Act::NeverConfirm:
        return QStringLiteral("sim-never-confirm");
    case Act::ReadDelay:
        return QStringLiteral("sim-read-delay");
    case Act::Hang:
        return QStringLiteral("sim-hang");
    case Act::OutsideSwitch:
        return QStringLiteral("outside-switch");
    case Act::CompleteSwitches:
        return QStringLiteral("sim-complete-switches");
    case Act::ClearFaults:
        return QStringLiteral("sim-clear-faults");
    }
    return QStringLiteral("?");
}

bool isFault(Act act) {
    return act >= Act::PauseSimulator;
}

} // namespace tarnwick::testing
