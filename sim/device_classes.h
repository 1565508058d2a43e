// Tarnwick multiplexer simulator: the TANGO classes of its three kinds of
// device (multiplexer, camera, video server) and the devices themselves. They
// hand every read and write to dispatch.h and every fault command to
// simulator.h; what remains here is TANGO's side of it.
#pragma once

#include "catalogue.h"
#include "simulator.h"

#include <tango.h>

#include <string>
#include <vector>

namespace vidmux {

// The state the devices serve. TANGO creates the classes itself (through
// DServer::class_factory), so they find it here; runServer sets it first.
extern Simulator* g_sim;
// The multiplexer device, once created: change events are pushed on it.
extern Tango::DeviceImpl* g_multiplexer;

[[noreturn]] void throwFailure(const std::string& reason, const std::string& text);

// Marks the devices as not exported in the database; logs when it cannot.
void unexport();

// Without a database: makes the admin device refuse every event
// subscription with SIM_NoEventsWithoutDatabase, which names polling as the
// way. cppTango 9.3.4's database-less events deliver the first event and
// then nothing, or, when the simulator pushes them, crash the subscribed
// client when the simulator restarts. Call after server_init().
void refuseEventSubscriptions(Tango::Util& util);

// The registered devices that device_factory() left out (not under this
// pair or not in the topology), in the order the database listed them.
extern std::vector<std::string> g_notServed;

class SimClass : public Tango::DeviceClass {
public:
    SimClass(std::string& className, DeviceKind kind);

    void signal_handler(long signo) override;
    void attribute_factory(std::vector<Tango::Attr*>& list) override;
    void command_factory() override;
    void device_name_factory(std::vector<std::string>& names) override;
    void device_factory(const Tango::DevVarStringArray* list) override;

    // Names the topology's devices of this class that the database did not
    // register for this server: the panel would fail to read them.
    void reportUnregistered() const;

    size_t servedCount() const { return m_served.size(); }

private:
    std::string description(size_t index) const;
    bool underThisServer(const std::string& name) const;
    std::vector<std::string> shortNames() const;

    DeviceKind m_kind;
    std::vector<size_t> m_served; // topology indexes of the devices created
};

// The classes, in the order class_factory added them.
extern std::vector<SimClass*> g_classes;

} // namespace vidmux
