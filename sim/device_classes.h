// Tarnwick multiplexer simulator: the TANGO classes of its three kinds of
// device (multiplexer, camera, video server): their attributes and commands,
// and which devices they create. The devices themselves are sim_device.h.
#pragma once

#include "sim_device.h"

#include <tango.h>

#include <string>
#include <vector>

namespace vidmux {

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
