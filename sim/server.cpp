// The one translation unit of the simulator that includes tango.h.
#include "server.h"

#include "routing.h"

#include <tango.h>

#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vidmux {
namespace {

// Every attribute any device serves; each device keeps a value slot per id so
// that the texts handed to TANGO stay alive until the reply is sent.
enum AttrId {
    kNumCameras,
    kNumServers,
    kNewCamId,
    kNewServerId,
    kSelect,
    kSelectReadback,
    kSomethingChanged,
    kServedReads,
    kName,
    kIsOnMultiplexer,
    kMPInputPort,
    kCamId,
    kDedicatedServerId,
    kServerId,
    kCurCamId,
    kMPOutputPort,
    kAttrCount
};

constexpr int kMaxHangMs = 600000;
// Exit status when a database registers none of the topology's devices.
constexpr int kNothingToServe = 1;
constexpr int kMaxDelayMs = 600000;

// The TANGO classes of the three kinds of device; a database registers each
// device under one of them.
constexpr const char* kMultiplexerClass = "VidmuxMultiplexer";
constexpr const char* kCameraClass = "VidmuxCamera";
constexpr const char* kVideoServerClass = "VidmuxVideoServer";

// Executable name of the server in a TANGO database: vidmux-sim/INSTANCE.
constexpr const char* kExecutable = "vidmux-sim";

void log(const std::string& line) {
    std::string text = "vidmux-sim: " + line + "\n";
    std::fputs(text.c_str(), stderr);
}

// State shared by all devices and request threads.
struct Simulator {
    Simulator(const ServerOptions& o, Topology topology)
        : options(o), router(std::move(topology), o.switchDelay),
          failReads(o.failReads.begin(), o.failReads.end()), readDelayMs(int(o.readDelay.count())) {
        router.setNeverConfirm(o.neverConfirm);
    }

    // Completes due switches; caller holds the mutex.
    void advanceLocked() {
        for (const CompletedSwitch& done : router.advance(Clock::now())) {
            std::string line = deviceName(kServerPrefix, int(done.serverIndex) + 1) +
                               " CurCamID = " + quotedForLog(done.cameraId);
            line += done.changed ? ", SomethingChanged = " + std::to_string(router.changeCounter())
                                 : " (unchanged)";
            log(line);
        }
    }

    // Blocks while a SimHang is in force: the server then answers nothing.
    void waitWhileHung() {
        for (;;) {
            Clock::time_point until;
            {
                std::lock_guard lock(mutex);
                until = hangUntil;
            }
            auto now = Clock::now();
            if (now >= until) {
                return;
            }
            std::this_thread::sleep_until(std::min(until, now + std::chrono::milliseconds(50)));
        }
    }

    // The faults in force, one line for Status; empty when none. Caller holds
    // the mutex.
    std::string faultsLocked() const {
        std::string text;
        auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
        if (router.neverConfirm()) {
            add("switches are accepted but never carried out nor confirmed");
        }
        if (!failReads.empty()) {
            std::string targets;
            for (const std::string& target : failReads) {
                targets += (targets.empty() ? "" : ", ") + target;
            }
            add("reads of " + targets + " fail on purpose");
        }
        if (int delay = readDelayMs.load(); delay > 0) {
            add("every read is delayed by " + std::to_string(delay) + " ms");
        }
        if (Clock::now() < hangUntil) {
            add("the device server hangs");
        }
        return text;
    }

    ServerOptions options;
    std::mutex mutex;
    Router router;
    std::set<std::string> failReads;
    Clock::time_point hangUntil{};
    std::atomic<int> readDelayMs;
    std::atomic<uint64_t> servedReads{0};
};

Simulator* g_sim = nullptr;
// The multiplexer device, once created: change events are pushed on it.
Tango::DeviceImpl* g_multiplexer = nullptr;

[[noreturn]] void throwFailure(const std::string& reason, const std::string& text) {
    Tango::Except::throw_exception(reason, text, "vidmux-sim");
}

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
        : TANGO_BASE_CLASS(cls, name, description), shortName_(std::move(shortName)), kind_(kind),
          index_(index) {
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

    void readAttribute(AttrId id, const char* attrName, Tango::Attribute& att) {
        Simulator& sim = *g_sim;
        if (id != kServedReads) {
            ++sim.servedReads;
        }
        sim.waitWhileHung();
        if (int delay = sim.readDelayMs.load(); delay > 0 && id != kServedReads) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        std::string text;
        bool isText = true;
        Tango::DevLong number = 0;
        {
            std::lock_guard lock(sim.mutex);
            std::string target = shortName_ + "/" + attrName;
            if (sim.failReads.count(target) != 0) {
                log("read of " + target + " fails on demand");
                throwFailure("SIM_ReadFault", "read of " + target + " fails on demand");
            }
            sim.advanceLocked();
            const Topology& topo = sim.router.topology();
            switch (kind_) {
            case DeviceKind::Multiplexer: {
                std::string client = clientKey(this);
                isText = id == kNewCamId || id == kNewServerId;
                if (id == kNumCameras) {
                    number = Tango::DevLong(topo.cameras.size());
                } else if (id == kNumServers) {
                    number = Tango::DevLong(topo.servers.size());
                } else if (id == kNewCamId) {
                    text = sim.router.newCamId(client);
                } else if (id == kNewServerId) {
                    text = sim.router.newServerId(client);
                } else if (id == kSelect) {
                    number = sim.router.select(client);
                } else if (id == kSelectReadback) {
                    number = sim.router.selectReadback(client);
                } else if (id == kSomethingChanged) {
                    number = sim.router.changeCounter();
                } else if (id == kServedReads) {
                    // A 32-bit attribute like all others; it saturates rather than wraps.
                    uint64_t served = sim.servedReads.load();
                    number = Tango::DevLong(std::min<uint64_t>(served, INT32_MAX));
                }
                break;
            }
            case DeviceKind::Camera: {
                const Camera& cam = topo.cameras[index_];
                isText = id == kName || id == kCamId || id == kDedicatedServerId;
                if (id == kName) {
                    text = cam.name;
                } else if (id == kCamId) {
                    text = cam.id;
                } else if (id == kDedicatedServerId) {
                    text = cam.dedicatedServerId;
                } else if (id == kIsOnMultiplexer) {
                    number = cam.wiring == CameraWiring::Input       ? 1
                             : cam.wiring == CameraWiring::Dedicated ? 0
                                                                     : 2;
                } else if (id == kMPInputPort) {
                    number = cam.inputPort;
                }
                break;
            }
            case DeviceKind::Server: {
                const VideoServer& srv = topo.servers[index_];
                isText = id == kName || id == kServerId || id == kCurCamId;
                if (id == kName) {
                    text = srv.name;
                } else if (id == kServerId) {
                    text = srv.id;
                } else if (id == kCurCamId) {
                    text = sim.router.currentCamera(index_);
                } else if (id == kIsOnMultiplexer) {
                    number = srv.dedicated() ? 0 : 1;
                } else if (id == kMPOutputPort) {
                    number = srv.outputPort;
                }
                break;
            }
            }
        }
        if (isText) {
            textSlot_[id] = std::move(text);
            textPtr_[id] = const_cast<char*>(textSlot_[id].c_str());
            att.set_value(&textPtr_[id]);
        } else {
            numberSlot_[id] = number;
            att.set_value(&numberSlot_[id]);
        }
    }

    void writeAttribute(AttrId id, Tango::WAttribute& att) {
        Simulator& sim = *g_sim;
        sim.waitWhileHung();
        std::string client = clientKey(this);
        std::lock_guard lock(sim.mutex);
        sim.advanceLocked();
        if (id == kNewCamId || id == kNewServerId) {
            Tango::DevString value = nullptr;
            att.get_write_value(value);
            std::string text = value != nullptr ? value : "";
            if (id == kNewCamId) {
                sim.router.writeNewCamId(client, std::move(text));
            } else {
                sim.router.writeNewServerId(client, std::move(text));
            }
        } else if (id == kSelect) {
            Tango::DevLong value = 0;
            att.get_write_value(value);
            SelectOutcome outcome = sim.router.writeSelect(client, value, Clock::now());
            if (outcome != SelectOutcome::Ignored) {
                log("MPServer Select = 1 with NewCamID " +
                    quotedForLog(sim.router.newCamId(client)) + ", NewServerID " +
                    quotedForLog(sim.router.newServerId(client)) + ": " +
                    (outcome == SelectOutcome::Accepted
                         ? (sim.router.neverConfirm() ? "accepted, never carried out" : "accepted")
                         : "refused"));
            }
        }
    }

private:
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
            set_status("Fault set on purpose: " + faults + " (SimClearFaults ends it).");
        }
    }

    std::string shortName_;
    DeviceKind kind_;
    size_t index_;
    std::string textSlot_[kAttrCount];
    Tango::DevString textPtr_[kAttrCount] = {};
    Tango::DevLong numberSlot_[kAttrCount] = {};
};

// What a TANGO client's attribute_query shows of an attribute.
struct AttrInfo {
    const char* label;
    const char* description;
    const char* unit = "";
    const char* min = ""; // empty: no range
    const char* max = "";
};

class SimAttr : public Tango::Attr {
public:
    SimAttr(const char* name, AttrId id, long type, Tango::AttrWriteType access,
            const AttrInfo& info)
        : Tango::Attr(name, type, access), name_(name), id_(id) {
        Tango::UserDefaultAttrProp props;
        props.set_label(info.label);
        props.set_description(info.description);
        if (*info.unit != '\0') {
            props.set_unit(info.unit);
        }
        if (*info.min != '\0') {
            props.set_min_value(info.min);
        }
        if (*info.max != '\0') {
            props.set_max_value(info.max);
        }
        set_default_properties(props);
    }
    void read(Tango::DeviceImpl* dev, Tango::Attribute& att) override {
        static_cast<SimDevice*>(dev)->readAttribute(id_, name_, att);
    }
    void write(Tango::DeviceImpl* dev, Tango::WAttribute& att) override {
        static_cast<SimDevice*>(dev)->writeAttribute(id_, att);
    }

private:
    const char* name_;
    AttrId id_;
};

// A command of the multiplexer device that drives the simulator's faults.
class SimCommand : public Tango::Command {
public:
    using Action = std::function<void(const CORBA::Any&, SimCommand&)>;
    SimCommand(const char* name, Tango::CmdArgType in, Action action)
        : Tango::Command(name, in, Tango::DEV_VOID), action_(std::move(action)) {}
    CORBA::Any* execute(Tango::DeviceImpl*, const CORBA::Any& in) override {
        action_(in, *this);
        return insert();
    }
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
        return value != nullptr ? value : "";
    }

private:
    Action action_;
};

void unexport();

class SimClass : public Tango::DeviceClass {
public:
    SimClass(std::string& className, DeviceKind kind) : Tango::DeviceClass(className), kind_(kind) {
        // cppTango's own shutdown on these signals takes about two seconds;
        // the simulator holds nothing worth saving, so it ends at once.
        register_signal(SIGINT);
        register_signal(SIGTERM);
        register_signal(SIGHUP);
    }

    void signal_handler(long signo) override {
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

    void attribute_factory(std::vector<Tango::Attr*>& list) override {
        auto add = [&](const char* name, AttrId id, long type, Tango::AttrWriteType access,
                       const AttrInfo& info) {
            auto* attr = new SimAttr(name, id, type, access, info);
            if (id == kSomethingChanged) {
                // The simulator pushes the counter itself when it moves, so a
                // client subscribes without polling or event properties set.
                attr->set_change_event(true, false);
            }
            list.push_back(attr);
        };
        constexpr auto R = Tango::READ;
        constexpr auto RW = Tango::READ_WRITE;
        constexpr long kLong = Tango::DEV_LONG;
        constexpr long kText = Tango::DEV_STRING;
        switch (kind_) {
        case DeviceKind::Multiplexer:
            add("NumCameras", kNumCameras, kLong, R,
                {"Number of cameras", "How many camera devices CameraNNN this device server has",
                 "cameras", "0", "100000"});
            add("NumServers", kNumServers, kLong, R,
                {"Number of video servers",
                 "How many video-server devices ServerNNN this device server has", "servers", "0",
                 "100000"});
            add("NewCamID", kNewCamId, kText, RW,
                {"New camera ID",
                 "First part of a switch request: the CamID of the camera to show (kept per "
                 "client)"});
            add("NewServerID", kNewServerId, kText, RW,
                {"New server ID",
                 "Second part of a switch request: the ServerID of the video server that shall "
                 "show it (kept per client)"});
            add("Select", kSelect, kLong, RW,
                {"Select", "Writing 1 carries out the switch that NewCamID and NewServerID request",
                 "", "0", "1"});
            add("SelectReadback", kSelectReadback, kLong, R,
                {"Select read-back", "This client's latest switch: 0 pending, 1 done, -1 refused",
                 "", "-1", "1"});
            add("SomethingChanged", kSomethingChanged, kLong, R,
                {"Change counter",
                 "Grows by one whenever a video server shows another camera; pushes change "
                 "events"});
            add("ServedReads", kServedReads, kLong, R,
                {"Served reads",
                 "Attribute reads served since start or the last SimResetCounters (simulator "
                 "only)",
                 "reads", "0", "2147483647"});
            break;
        case DeviceKind::Camera:
            add("Name", kName, kText, R, {"Camera name", "Display name of the camera"});
            add("IsOnMultiplexer", kIsOnMultiplexer, kLong, R,
                {"On the multiplexer",
                 "1: wired to a multiplexer input; 0: wired to a dedicated video server; 2: "
                 "wired nowhere",
                 "", "0", "2"});
            add("MPInputPort", kMPInputPort, kLong, R,
                {"Multiplexer input", "Multiplexer input the camera is wired to; 0 when none", "",
                 "0", "9999"});
            add("CamID", kCamId, kText, R,
                {"Camera ID", "Identifier of the camera, as CurCamID and NewCamID give it"});
            add("DedicatedServerID", kDedicatedServerId, kText, R,
                {"Dedicated server ID",
                 "ServerID of the dedicated video server the camera is wired to; empty when "
                 "none"});
            break;
        case DeviceKind::Server:
            add("Name", kName, kText, R, {"Video server name", "Display name of the video server"});
            add("ServerID", kServerId, kText, R,
                {"Server ID",
                 "Identifier of the video server, as NewServerID and DedicatedServerID give it"});
            add("CurCamID", kCurCamId, kText, R,
                {"Current camera ID", "CamID of the camera the video server shows now"});
            add("IsOnMultiplexer", kIsOnMultiplexer, kLong, R,
                {"On the multiplexer",
                 "1: fed by a multiplexer output port; 0: a dedicated video server", "", "0", "1"});
            add("MPOutputPort", kMPOutputPort, kLong, R,
                {"Multiplexer output port",
                 "Output port (1 to 6) that feeds the video server; 0 for a dedicated server", "",
                 "0", "6"});
            break;
        }
    }

    void command_factory() override {
        if (kind_ != DeviceKind::Multiplexer) {
            return;
        }
        auto add = [&](const char* name, Tango::CmdArgType in, SimCommand::Action action) {
            command_list.push_back(new SimCommand(name, in, std::move(action)));
        };
        add("SimFailRead", Tango::DEV_STRING, [](const CORBA::Any& in, SimCommand& cmd) {
            std::string target = cmd.textArg(in);
            std::lock_guard lock(g_sim->mutex);
            try {
                target = canonicalReadTarget(g_sim->router.topology(), target);
            } catch (const std::invalid_argument& e) {
                throwFailure("SIM_BadArgument", e.what());
            }
            g_sim->failReads.insert(target);
            log("SimFailRead " + target);
        });
        add("SimClearFaults", Tango::DEV_VOID, [](const CORBA::Any&, SimCommand&) {
            std::lock_guard lock(g_sim->mutex);
            g_sim->failReads.clear();
            g_sim->router.setNeverConfirm(false);
            g_sim->readDelayMs = 0;
            g_sim->hangUntil = Clock::time_point{};
            log("SimClearFaults");
        });
        add("SimNeverConfirm", Tango::DEV_LONG, [](const CORBA::Any& in, SimCommand& cmd) {
            bool on = cmd.longArg(in, 0, 1) == 1;
            std::lock_guard lock(g_sim->mutex);
            g_sim->router.setNeverConfirm(on);
            log(std::string("SimNeverConfirm ") + (on ? "1" : "0"));
        });
        add("SimHang", Tango::DEV_LONG, [](const CORBA::Any& in, SimCommand& cmd) {
            int ms = cmd.longArg(in, 0, kMaxHangMs);
            std::lock_guard lock(g_sim->mutex);
            g_sim->hangUntil = Clock::now() + std::chrono::milliseconds(ms);
            log("SimHang " + std::to_string(ms));
        });
        add("SimReadDelay", Tango::DEV_LONG, [](const CORBA::Any& in, SimCommand& cmd) {
            int ms = cmd.longArg(in, 0, kMaxDelayMs);
            g_sim->readDelayMs = ms;
            log("SimReadDelay " + std::to_string(ms));
        });
        add("SimCompleteSwitches", Tango::DEV_VOID, [](const CORBA::Any&, SimCommand&) {
            std::lock_guard lock(g_sim->mutex);
            log("SimCompleteSwitches");
            g_sim->router.hurryPending(Clock::now());
            g_sim->advanceLocked();
        });
        add("SimResetCounters", Tango::DEV_VOID, [](const CORBA::Any&, SimCommand&) {
            g_sim->servedReads = 0;
            log("SimResetCounters");
        });
    }

    void device_name_factory(std::vector<std::string>& names) override {
        const std::string base = g_sim->options.context + "/" + g_sim->options.server + "/";
        for (const std::string& shortName : shortNames()) {
            names.push_back(base + shortName);
        }
    }

    void device_factory(const Tango::DevVarStringArray* list) override {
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
                // does not have is left out, and said so.
                if (!g_sim->options.databaseInstance.empty()) {
                    log("registered device " + name + " is not a device of " +
                        g_sim->options.context + "/" + g_sim->options.server +
                        " in the topology: not served");
                }
                continue;
            }
            served_.push_back(index);
            auto* device =
                new SimDevice(this, name, description(index), shorts[index], kind_, index);
            device_list.push_back(device);
            export_device(device, name.c_str());
            if (kind_ == DeviceKind::Multiplexer) {
                g_multiplexer = device;
            }
        }
    }

    // Names the topology's devices of this class that the database did not
    // register for this server: the panel would fail to read them.
    void reportUnregistered() const {
        std::vector<std::string> shorts = shortNames();
        std::vector<bool> served(shorts.size(), false);
        for (size_t index : served_) {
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

    size_t servedCount() const { return served_.size(); }

private:
    std::string description(size_t index) const {
        const Topology& topo = g_sim->router.topology();
        const std::string pair = g_sim->options.context + "/" + g_sim->options.server;
        switch (kind_) {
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

    bool underThisServer(const std::string& name) const {
        const std::string base = g_sim->options.context + "/" + g_sim->options.server + "/";
        return name.size() > base.size() &&
               strncasecmp(name.c_str(), base.c_str(), base.size()) == 0;
    }

    std::vector<std::string> shortNames() const {
        std::vector<std::string> names;
        const Topology& topo = g_sim->router.topology();
        switch (kind_) {
        case DeviceKind::Multiplexer:
            names.emplace_back(kMultiplexerDevice);
            break;
        case DeviceKind::Camera:
            for (size_t i = 1; i <= topo.cameras.size(); ++i) {
                names.push_back(deviceName(kCameraPrefix, int(i)));
            }
            break;
        case DeviceKind::Server:
            for (size_t i = 1; i <= topo.servers.size(); ++i) {
                names.push_back(deviceName(kServerPrefix, int(i)));
            }
            break;
        }
        return names;
    }

    DeviceKind kind_;
    std::vector<size_t> served_; // topology indexes of the devices created
};

std::vector<SimClass*> g_classes;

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

// The address the ORB listens on, taken from the object reference of the
// server's admin device (the port may have been left to the system).
std::pair<std::string, int> listeningAddress(Tango::Util& util) {
    Tango::Device_var ref = util.get_dserver_device()->get_d_var();
    omniIOR* ior = ref->_PR_getobj()->_getIOR();
    std::string host;
    int port = 0;
    const IOP::TaggedProfileList& profiles = ior->iopProfiles();
    for (CORBA::ULong i = 0; i < profiles.length() && port == 0; ++i) {
        if (profiles[i].tag == IOP::TAG_INTERNET_IOP) {
            IIOP::ProfileBody body;
            IIOP::unmarshalProfile(profiles[i], body);
            port = body.address.port;
            host = body.address.host.in();
        }
    }
    ior->release();
    return {host, port};
}

// Pushes SomethingChanged's new value to subscribed clients. Only with a
// database: database-less events in cppTango 9.3 are fragile (a client
// crashed when the server restarted under a live subscription), so clients of
// a database-less simulator poll.
void pushChangeEvent(Tango::DevLong counter) {
    try {
        omni_thread::ensure_self omniThread; // TANGO expects an omni_thread
        Tango::DevLong value = counter;
        g_multiplexer->push_change_event("SomethingChanged", &value);
    } catch (const Tango::DevFailed& e) {
        log(std::string("cannot push the change event of SomethingChanged: ") +
            (e.errors.length() > 0 ? e.errors[0].desc.in() : "unknown reason"));
    }
}

// A TCP port of `host` that is free now, or 0 when none could be had.
//
// omniORB sets SO_REUSEADDR on its listening socket only when the endpoint
// names a port. Without it, the connections accepted on a port the system
// chose keep that port from being bound again for up to a minute after the
// server was killed (their FIN-WAIT-2 and TIME-WAIT remains carry the option
// of the socket they came from), and a restart on the same port fails. So
// the simulator asks the system for a free port itself and names it.
int freePort(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return 0;
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = 0;
    int port = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof address;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

} // namespace

int runServer(const ServerOptions& options, Topology topology) {
    Simulator sim(options, std::move(topology));
    g_sim = &sim;

    // cppTango prints its own banner to std::cout; stdout carries only the
    // ready line, so that goes to stderr.
    std::cout.rdbuf(std::cerr.rdbuf());

    // Without a database the devices are named by device_name_factory();
    // with one, the database lists those registered for vidmux-sim/INSTANCE.
    const bool withDatabase = !options.databaseInstance.empty();
    std::vector<std::string> args = {kExecutable};
    if (withDatabase) {
        args.push_back(options.databaseInstance);
    } else {
        args.insert(args.end(), {"vidmux", "-nodb"});
    }
    const int endpointPort = options.port > 0 ? options.port : freePort(options.host);
    args.insert(args.end(),
                {"-ORBendPoint", "giop:tcp:" + options.host + ":" +
                                     (endpointPort > 0 ? std::to_string(endpointPort) : "")});
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    Tango::Util* util = nullptr;
    try {
        util = Tango::Util::init(int(args.size()), argv.data());
        util->server_init(false);
    } catch (const Tango::DevFailed& e) {
        std::string text;
        for (CORBA::ULong i = 0; i < e.errors.length(); ++i) {
            text += std::string(i ? "; " : "") + e.errors[i].desc.in();
        }
        log("cannot start: " + text);
        return 1;
    } catch (const CORBA::Exception& e) {
        log(std::string("cannot start: CORBA ") + e._name());
        return 1;
    }

    if (withDatabase) {
        size_t served = 0;
        for (const SimClass* cls : g_classes) {
            served += cls->servedCount();
        }
        if (served == 0) {
            Tango::Database* db = util->get_database();
            log("none of the topology's devices (" + options.context + "/" + options.server +
                "/MPServer, ...) is registered for " + kExecutable + "/" +
                options.databaseInstance + " in the TANGO database " + db->get_db_host() + ":" +
                db->get_db_port() +
                ": check --context and --server, or register them with the commands that "
                "--registration prints; not started");
            unexport();
            std::fflush(stderr);
            _exit(kNothingToServe);
        }
    }

    // Carries out due switches when nobody reads, so that logs show them on
    // time, and pushes a change event of SomethingChanged when it moved (with
    // a database: see pushChangeEvents).
    const bool pushEvents = withDatabase && g_multiplexer != nullptr;
    std::thread([&sim, pushEvents] {
        Tango::DevLong pushed = 0;
        {
            std::lock_guard lock(sim.mutex);
            pushed = sim.router.changeCounter();
        }
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Tango::DevLong counter = 0;
            {
                std::lock_guard lock(sim.mutex);
                sim.advanceLocked();
                counter = sim.router.changeCounter();
            }
            if (pushEvents && counter != pushed) {
                pushed = counter;
                pushChangeEvent(counter);
            }
        }
    }).detach();

    // Listening on all interfaces: name the address the ORB advertises.
    auto [host, port] = listeningAddress(*util);
    if (options.host != "0.0.0.0") {
        host = options.host;
    }
    const std::string counts = " (" + std::to_string(sim.router.topology().cameras.size()) +
                               " cameras, " + std::to_string(sim.router.topology().servers.size()) +
                               " servers)";
    std::string ready = "vidmux-sim: ready tango://" + host + ":" + std::to_string(port) + "/" +
                        options.context + "/" + options.server + counts;
    if (withDatabase) {
        for (const SimClass* cls : g_classes) {
            cls->reportUnregistered();
        }
        Tango::Database* db = util->get_database();
        ready += " as " + std::string(kExecutable) + "/" + options.databaseInstance +
                 " in the TANGO database " + db->get_db_host() + ":" + db->get_db_port();
    }
    ready += "\n";
    std::fputs(ready.c_str(), stdout);
    std::fflush(stdout);

    util->server_run();
    std::fflush(stderr);
    _exit(0);
}

std::string registrationCommands(const ServerOptions& options, const Topology& topology,
                                 size_t chunk) {
    chunk = std::max<size_t>(chunk, 1);
    const std::string server = std::string(kExecutable) + "/" + options.databaseInstance;
    const std::string base = options.context + "/" + options.server + "/";
    std::string out;
    auto emit = [&](const char* cls, std::string_view prefix, size_t count) {
        for (size_t first = 1; first <= count; first += chunk) {
            out += "tango_admin --add-server " + server + " " + cls + " ";
            for (size_t i = first; i < first + chunk && i <= count; ++i) {
                out += (i == first ? "" : ",") + base + deviceName(prefix, int(i));
            }
            out += "\n";
        }
    };
    out += "tango_admin --add-server " + server + " " + kMultiplexerClass + " " + base +
           std::string(kMultiplexerDevice) + "\n";
    emit(kCameraClass, kCameraPrefix, topology.cameras.size());
    emit(kVideoServerClass, kServerPrefix, topology.servers.size());
    return out;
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
