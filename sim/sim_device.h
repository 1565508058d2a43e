// Tarnwick multiplexer simulator: one device of any of its three kinds
// (multiplexer, camera, video server). It hands every read and write to
// dispatch.h; what remains here is TANGO's side of it. Its TANGO class is in
// device_classes.h.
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
    void read_attr_hardware(std::vector<long>& attributes) override;

    void readAttribute(AttributeId id, const char* attrName, Tango::Attribute& att);
    void writeAttribute(AttributeId id, Tango::WAttribute& att);

private:
    // Waits as the faults set on purpose ask (see Simulator::waitOnPurpose).
    // Meanwhile TANGO's lock of this device is let go, or the fault commands
    // (SimClearFaults above all) could not reach a device that a waiting
    // request holds, and would fail after TANGO's lock timeout.
    void waitOnPurpose(int delayedReads);
    void updateState();

    std::string m_shortName;
    DeviceKind m_kind;
    size_t m_index;
    std::string m_textSlot[kAttributeCount];
    Tango::DevString m_textPtr[kAttributeCount] = {};
    Tango::DevLong m_numberSlot[kAttributeCount] = {};
};

} // namespace vidmux
