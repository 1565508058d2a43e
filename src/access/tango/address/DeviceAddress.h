#pragma once

#include "access/tango/address/DeviceServerDirectory.h"

#include <QString>

#include <string>

namespace tarnwick::tango {

// How a pair (device context, device server) is reached.
struct Route {
    bool listed = false;     // in the device-server directory, reached directly
    ServerEndpoint endpoint; // listed
    QString source;          // listed: the directory's variable or file
};

// The TANGO device name of one device, worked out from the names put and the
// device-server directory: "CONTEXT/SERVER/DEVICE" through the TANGO
// database, or "tango://HOST:PORT/CONTEXT/SERVER/DEVICE#dbase=no" for a pair
// the directory lists. Needs no TANGO.
//
// The names are checked, and the pair looked up in the directory, only when
// they change, and the pair only when context or server changes: a load
// visits thousands of devices of one pair, and only the device part changes
// between them. Refusals come in the order context, server, device,
// directory.
class DeviceAddress {
public:
    explicit DeviceAddress(DeviceServerDirectory directory = {});

    void setContext(const QString& value);
    void setServer(const QString& value);
    void setDevice(const QString& value);

    // Works the name out again if a part changed since the last call; returns
    // whether it did (a name worked out before is then stale).
    bool update();

    // Why the address is refused; empty when deviceName() can be contacted.
    const QString& error() const { return m_error; }

    // The TANGO device name; empty while the address is refused.
    const std::string& deviceName() const { return m_deviceName; }

    // The pair as put ("ZELB/VIDMUX") and in upper case, the key under which
    // TANGO, which ignores case, sees one device server. Both keep the last
    // pair whose names were accepted.
    const QString& pairLabel() const { return m_pairLabel; }
    const std::string& pairKey() const { return m_pairKey; }

    const Route& route() const { return m_route; }
    const QString& device() const { return m_device; }

private:
    void resolvePair();
    void resolve();

    DeviceServerDirectory m_directory;

    // Names as put.
    QString m_context;
    QString m_server;
    QString m_device;
    bool m_dirty = true;
    bool m_pairDirty = true;

    // Of the pair.
    QString m_pairNameError;   // context or server name refused
    QString m_pairLookupError; // the directory refused the pair
    std::string m_namePrefix;  // TANGO name up to the device part
    std::string m_nameSuffix;  // after the device part
    QString m_pairLabel;
    std::string m_pairKey;
    Route m_route;

    // Of the device.
    QString m_error;
    std::string m_deviceName;
};

} // namespace tarnwick::tango
