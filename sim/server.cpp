// The device server's life: starting cppTango and the ORB on a port that a
// restart can take again, the ready line, the thread that carries out due
// switches and pushes change events, and unexporting at the end. The devices
// and their classes are sim_device.h and device_classes.h.
#include "server.h"

#include "device_classes.h"
#include "server_admin.h"
#include "sim_device.h"

#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vidmux {

namespace {

// Exit status when a database registers none of the topology's devices.
constexpr int kNothingToServe = 1;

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
// database: a database-less client crashes when the simulator restarts under
// its live subscription, so without one subscriptions are refused
// (refuseEventSubscriptions) and clients poll.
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
    const std::vector<sockaddr_in> addresses = ipv4Addresses(host);
    if (addresses.empty()) {
        return 0;
    }
    sockaddr_in address = addresses.front();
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

// "3 devices: A, B, C" or "30 devices: A, B, C and 27 more".
std::string sampleOf(const std::vector<std::string>& names) {
    constexpr size_t kShown = 3;
    std::string text =
        std::to_string(names.size()) + (names.size() == 1 ? " device: " : " devices: ");
    for (size_t i = 0; i < names.size() && i < kShown; ++i) {
        text += (i > 0 ? ", " : "") + names[i];
    }
    if (names.size() > kShown) {
        text += " and " + std::to_string(names.size() - kShown) + " more";
    }
    return text;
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
        Tango::Database* db = util->get_database();
        const std::string where = std::string(kExecutable) + "/" + options.databaseInstance +
                                  " in the TANGO database " + db->get_db_host() + ":" +
                                  db->get_db_port();
        if (served == 0) {
            // One line that shows the mismatch: the names expected beside
            // those registered.
            log("none of the topology's devices (" + options.pair() +
                "/MPServer, ...) is registered for " + where +
                (g_notServed.empty() ? std::string(", which registers no device")
                                     : ", which registers " + sampleOf(g_notServed)) +
                ": check --context and --server, or register them with the commands that "
                "--registration prints; not started");
            unexport();
            std::fflush(stderr);
            _exit(kNothingToServe);
        }
        if (!g_notServed.empty()) {
            log(sampleOf(g_notServed) + " registered for " + where +
                " not served: not devices of " + options.pair() + " in the topology");
        }
    } else {
        refuseEventSubscriptions(*util);
    }

    // Carries out due switches when nobody reads, so that logs show them on
    // time, and pushes a change event of SomethingChanged when it moved (with
    // a database: see pushChangeEvent).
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
            if (pushEvents && counter != pushed && !sim.eventsHeld) {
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
                        options.pair() + counts;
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

} // namespace vidmux
