// The floor: the reads of the panel's load, refresh and switch made by a
// minimal cppTango client (one DeviceProxy per device, created at first use,
// synchronous read_attribute and write_attribute), with no window and no
// access component. Run cold, one process per sample, by run-benchmarks.
//
//   bench_floor --port P [--refreshes K] [--switches K]   the floor; prints one JSON line
//   bench_floor --port P --reset                          ServedReads back to 0
//   bench_floor --read-rate URL ATTR [URL ATTR ...]       median time of one read per target
#include "BenchFigures.h"
#include "naming/DeviceName.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tango.h>

namespace {

using namespace tarnwick::bench;

using tarnwick::naming::deviceName;

// Attribute names kept as strings: read_attribute takes a non-const string.
struct Names {
    std::string numCameras = "NumCameras", numServers = "NumServers", name = "Name",
                isOnMultiplexer = "IsOnMultiplexer", mpInputPort = "MPInputPort", camId = "CamID",
                dedicatedServerId = "DedicatedServerID", serverId = "ServerID",
                curCamId = "CurCamID", mpOutputPort = "MPOutputPort", newCamId = "NewCamID",
                newServerId = "NewServerID", select = "Select", selectReadback = "SelectReadback",
                servedReads = "ServedReads";
};

class FloorClient {
public:
    explicit FloorClient(int port)
        : m_base("tango://127.0.0.1:" + std::to_string(port) + "/ZELB/VIDMUX/") {}

    // The reads of the configuration load, first contact included, in the
    // panel's order; proxies are made as the devices are first visited.
    void load() {
        Tango::DeviceProxy& mp = multiplexer();
        const int cameras = readLong(mp, n.numCameras);
        const int servers = readLong(mp, n.numServers);
        m_cameras.resize(std::size_t(std::max(cameras, 0)) + 1);
        m_servers.resize(std::size_t(std::max(servers, 0)) + 1);
        for (int j = 1; j <= cameras; ++j) {
            Tango::DeviceProxy& cam = camera(j);
            readText(cam, n.name);
            const int onMux = readLong(cam, n.isOnMultiplexer);
            readLong(cam, n.mpInputPort);
            std::string id = readText(cam, n.camId);
            if (onMux == 1)
                m_inputCameras.push_back(std::move(id));
        }
        for (int j = 1; j <= servers; ++j) {
            Tango::DeviceProxy& srv = server(j);
            readText(srv, n.name);
            std::string id = readText(srv, n.serverId);
            readText(srv, n.curCamId);
            if (readLong(srv, n.isOnMultiplexer) == 1) {
                if (readLong(srv, n.mpOutputPort) == 1 && m_portOneServer.empty())
                    m_portOneServer = std::move(id);
            }
        }
        for (int j = 1; j <= cameras; ++j) {
            Tango::DeviceProxy& cam = camera(j);
            readText(cam, n.name);
            readLong(cam, n.isOnMultiplexer);
            readText(cam, n.camId);
            readText(cam, n.dedicatedServerId);
        }
        for (int j = 1; j <= servers; ++j) {
            Tango::DeviceProxy& srv = server(j);
            readText(srv, n.serverId);
            readText(srv, n.curCamId);
        }
        m_serverCount = servers;
    }

    void refresh() {
        for (int j = 1; j <= m_serverCount; ++j) {
            Tango::DeviceProxy& srv = server(j);
            readText(srv, n.serverId);
            readText(srv, n.curCamId);
        }
    }

    bool canSwitch() const { return !m_portOneServer.empty() && m_inputCameras.size() >= 2; }

    // Three writes, then the read-back until it reads 1, at most six times.
    bool switchCamera(int attempt) {
        Tango::DeviceProxy& mp = multiplexer();
        std::string cameraId = m_inputCameras[std::size_t(attempt % 2)];
        Tango::DeviceAttribute cam(n.newCamId, cameraId);
        mp.write_attribute(cam);
        Tango::DeviceAttribute srv(n.newServerId, m_portOneServer);
        mp.write_attribute(srv);
        Tango::DeviceAttribute select(n.select, Tango::DevLong(1));
        mp.write_attribute(select);
        for (int i = 0; i < 6; ++i)
            if (readLong(mp, n.selectReadback) == 1)
                return true;
        return false;
    }

    long servedReads() { return readLong(multiplexer(), n.servedReads); }

    void resetCounters() { multiplexer().command_inout("SimResetCounters"); }

private:
    static long readLong(Tango::DeviceProxy& proxy, std::string& attribute) {
        Tango::DeviceAttribute da = proxy.read_attribute(attribute);
        Tango::DevLong value = 0;
        da >> value;
        return value;
    }

    static std::string readText(Tango::DeviceProxy& proxy, std::string& attribute) {
        Tango::DeviceAttribute da = proxy.read_attribute(attribute);
        std::string value;
        da >> value;
        return value;
    }

    Tango::DeviceProxy& open(std::unique_ptr<Tango::DeviceProxy>& slot, const std::string& dev) {
        if (!slot) {
            std::string name = m_base + dev + "#dbase=no";
            slot = std::make_unique<Tango::DeviceProxy>(name);
        }
        return *slot;
    }

    Tango::DeviceProxy& multiplexer() { return open(m_mp, "MPServer"); }
    Tango::DeviceProxy& camera(int j) {
        return open(m_cameras[std::size_t(j)], deviceName("Camera", j));
    }
    Tango::DeviceProxy& server(int j) {
        return open(m_servers[std::size_t(j)], deviceName("Server", j));
    }

    Names n;
    std::string m_base;
    std::unique_ptr<Tango::DeviceProxy> m_mp;
    std::vector<std::unique_ptr<Tango::DeviceProxy>> m_cameras, m_servers;
    std::vector<std::string> m_inputCameras;
    std::string m_portOneServer;
    int m_serverCount = 0;
};

// Kept out of line under fixed names: run-benchmarks reads the inclusive
// instructions of exactly these calls from callgrind's annotated profile.
[[gnu::noinline]] void benchLoad(FloorClient& client) {
    client.load();
}
[[gnu::noinline]] void benchRefresh(FloorClient& client) {
    client.refresh();
}

// The client's ORB is made before the clock starts, as the panel's access
// component makes it when the window is created, before the load step.
void startOrb() {
    Tango::ApiUtil* api = Tango::ApiUtil::instance();
    CORBA::ORB_var orb = api->get_orb();
    if (CORBA::is_nil(orb))
        api->create_orb();
}

int runFloor(int port, int refreshes, int switches) {
    startOrb();
    FloorClient client(port);
    Figures f;

    auto start = Clock::now();
    double cpu = processCpuMs();
    benchLoad(client);
    f.loadMs = millisSince(start);
    f.loadCpuMs = processCpuMs() - cpu;
    f.hwmKb = statusKb("VmHWM");
    f.rssKb = statusKb("VmRSS");
    // ServedReads does not count its own reads, and the script reset the
    // counter before this process started.
    f.loadReads = client.servedReads();

    std::vector<double> times, cpuTimes;
    std::vector<long> counts;
    for (int i = 0; i < refreshes; ++i) {
        const long before = client.servedReads();
        start = Clock::now();
        cpu = processCpuMs();
        benchRefresh(client);
        times.push_back(millisSince(start));
        cpuTimes.push_back(processCpuMs() - cpu);
        counts.push_back(client.servedReads() - before);
    }
    f.refreshMs = median(times);
    f.refreshCpuMs = median(cpuTimes);
    f.refreshReads = commonCount(counts);

    times.clear();
    counts.clear();
    if (client.canSwitch()) {
        for (int i = 0; i < switches; ++i) {
            const long before = client.servedReads();
            start = Clock::now();
            const bool confirmed = client.switchCamera(i);
            times.push_back(millisSince(start));
            counts.push_back(client.servedReads() - before);
            ++f.switches;
            f.switchesConfirmed += confirmed ? 1 : 0;
        }
        f.switchMs = median(times);
        f.switchReads = commonCount(counts);
    }
    printFigures("floor", f);
    return 0;
}

// Median time of one read of each target, rounds interleaved so that every
// target sees the same machine.
int runReadRate(const std::vector<std::string>& pairs, int reads, int rounds) {
    startOrb();
    struct Target {
        std::unique_ptr<Tango::DeviceProxy> proxy;
        std::string attribute;
        std::vector<double> perRead;
    };
    std::vector<Target> targets;
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        std::string url = pairs[i];
        Target t{std::make_unique<Tango::DeviceProxy>(url), pairs[i + 1], {}};
        t.proxy->read_attribute(t.attribute); // connected and warm before timing
        targets.push_back(std::move(t));
    }
    for (int round = 0; round < rounds; ++round) {
        for (Target& t : targets) {
            const auto start = Clock::now();
            for (int i = 0; i < reads; ++i) {
                Tango::DeviceAttribute da = t.proxy->read_attribute(t.attribute);
                Tango::DevLong value;
                da >> value;
            }
            t.perRead.push_back(millisSince(start) * 1000.0 / reads);
        }
    }
    std::printf("{\"us_per_read\": [");
    for (std::size_t i = 0; i < targets.size(); ++i)
        std::printf("%s%.2f", i ? ", " : "", median(targets[i].perRead));
    std::printf("]}\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Minimal cppTango client: the floor of the panel's benchmarks"};
    int port = 0, refreshes = 5, switches = 3, reads = 2000, rounds = 5;
    bool reset = false;
    std::vector<std::string> readRate;
    app.add_option("--port", port, "port of the simulator on 127.0.0.1")
        ->check(CLI::Range(1, 65535));
    app.add_option("--refreshes", refreshes, "refreshes per run")->check(CLI::Range(1, 1000));
    app.add_option("--switches", switches, "switches per run")->check(CLI::Range(0, 1000));
    app.add_flag("--reset", reset, "set the simulator's ServedReads back to 0 and exit");
    app.add_option("--read-rate", readRate, "pairs of device URL and DevLong attribute");
    app.add_option("--reads", reads, "reads per round (read rate)")->check(CLI::Range(1, 1000000));
    app.add_option("--rounds", rounds, "rounds (read rate)")->check(CLI::Range(1, 1000));
    CLI11_PARSE(app, argc, argv);

    try {
        if (!readRate.empty()) {
            if (readRate.size() % 2 != 0) {
                std::fprintf(stderr, "bench_floor: --read-rate takes pairs of URL and attribute\n");
                return 2;
            }
            return runReadRate(readRate, reads, rounds);
        }
        if (port == 0) {
            std::fprintf(stderr, "bench_floor: --port is required\n");
            return 2;
        }
        if (reset) {
            startOrb();
            FloorClient(port).resetCounters();
            return 0;
        }
        return runFloor(port, refreshes, switches);
    } catch (const Tango::DevFailed& e) {
        const Tango::DevErrorList& errors = e.errors;
        std::fprintf(stderr, "bench_floor: TANGO failure: %s\n",
                     errors.length() ? errors[errors.length() - 1].desc.in() : "(no text)");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_floor: %s\n", e.what());
        return 1;
    }
}
