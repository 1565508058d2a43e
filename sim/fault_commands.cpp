/*
 * Builds the TANGO command objects that let a client set and clear faults while the server runs. A
 * call enters execute(), which tests the server's fault option first and then runs the stored
 * lambda. The lambda unpacks and checks its argument through the command it is handed, then calls
 * one operation on the shared g_sim. A command that succeeds returns an empty value.
 */
#include "fault_commands.h"

#include "server_options.h"
#include "sim_device.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace vidmux {
namespace {

// One class serves every fault command. The action gets the command itself as its second
// parameter, so a lambda without captures can use longArg() and textArg(), whose messages name the
// command.
class SimCommand : public Tango::Command {
public:
    using Action = std::function<void(const CORBA::Any&, SimCommand&)>;
    SimCommand(const char* name, Tango::CmdArgType in, Action action)
        : Tango::Command(name, in, Tango::DEV_VOID), m_action(std::move(action)) {}
    CORBA::Any* execute(Tango::DeviceImpl*, const CORBA::Any& in) override {
        // Tested on each call and before the argument is unpacked, so a refused command changes
        // nothing.
        if (!g_sim->options.faultCommands) {
            throwFailure("SIM_FaultCommandsOff",
                         std::string(get_name()) +
                             " is refused: the fault commands are off, as "
                             "vidmux-sim listens on " +
                             g_sim->options.host +
                             " (start it with --fault-commands on to allow them)");
        }
        m_action(in, *this);
        return insert();
    }
    // Both bounds are allowed: with 0 and 1, a 1 passes and a 2 is refused.
    Tango::DevLong longArg(const CORBA::Any& in, int low, int high) {
        Tango::DevLong value = 0;
        extract(in, value);
        if (value < low || value > high) {
            throwFailure("SIM_BadArgument", std::string(get_name()) + " takes a value from " +
                                                std::to_string(low) + " to " +
                                                std::to_string(high));
        }
        return value;
    }
    std::string textArg(const CORBA::Any& in) {
        const char* value = nullptr;
        extract(in, value);
        // A std::string must not be built from a null pointer, so null becomes empty text.
        return value != nullptr ? value : "";
    }

private:
    Action m_action;
};

} // namespace

void addFaultCommands(std::vector<Tango::Command*>& commands) {
    auto add = [&](const char* name, Tango::CmdArgType in, SimCommand::Action action) {
        commands.push_back(new SimCommand(name, in, std::move(action)));
    };
    add("SimFailRead", Tango::DEV_STRING, [](const CORBA::Any& in, SimCommand& cmd) {
        std::string target = cmd.textArg(in);
        try {
            g_sim->failRead(target);
        } catch (const std::invalid_argument& e) {
            throwFailure("SIM_BadArgument", e.what());
        }
    });
    add("SimClearFaults", Tango::DEV_VOID,
        [](const CORBA::Any&, SimCommand&) { g_sim->clearFaults(); });
    // The number acts as a flag: 1 gives true, 0 gives false, and anything else is refused before
    // g_sim is touched.
    add("SimNeverConfirm", Tango::DEV_LONG, [](const CORBA::Any& in, SimCommand& cmd) {
        g_sim->setNeverConfirm(cmd.longArg(in, 0, 1) == 1);
    });
    add("SimHang", Tango::DEV_LONG, [](const CORBA::Any& in, SimCommand& cmd) {
        g_sim->hang(std::chrono::milliseconds(cmd.longArg(in, 0, kMaxDelayMs)));
    });
    add("SimReadDelay", Tango::DEV_LONG, [](const CORBA::Any& in, SimCommand& cmd) {
        g_sim->setReadDelay(std::chrono::milliseconds(cmd.longArg(in, 0, kMaxDelayMs)));
    });
    add("SimCompleteSwitches", Tango::DEV_VOID,
        [](const CORBA::Any&, SimCommand&) { g_sim->completeSwitches(); });
    add("SimHoldEvents", Tango::DEV_LONG, [](const CORBA::Any& in, SimCommand& cmd) {
        g_sim->holdEvents(cmd.longArg(in, 0, 1) == 1);
    });
    add("SimResetCounters", Tango::DEV_VOID,
        [](const CORBA::Any&, SimCommand&) { g_sim->resetCounters(); });
}

} // namespace vidmux
