#include "access/tango/RouteNotice.h"

#include "access/tango/address/AccessLog.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <tango.h>

namespace tarnwick::tango {
namespace {

// The TANGO database a client of this process uses: TANGO_HOST from the
// environment, else from ~/.tangorc or /etc/tangorc, as TANGO itself reads it.
struct DatabaseAddress {
    std::string value; // HOST:PORT (or several, comma-separated); empty when none
    QString source;
};

DatabaseAddress databaseAddress() {
    DatabaseAddress address;
    std::string value;
    if (Tango::ApiUtil::get_env_var("TANGO_HOST", value) != 0 || value.empty())
        return address;
    address.value = value;
    address.source = qEnvironmentVariableIsSet("TANGO_HOST")
                         ? QStringLiteral("TANGO_HOST")
                         : QStringLiteral("TANGO_HOST of ~/.tangorc or /etc/tangorc");
    return address;
}

// Whether the database at `address` has the device `device` registered:
// 1 yes, 0 no, -1 it could not be asked. One call, bounded by the ORB's call
// timeout.
int registeredInDatabase(const DatabaseAddress& address, const std::string& device) {
    const std::string first = address.value.substr(0, address.value.find(','));
    const std::size_t colon = first.rfind(':');
    if (colon == std::string::npos)
        return -1;
    try {
        std::string host = first.substr(0, colon);
        const int port = std::stoi(first.substr(colon + 1));
        Tango::Database database(host, port);
        std::string name = device;
        database.import_device(name);
        return 1;
    } catch (const Tango::DevFailed& e) {
        for (CORBA::ULong i = 0; i < e.errors.length(); ++i)
            if (std::strcmp(e.errors[i].reason.in(), "DB_DeviceNotDefined") == 0)
                return 0;
        return -1;
    } catch (...) {
        return -1;
    }
}

} // namespace

void announceRoute(const DeviceAddress& address) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        const std::lock_guard lock(mutex);
        if (!told.insert(address.pairKey()).second)
            return;
    }
    const QString& pairLabel = address.pairLabel();
    const Route& route = address.route();
    const DatabaseAddress database = databaseAddress();
    const QString databaseText =
        database.value.empty() ? QStringLiteral("the TANGO database, but TANGO_HOST is not set")
                               : QStringLiteral("the TANGO database at %1 (%2)")
                                     .arg(QString::fromStdString(database.value), database.source);
    if (!route.listed) {
        qCInfo(lcAccess).noquote() << "route to" << pairLabel << "through" << databaseText;
        return;
    }
    const QString endpoint =
        QStringLiteral("%1:%2").arg(route.endpoint.host).arg(route.endpoint.port);
    qCInfo(lcAccess).noquote() << "route to" << pairLabel << "directly to" << endpoint
                               << "(device-server directory," << route.source + QLatin1Char(')');
    if (database.value.empty())
        return;
    const std::string device = (pairLabel + QLatin1Char('/') + address.device()).toStdString();
    if (registeredInDatabase(database, device) == 1)
        qCWarning(lcAccess).noquote()
            << pairLabel << "is both in the device-server directory (" + route.source + ") as"
            << endpoint << "and registered in" << databaseText
            << "- the directory entry wins; remove it to use the database";
}

} // namespace tarnwick::tango
