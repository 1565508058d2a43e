#include "access/tango/RouteNotice.h"

#include "access/tango/TangoCalls.h"
#include "access/tango/address/AccessLog.h"

#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
// 1 yes, 0 no, -1 it could not be asked. Blocks as long as TANGO takes: its
// Database object connects and asks in its constructor, with retries, before
// a timeout of its own could be set (about three connection timeouts against
// a database that accepts connections and never answers, and as long as the
// name lookup takes for a host whose name server does not answer).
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

// The threads of the database checks. Each ends on its own, when the
// database answers or TANGO gives up on it; they are joined as they end, and
// all of them before the application object goes, so that none is still in
// TANGO or logging while the program ends.
class CheckThreads {
public:
    static CheckThreads& instance() {
        static CheckThreads* threads = [] {
            auto* t = new CheckThreads;
            qAddPostRoutine([] { CheckThreads::instance().joinAll(); });
            return t;
        }();
        return *threads;
    }

    // Runs `work` on a new thread; the future is ready once it has run.
    template <typename F> std::shared_future<void> start(F&& work) {
        std::packaged_task<void()> task([work = std::forward<F>(work)] {
            omni_thread::ensure_self omniThread; // omniORB and TANGO expect an omni_thread
            work();
        });
        std::shared_future<void> done = task.get_future().share();
        const std::lock_guard lock(m_mutex);
        joinFinishedLocked();
        m_checks.reserve(m_checks.size() + 1); // so that a started thread is always kept
        m_checks.push_back({std::thread(std::move(task)), done});
        return done;
    }

    // Joins the threads whose work is done (they end at once).
    void joinFinished() {
        const std::lock_guard lock(m_mutex);
        joinFinishedLocked();
    }

    void joinAll() {
        std::vector<Check> checks;
        {
            const std::lock_guard lock(m_mutex);
            checks.swap(m_checks);
        }
        for (Check& check : checks)
            check.thread.join();
    }

private:
    struct Check {
        std::thread thread;
        std::shared_future<void> done;
    };

    void joinFinishedLocked() {
        std::erase_if(m_checks, [](Check& check) {
            if (check.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
            check.thread.join(); // past its work: ends at once
            return true;
        });
    }

    std::mutex m_mutex;
    std::vector<Check> m_checks;
};

// The database in words, as the route notice names it.
QString databaseText(const DatabaseAddress& database) {
    return database.value.empty()
               ? QStringLiteral("the TANGO database, but TANGO_HOST is not set")
               : QStringLiteral("the TANGO database at %1 (%2)")
                     .arg(QString::fromStdString(database.value), database.source);
}

} // namespace

QString describeRoute(const DeviceAddress& address) {
    return describeRoute(address.route());
}

QString describeRoute(const Route& route) {
    if (route.listed)
        return QStringLiteral("directly to %1:%2 (device-server directory, %3)")
            .arg(route.endpoint.host)
            .arg(route.endpoint.port)
            .arg(route.source);
    return QStringLiteral("through ") + databaseText(databaseAddress());
}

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
    const QString databaseText = tango::databaseText(database);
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
    const QString deviceLabel = pairLabel + QLatin1Char('/') + address.device();
    const QString warning =
        QStringLiteral("%1 is both in the device-server directory (%2) as %3 and registered in %4 "
                       "- the directory entry wins; remove it to use the database")
            .arg(pairLabel, route.source, endpoint, databaseText);
    // A diagnostic only: the database is asked on a thread of its own, and
    // the first contact waits for its answer no longer than for a device
    // server's connection. A later answer is logged when it comes.
    std::shared_future<void> answered;
    try {
        answered =
            CheckThreads::instance().start([database, device = deviceLabel.toStdString(), warning] {
                if (registeredInDatabase(database, device) == 1)
                    qCWarning(lcAccess).noquote() << warning;
            });
    } catch (...) {
        qCInfo(lcAccess).noquote() << "cannot ask" << databaseText << "whether it registers"
                                   << deviceLabel + QLatin1Char(':') << fromCurrentException().text;
        return;
    }
    if (answered.wait_for(std::chrono::milliseconds(kConnectTimeoutMs)) ==
        std::future_status::ready)
        CheckThreads::instance().joinFinished(); // no thread outlives a prompt answer
    else
        qCInfo(lcAccess).noquote() << databaseText << "has not said within" << kConnectTimeoutMs
                                   << "ms whether it registers" << deviceLabel
                                   << "- going on without waiting; a warning follows if it does";
}

} // namespace tarnwick::tango
