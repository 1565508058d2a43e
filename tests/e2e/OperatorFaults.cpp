// The device server and other clients misbehaving on the random operator's
// plan: pauses, kills and restarts on the same port, hangs, switches never
// confirmed or slow, slow reads, and switches made by another TANGO client.
#include "OperatorKit.h"
#include "OperatorRun.h"

#include "LoopbackPort.h"
#include "ReliabilitySupport.h"
#include "SimulatorProcess.h"

#include <array>

namespace tarnwick::testing {

// A paused process still exists and counts as running, so the pause needs its own flag. A hang is
// not covered here; m_hangEnds tracks that.
bool OperatorRun::simulatorAnswers() const {
    return m_sim->isRunning() && !m_simPaused && !m_simDown;
}

// Sends a command through the other client and returns its outcome as text. fault() looks for the
// ending ": done" before it changes m_hangEnds, so that wording must stay.
QString OperatorRun::simCommand(const QString& name, std::optional<int> argument) {
    const QString call = argument ? QStringLiteral("%1 %2").arg(name).arg(*argument) : name;
    if (!simulatorAnswers())
        return call + QStringLiteral(": skipped, the simulator is stopped");
    const bool done = argument ? m_outside->command(name, *argument) : m_outside->command(name);
    return call + (done ? QStringLiteral(": done") : QStringLiteral(": failed"));
}

QString OperatorRun::restartSimulator() {
    // While the port is held, the start is put off to the next step. m_simDown stays set, so
    // expireFaults tries again then.
    if (!loopbackPortFree(m_sim->port())) {
        m_restartAtStep = m_step + 1;
        return QStringLiteral("simulator not started again yet: port %1 still held")
            .arg(m_sim->port());
    }
    if (m_sim->start()) {
        m_simDown = false;
        m_simPaused = false;
        // A new process does not carry the old one's hang, so the timer is ended along with the
        // other flags.
        m_hangEnds = QDeadlineTimer(0);
        return QStringLiteral("simulator started again on port %1").arg(m_sim->port());
    }
    m_restartAtStep = m_step + 1;
    return QStringLiteral("simulator did not start again: ") +
           m_sim->error().split(QLatin1Char('\n')).last().left(200);
}

// Ends pauses and outages whose step has come. It compares with "at least", so a step number that
// was passed over still triggers it.
void OperatorRun::expireFaults() {
    if (m_simPaused && m_step >= m_resumeAtStep) {
        m_simPaused = false;
        note(m_sim->resume() ? QStringLiteral("   simulator resumed")
                             : QStringLiteral("   simulator did not resume"));
    }
    if (m_simDown && m_step >= m_restartAtStep)
        note(QStringLiteral("   ") + restartSimulator());
}

QString OperatorRun::fault(const Step& step) {
    switch (step.act) {
    case Act::PauseSimulator: {
        if (!simulatorAnswers())
            return QStringLiteral("sim-pause: skipped, already stopped");
        // Gives 2 to 26 steps: a = 30 at step 100 pauses for 7 steps, until step 107.
        const long steps = 2 + step.a % 25;
        if (!m_sim->pause())
            return QStringLiteral("sim-pause: failed");
        // Set only once the pause worked, so a failed one leaves nothing to resume.
        m_simPaused = true;
        m_resumeAtStep = m_step + steps;
        return QStringLiteral("sim-pause (SIGSTOP) for %1 steps").arg(steps);
    }
    case Act::ResumeSimulator:
        if (!m_simPaused)
            return QStringLiteral("sim-resume: not paused");
        // Cleared here so that expireFaults does not resume the simulator a second time.
        m_simPaused = false;
        return m_sim->resume() ? QStringLiteral("sim-resume (SIGCONT)")
                               : QStringLiteral("sim-resume: failed");
    case Act::KillSimulator: {
        if (m_simDown)
            return QStringLiteral("sim-kill: already down");
        const long steps = step.a % 15;
        m_sim->kill();
        // The other client's connections to the dead server would hold its
        // port until that client closes them: it starts afresh, as a tool
        // that noticed the outage would.
        m_outside = std::make_unique<OutsideClient>(m_sim->base());
        m_outside->start();
        m_simDown = true;
        // A killed process cannot be resumed, so a pending pause is dropped; expireFaults would
        // act on it otherwise.
        m_simPaused = false;
        // Set before the immediate restart, because restartSimulator moves it to the next step if
        // the start does not succeed.
        m_restartAtStep = m_step + steps;
        if (steps == 0)
            return QStringLiteral("sim-kill, at once ") + restartSimulator();
        return QStringLiteral("sim-kill (SIGKILL), down for %1 steps").arg(steps);
    }
    case Act::NeverConfirm:
        return simCommand(QStringLiteral("SimNeverConfirm"), int(step.a % 2));
    case Act::ReadDelay: {
        static const std::array<int, 4> delays = {0, 20, 60, 120};
        return simCommand(QStringLiteral("SimReadDelay"), delays[step.a % delays.size()]);
    }
    case Act::Hang: {
        static const std::array<int, 3> hangs = {500, 2000, 6000};
        const int ms = hangs[step.a % hangs.size()];
        const QString result = simCommand(QStringLiteral("SimHang"), ms);
        // Only a hang the simulator accepted starts the timer, which keeps OutsideSwitch from
        // calling a server that cannot answer.
        if (result.endsWith(QLatin1String(": done")))
            m_hangEnds = QDeadlineTimer(ms);
        return result;
    }
    case Act::OutsideSwitch: {
        const auto& servers = m_installation.servers;
        // Needs at least one server, and below at least one camera, since a remainder by zero is
        // undefined.
        const auto& server = servers[step.b % servers.size()];
        // Mostly a camera that may go there; now and then any camera, which
        // the multiplexer refuses unless it happens to fit.
        QList<const Installation::Camera*> cameras = m_installation.camerasFor(server);
        // A remainder of 0 opens the choice to the whole camera list, as does a server with no
        // camera of its own, which would leave nothing to pick from.
        if (step.c % 4 == 0 || cameras.isEmpty()) {
            cameras.clear();
            for (const auto& camera : m_installation.cameras)
                cameras.append(&camera);
        }
        const auto* camera = cameras[step.a % cameras.size()];
        const QString what =
            QStringLiteral("outside-switch %1 to %2").arg(camera->id).arg(server.id);
        if (!simulatorAnswers() || !m_hangEnds.hasExpired())
            return what + QStringLiteral(": skipped, the simulator does not answer");
        return what + QStringLiteral(": ") + m_outside->switchCamera(camera->id, server.id);
    }
    case Act::CompleteSwitches:
        return simCommand(QStringLiteral("SimCompleteSwitches"), std::nullopt);
    case Act::ClearFaults: {
        const QString result = simCommand(QStringLiteral("SimClearFaults"), std::nullopt);
        // The recorded hang ends only if the command got through; otherwise the timer runs on.
        if (result.endsWith(QLatin1String(": done")))
            m_hangEnds = QDeadlineTimer(0);
        return result;
    }
    // Reached by an act that neither perform nor this switch knows.
    default:
        return QStringLiteral("?");
    }
}

} // namespace tarnwick::testing
