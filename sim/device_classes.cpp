#include "device_classes.h"

#include "fault_commands.h"
#include "server_admin.h"

#include <csignal>
#include <cstdio>
#include <strings.h>
#include <unistd.h>

namespace vidmux {

std::vector<SimClass*> g_classes;
std::vector<std::string> g_notServed;

namespace {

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
