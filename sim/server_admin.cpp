/*
 * Takes the server's devices out of the database, and swaps the admin device's subscription
 * commands for wrappers that throw on a subscribe request. Each wrapper copies the name, types and
 * descriptions of the command it replaces, so callers find it as before, and forwards other
 * requests to it.
 */
#include "server_admin.h"

#include "sim_device.h"

#include <memory>
#include <string>
#include <strings.h>

namespace vidmux {

// Lets no exception out, so that runServer still reaches its own exit status after a failure here.
void unexport() {
    try {
        Tango::Util::instance()->unregister_server();
        log("devices unexported from the TANGO database");
    } catch (const Tango::DevFailed& e) {
        log(std::string("cannot unexport the devices: ") +
            (e.errors.length() > 0 ? e.errors[0].desc.in() : "unknown reason"));
    } catch (...) {
        log("cannot unexport the devices");
    }
}

namespace {

// An event subscription command of the admin device, refusing subscriptions
// and handing everything else (the event system's "info" request) to
// cppTango's own command.
class NoEventsCommand : public Tango::Command {
public:
    explicit NoEventsCommand(Tango::Command* original)
        : Tango::Command(original->get_name().c_str(), original->get_in_type(),
                         original->get_out_type(), original->get_in_type_desc().c_str(),
                         original->get_out_type_desc().c_str(), original->get_disp_level()),
          m_original(original) {}

    bool is_allowed(Tango::DeviceImpl* device, const CORBA::Any& in) override {
        return m_original->is_allowed(device, in);
    }

    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override {
        // The Any keeps ownership of the extracted sequence, so it is not freed here. The length
        // test guards both indexes used below: device, SomethingChanged, SUBSCRIBE, change has
        // four words, matches in any letter case, and the error names SomethingChanged.
        const Tango::DevVarStringArray* words = nullptr;
        // Arguments: device, attribute, action, event, ...
        if ((in >>= words) && words->length() >= 3 &&
            strcasecmp((*words)[2].in(), "subscribe") == 0) {
            throwFailure("SIM_NoEventsWithoutDatabase",
                         "vidmux-sim pushes no events without a TANGO database (a "
                         "subscription would not outlive a restart of the simulator): read " +
                             std::string((*words)[1].in()) +
                             " about once a second instead, as the panel does, or serve the "
                             "simulator through a database (--database)");
        }
        return m_original->execute(device, in);
    }

private:
    // Owned from here on, since the wrapper takes its place in the command list.
    std::unique_ptr<Tango::Command> m_original;
};

} // namespace

void refuseEventSubscriptions(Tango::Util& util) {
    // Bound by reference, so that the assignment below replaces the list's own entry.
    for (Tango::Command*& command :
         util.get_dserver_device()->get_device_class()->get_command_list()) {
        const std::string& name = command->get_lower_name();
        if (name == "zmqeventsubscriptionchange" || name == "eventsubscriptionchange") {
            command = new NoEventsCommand(command);
        }
    }
}

} // namespace vidmux
