/*
 * Checks how a context, a server and a device become one device name, either for the TANGO
 * database or, when the directory lists the pair, with host and port written in. The tests build
 * their object through addressOf, which sets the three parts and calls update(); name, error and
 * route are then read as that call left them. Later changes to a part need another update(), whose
 * return value tells whether anything was worked out again.
 */
#include "access/tango/address/DeviceAddress.h"

#include <gtest/gtest.h>

namespace tarnwick::tango {
namespace {

// LAB/BROKEN has an address without a port, so looking it up gives a directory error while
// ZELB/VIDMUX stays usable.
const char* const kDirectory = "ZELB/VIDMUX=127.0.0.1:10123;LAB/BROKEN=nohost";

// The result of this first update() is dropped, so a later update() on the returned object reports
// only changes made after it.
DeviceAddress addressOf(const char* context, const char* server, const char* device) {
    DeviceAddress address(DeviceServerDirectory::fromVariable(QString::fromLatin1(kDirectory)));
    address.setContext(QString::fromUtf8(context));
    address.setServer(QString::fromUtf8(server));
    address.setDevice(QString::fromUtf8(device));
    address.update();
    return address;
}

TEST(DeviceAddress, NamesThroughTheDatabaseOrTheDirectory) {
    struct Case {
        const char* context;
        const char* server;
        const char* device;
        const char* name;
        const char* pairKey;
        bool listed;
    };
    const Case cases[] = {
        {"ZELB", "OTHER", "MPServer", "ZELB/OTHER/MPServer", "ZELB/OTHER", false},
        {"ZELB", "VIDMUX", "MPServer", "tango://127.0.0.1:10123/ZELB/VIDMUX/MPServer#dbase=no",
         "ZELB/VIDMUX", true},
        // The directory ignores case, as TANGO does; the name keeps it as put.
        {"zelb", "VidMux", "C07", "tango://127.0.0.1:10123/zelb/VidMux/C07#dbase=no", "ZELB/VIDMUX",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceAddress address = addressOf(c.context, c.server, c.device);
        EXPECT_EQ(address.error(), QString());
        EXPECT_EQ(address.deviceName(), c.name);
        // The key is in upper case however the pair was put, so zelb/VidMux and ZELB/VIDMUX share
        // one; the label keeps the spelling given.
        EXPECT_EQ(address.pairKey(), c.pairKey);
        EXPECT_EQ(address.pairLabel(),
                  QString::fromUtf8(c.context) + QLatin1Char('/') + QString::fromUtf8(c.server));
        EXPECT_EQ(address.route().listed, c.listed);
        if (c.listed) {
            EXPECT_EQ(address.route().endpoint.host, QStringLiteral("127.0.0.1"));
            EXPECT_EQ(address.route().endpoint.port, 10123);
            EXPECT_EQ(address.route().source,
                      QString::fromLatin1(DeviceServerDirectory::kVariable));
        }
    }
}

TEST(DeviceAddress, RefusalsComeContextServerDeviceDirectory) {
    struct Case {
        const char* context;
        const char* server;
        const char* device;
        const char* error; // the start of the text
    };
    // The first rows hold several faults at once, and the one reported shows the order: with all
    // three parts bad the context is named, and with a good context the server. The broken
    // LAB/BROKEN entry comes up only once all three parts are valid.
    const Case cases[] = {
        {"ZE LB", "VID/MUX", "MP:Server", "invalid device context \"ZE LB\""},
        {"ZELB", "VID/MUX", "MP:Server", "invalid device server \"VID/MUX\""},
        {"LAB", "BROKEN", "tango://evil:1/x", "invalid device name \"tango://evil:1/x\""},
        {"LAB", "BROKEN", "MPServer", "device-server directory (TARNWICK_DEVICE_SERVERS)"},
        {"", "VIDMUX", "MPServer", "invalid device context \"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const DeviceAddress address = addressOf(c.context, c.server, c.device);
        EXPECT_TRUE(address.error().startsWith(QString::fromUtf8(c.error)))
            << address.error().toStdString();
        // A refusal leaves no name behind that a caller could still use.
        EXPECT_EQ(address.deviceName(), "");
    }
}

TEST(DeviceAddress, WorksTheNameOutAgainOnlyAfterAChange) {
    DeviceAddress address = addressOf("ZELB", "VIDMUX", "MPServer");
    EXPECT_FALSE(address.update());
    // Setting a part to the value it already has is no change, so update() still returns false.
    address.setDevice(QStringLiteral("MPServer"));
    address.setContext(QStringLiteral("ZELB"));
    EXPECT_FALSE(address.update());

    address.setDevice(QStringLiteral("C07"));
    EXPECT_TRUE(address.update());
    EXPECT_EQ(address.deviceName(), "tango://127.0.0.1:10123/ZELB/VIDMUX/C07#dbase=no");

    // From a listed pair to one through the database and back.
    address.setServer(QStringLiteral("OTHER"));
    EXPECT_TRUE(address.update());
    EXPECT_EQ(address.deviceName(), "ZELB/OTHER/C07");
    EXPECT_FALSE(address.route().listed);

    // Going from a name to a refusal counts as a change too, so update() returns true; mending the
    // parts must then clear the error.
    address.setDevice(QStringLiteral("bad name"));
    EXPECT_TRUE(address.update());
    EXPECT_FALSE(address.error().isEmpty());
    address.setServer(QStringLiteral("VIDMUX"));
    address.setDevice(QStringLiteral("S02"));
    EXPECT_TRUE(address.update());
    EXPECT_EQ(address.error(), QString());
    EXPECT_EQ(address.deviceName(), "tango://127.0.0.1:10123/ZELB/VIDMUX/S02#dbase=no");
    EXPECT_TRUE(address.route().listed);
}

} // namespace
} // namespace tarnwick::tango
