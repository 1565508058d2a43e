#include "device_classes.h"

#include "dispatch.h"
#include "fault_commands.h"
#include "latin1.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <strings.h>

namespace vidmux {

Simulator* g_sim = nullptr;
Tango::DeviceImpl* g_multiplexer = nullptr;
std::vector<SimClass*> g_classes;
std::vector<std::string> g_notServed;

[[noreturn]] void throwFailure(const std::string& reason, const std::string& text) {
    Tango::Except::throw_exception(reason, text, "vidmux-sim");
}

namespace {

// Who sent the request in this thread. A TANGO client states its process id
// with each call; together with the peer's host that names one client process
// (one panel). Clients that do not identify themselves are told apart by
// their connection.
std::string clientKey(Tango::DeviceImpl* device) {
    Tango::client_addr* addr = device->get_client_ident();
    if (addr == nullptr) {
        return "?";
    }
    std::string peer(addr->client_ip);
    if (!addr->client_ident || addr->client_pid == 0) {
        return peer;
    }
    std::string host = peer.substr(0, peer.rfind(':')); // drop the peer's port
    return host + " pid " + std::to_string(addr->client_pid);
}

class SimDevice : public TANGO_BASE_CLASS {
public:
    SimDevice(Tango::DeviceClass* cls, std::string& name, std::string description,
              std::string shortName, DeviceKind kind, size_t index)
        : TANGO_BASE_CLASS(cls, name, description), m_shortName(std::move(shortName)), m_kind(kind),
          m_index(index) {
        init_device();
    }

    void init_device() override { set_state(Tango::ON); }

    // ALARM while a fault set on purpose is in force, with Status naming it,
    // so that a facility's tools show that the simulator misbehaves on
    // purpose; ON otherwise.
    Tango::DevState dev_state() override {
        updateState();
        return get_state();
    }
    Tango::ConstDevString dev_status() override {
        updateState();
        return device_status.c_str();
    }

    // TANGO calls this once per read request, before it takes the mutex of
    // each attribute read and calls readAttribute() for each: a read that
    // waits here holds no attribute, so that a second client's read of the
    // same attribute waits here too rather than inside TANGO.
    void read_attr_hardware(std::vector<long>& attributes) override {
        Simulator& sim = *g_sim;
        int counted = 0; // reads of ServedReads count nothing and are not delayed
        for (long index : attributes) {
            if (dev_attr->get_attr_by_ind(index).get_name() != "ServedReads") {
                ++counted;
            }
        }
        sim.servedReads += uint64_t(counted);
        waitOnPurpose(counted);
    }

    void readAttribute(AttributeId id, const char* attrName, Tango::Attribute& att) {
        Simulator& sim = *g_sim;
        AttributeValue value;
        {
            std::lock_guard lock(sim.mutex);
            std::string target = m_shortName + "/" + attrName;
            if (sim.failReads.count(target) != 0) {
                log("read of " + target + " fails on demand");
                throwFailure("SIM_ReadFault", "read of " + target + " fails on demand");
            }
            sim.advanceLocked();
            const std::string client =
                m_kind == DeviceKind::Multiplexer ? clientKey(this) : std::string();
            value = vidmux::readAttribute(sim.router, m_kind, m_index, id, client,
                                          sim.servedReads.load());
        }
        // Each attribute has a slot of its own, so that the value handed to
        // TANGO stays alive until the reply is sent.
        const auto slot = size_t(id);
        if (value.type == ValueType::Text) {
            m_textSlot[slot] = std::move(value.text);
            m_textPtr[slot] = const_cast<char*>(m_textSlot[slot].c_str());
            att.set_value(&m_textPtr[slot]);
        } else {
            m_numberSlot[slot] = value.number;
            att.set_value(&m_numberSlot[slot]);
        }
    }

    void writeAttribute(AttributeId id, Tango::WAttribute& att) {
        Simulator& sim = *g_sim;
        // Taken before any wait: while this request waits, another one may
        // write the same attribute.
        AttributeValue value;
        if (id == AttributeId::NewCamId || id == AttributeId::NewServerId) {
            Tango::DevString text = nullptr;
            att.get_write_value(text);
            value.type = ValueType::Text;
            value.text = text != nullptr ? text : "";
        } else if (id == AttributeId::Select) {
            Tango::DevLong number = 0;
            att.get_write_value(number);
            value.number = number;
        }
        waitOnPurpose(0);
        std::string client = clientKey(this);
        std::lock_guard lock(sim.mutex);
        sim.advanceLocked();
        SelectOutcome outcome = SelectOutcome::Ignored;
        try {
            outcome = vidmux::writeAttribute(sim.router, id, client, value, Clock::now());
        } catch (const std::length_error& e) {
            log("MPServer write refused: " + std::string(e.what()));
            throwFailure("SIM_IdTooLong", e.what());
        }
        if (outcome != SelectOutcome::Ignored) {
            log("MPServer Select = 1 with NewCamID " + quotedForLog(sim.router.newCamId(client)) +
                ", NewServerID " + quotedForLog(sim.router.newServerId(client)) + ": " +
                (outcome == SelectOutcome::Accepted
                     ? (sim.router.neverConfirm() ? "accepted, never carried out" : "accepted")
                     : "refused"));
        }
    }

private:
    // Waits as the faults set on purpose ask (see Simulator::waitOnPurpose).
    // Meanwhile TANGO's lock of this device is let go, or the fault commands
    // (SimClearFaults above all) could not reach a device that a waiting
    // request holds, and would fail after TANGO's lock timeout.
    void waitOnPurpose(int delayedReads) {
        Simulator& sim = *g_sim;
        if (!sim.mustWait(delayedReads)) {
            return;
        }
        Tango::TangoMonitor& monitor = get_dev_monitor();
        omni_thread* self = omni_thread::self();
        long held = 0;
        if (self != nullptr && monitor.get_locking_thread_id() == self->id()) {
            held = monitor.get_locking_ctr();
            for (long i = 0; i < held; ++i) {
                monitor.rel_monitor();
            }
        }
        sim.waitOnPurpose(delayedReads);
        for (long i = 0; i < held; ++i) {
            monitor.get_monitor();
        }
    }

    void updateState() {
        std::string faults;
        {
            std::lock_guard lock(g_sim->mutex);
            faults = g_sim->faultsLocked();
        }
        if (faults.empty()) {
            set_state(Tango::ON);
            set_status("The simulated multiplexer works normally.");
        } else {
            set_state(Tango::ALARM);
            set_status("Fault set on purpose: " + faults +
                       (g_sim->options.faultCommands ? " (SimClearFaults ends it)." : "."));
        }
    }

    std::string m_shortName;
    DeviceKind m_kind;
    size_t m_index;
    std::string m_textSlot[kAttributeCount];
    Tango::DevString m_textPtr[kAttributeCount] = {};
    Tango::DevLong m_numberSlot[kAttributeCount] = {};
};

class SimAttr : public Tango::Attr {
public:
    explicit SimAttr(const AttributeEntry& entry)
        : Tango::Attr(entry.name.data(), // a literal of the catalogue, so ends in a NUL
                      entry.type == ValueType::Text ? Tango::DEV_STRING : Tango::DEV_LONG,
                      entry.writable ? Tango::READ_WRITE : Tango::READ),
          m_entry(entry) {
        Tango::UserDefaultAttrProp props;
        props.set_label(entry.label);
        props.set_description(entry.description);
        if (*entry.unit != '\0') {
            props.set_unit(entry.unit);
        }
        if (*entry.min != '\0') {
            props.set_min_value(entry.min);
        }
        if (*entry.max != '\0') {
            props.set_max_value(entry.max);
        }
        set_default_properties(props);
    }
    void read(Tango::DeviceImpl* dev, Tango::Attribute& att) override {
        static_cast<SimDevice*>(dev)->readAttribute(m_entry.id, m_entry.name.data(), att);
    }
    void write(Tango::DeviceImpl* dev, Tango::WAttribute& att) override {
        static_cast<SimDevice*>(dev)->writeAttribute(m_entry.id, att);
    }

private:
    const AttributeEntry& m_entry; // an entry of the catalogue, which lives as long as the program
};

} // namespace

SimClass::SimClass(std::string& className, DeviceKind kind)
    : Tango::DeviceClass(className), m_kind(kind) {
    // cppTango's own shutdown on these signals takes about two seconds;
    // the simulator holds nothing worth saving, so it ends at once.
    register_signal(SIGINT);
    register_signal(SIGTERM);
    register_signal(SIGHUP);
}

void SimClass::signal_handler(long signo) {
    log(std::string("stopped by ") + (signo == SIGINT    ? "SIGINT"
                                      : signo == SIGTERM ? "SIGTERM"
                                                         : "SIGHUP"));
    if (!g_sim->options.databaseInstance.empty()) {
        // The database marks the devices as not exported, as after a
        // server's own shutdown: tools then show them stopped, and clients
        // get API_DeviceNotExported rather than a dead address.
        unexport();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

void SimClass::attribute_factory(std::vector<Tango::Attr*>& list) {
    for (const AttributeEntry& entry : attributesOf(m_kind)) {
        auto* attr = new SimAttr(entry);
        if (entry.id == AttributeId::SomethingChanged && !g_sim->options.databaseInstance.empty()) {
            // The simulator pushes the counter itself when it moves, so a
            // client subscribes without polling or event properties set.
            attr->set_change_event(true, false);
        }
        list.push_back(attr);
    }
}

void SimClass::command_factory() {
    if (m_kind == DeviceKind::Multiplexer) {
        addFaultCommands(command_list);
    }
}

void SimClass::device_name_factory(std::vector<std::string>& names) {
    const std::string base = g_sim->options.pair() + "/";
    for (const std::string& shortName : shortNames()) {
        names.push_back(base + shortName);
    }
}

void SimClass::device_factory(const Tango::DevVarStringArray* list) {
    std::vector<std::string> shorts = shortNames();
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
        std::string name((*list)[i]);
        std::string shortName = name.substr(name.rfind('/') + 1);
        size_t index = 0;
        for (; index < shorts.size(); ++index) {
            if (strcasecmp(shorts[index].c_str(), shortName.c_str()) == 0) {
                break;
            }
        }
        if (index == shorts.size() || !underThisServer(name)) {
            // Without a database cppTango asks for a placeholder device
            // ("NoName") when a class has none, as when the topology has
            // no cameras. With one, a registered device that the topology
            // does not have is left out; runServer says so in one line.
            if (!g_sim->options.databaseInstance.empty()) {
                g_notServed.push_back(name);
            }
            continue;
        }
        m_served.push_back(index);
        auto* device = new SimDevice(this, name, description(index), shorts[index], m_kind, index);
        device_list.push_back(device);
        export_device(device, name.c_str());
        if (m_kind == DeviceKind::Multiplexer) {
            g_multiplexer = device;
        }
    }
}

void SimClass::reportUnregistered() const {
    std::vector<std::string> shorts = shortNames();
    std::vector<bool> served(shorts.size(), false);
    for (size_t index : m_served) {
        served[index] = true;
    }
    size_t missing = 0;
    std::string first;
    for (size_t i = 0; i < shorts.size(); ++i) {
        if (!served[i] && missing++ == 0) {
            first = shorts[i];
        }
    }
    if (missing > 0) {
        log(std::to_string(missing) + " device(s) of the topology, the first " + first +
            ", are not registered for " + kExecutable + "/" + g_sim->options.databaseInstance +
            ": see --registration");
    }
}

std::string SimClass::description(size_t index) const {
    const Topology& topo = g_sim->router.topology();
    const std::string pair = g_sim->options.pair();
    switch (m_kind) {
    case DeviceKind::Multiplexer:
        return "Simulated video multiplexer " + pair + " (vidmux-sim): routes " +
               std::to_string(topo.cameras.size()) + " cameras to " +
               std::to_string(topo.servers.size()) + " video servers";
    case DeviceKind::Camera:
        return "Camera " + topo.cameras[index].id + " \"" + topo.cameras[index].name +
               "\" of the simulated multiplexer " + pair;
    case DeviceKind::Server:
        return "Video server " + topo.servers[index].id + " \"" + topo.servers[index].name +
               "\" of the simulated multiplexer " + pair;
    }
    return {};
}

bool SimClass::underThisServer(const std::string& name) const {
    const std::string base = g_sim->options.pair() + "/";
    return name.size() > base.size() && strncasecmp(name.c_str(), base.c_str(), base.size()) == 0;
}

std::vector<std::string> SimClass::shortNames() const {
    return deviceNamesOf(m_kind, g_sim->router.topology());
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
    std::unique_ptr<Tango::Command> m_original;
};

} // namespace

void refuseEventSubscriptions(Tango::Util& util) {
    for (Tango::Command*& command :
         util.get_dserver_device()->get_device_class()->get_command_list()) {
        const std::string& name = command->get_lower_name();
        if (name == "zmqeventsubscriptionchange" || name == "eventsubscriptionchange") {
            command = new NoEventsCommand(command);
        }
    }
}

} // namespace vidmux

void Tango::DServer::class_factory() {
    static std::string multiplexer = vidmux::kMultiplexerClass;
    static std::string camera = vidmux::kCameraClass;
    static std::string server = vidmux::kVideoServerClass;
    for (auto [name, kind] : {std::pair{&multiplexer, vidmux::DeviceKind::Multiplexer},
                              std::pair{&camera, vidmux::DeviceKind::Camera},
                              std::pair{&server, vidmux::DeviceKind::Server}}) {
        auto* cls = new vidmux::SimClass(*name, kind);
        vidmux::g_classes.push_back(cls);
        add_class(cls);
    }
}
