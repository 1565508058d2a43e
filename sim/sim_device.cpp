#include "sim_device.h"

#include "dispatch.h"
#include "latin1.h"

#include <mutex>
#include <stdexcept>

namespace vidmux {

Simulator* g_sim = nullptr;
Tango::DeviceImpl* g_multiplexer = nullptr;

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

} // namespace

void SimDevice::read_attr_hardware(std::vector<long>& attributes) {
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

void SimDevice::readAttribute(AttributeId id, const char* attrName, Tango::Attribute& att) {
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
        value =
            vidmux::readAttribute(sim.router, m_kind, m_index, id, client, sim.servedReads.load());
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

void SimDevice::writeAttribute(AttributeId id, Tango::WAttribute& att) {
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

void SimDevice::waitOnPurpose(int delayedReads) {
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

void SimDevice::updateState() {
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

} // namespace vidmux
