// Compares reads through the access component with a minimal cppTango client
// (one DeviceProxy, synchronous read_attribute) against a local TangoTest
// server. Prints the median time per read of each and their ratio; asserts
// nothing, so it is not part of the test run.
#include "TangoTestServer.h"

#include "access/RaskFactory.h"
#include "access/tango/TangoRask.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <tango.h>

using Clock = std::chrono::steady_clock;

namespace {

// Being even, the count gives each of the two attributes the same share of a round, 1000 reads.
constexpr int kReads = 2000;
constexpr int kRounds = 7;

// Sorts its own copy, so the caller's samples keep their order. The vector must not be empty. With
// seven rounds the index is 7 / 2 = 3, the fourth smallest, so one disturbed round cannot shift
// the result much.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!tarnwick::test::TangoTestServer::available()) {
        std::puts("TangoTest is not installed");
        return 77;
    }
    tarnwick::test::TangoTestServer server(QStringLiteral("bench/mux/1"));
    if (!server.start()) {
        std::printf("TangoTest did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    // Set before the component is registered and created, so the entry is in place whenever the
    // directory is read.
    qputenv("TARNWICK_DEVICE_SERVERS", server.directoryEntry().toUtf8());
    tarnwick::registerTangoRask();
    auto rask = tarnwick::createRask(tarnwick::kRaskProgId);
    rask->DeviceContext(QStringLiteral("bench"));
    rask->DeviceServer(QStringLiteral("mux"));
    rask->DeviceName(QStringLiteral("1"));
    rask->AccessMode(QStringLiteral("READ"));
    const QString attributes[] = {QStringLiteral("long_scalar"), QStringLiteral("long_scalar_w")};

    // With dbase=no the proxy goes straight to the server's port and needs no TANGO database.
    std::string name = QStringLiteral("tango://127.0.0.1:%1/bench/mux/1#dbase=no")
                           .arg(server.port())
                           .toStdString();
    Tango::DeviceProxy proxy(name);
    std::string plain[] = {"long_scalar", "long_scalar_w"};

    std::vector<double> minimal, component;
    for (int round = 0; round < kRounds; ++round) {
        // Both clients are timed in every round, so a slow drift in machine load touches both
        // medians alike.
        auto start = Clock::now();
        for (int i = 0; i < kReads; ++i) {
            Tango::DeviceAttribute da = proxy.read_attribute(plain[i & 1]);
            Tango::DevLong value;
            da >> value;
        }
        // Mean of the round in microseconds: 2000 reads taking 400000 us give 200.
        minimal.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                          kReads);

        start = Clock::now();
        for (int i = 0; i < kReads; ++i) {
            // Selecting the attribute is timed too, as the counterpart of the name passed to
            // read_attribute.
            rask->DeviceProperty(attributes[i & 1]);
            std::int32_t value = 0;
            if (rask->Execute(value) != 0) {
                std::printf("read failed: %s\n", qPrintable(rask->LastErrorText()));
                return 1;
            }
        }
        component.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kReads);
    }
    // A ratio above 1 means the component is slower: 150 us against 100 us prints 1.50.
    const double m = median(minimal), c = median(component);
    std::printf("minimal client: %.1f us/read\naccess component: %.1f us/read\nratio: %.2f\n", m, c,
                c / m);
    return 0;
}
