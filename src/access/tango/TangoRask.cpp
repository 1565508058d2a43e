#include "access/tango/TangoRask.h"

#include "access/RaskFactory.h"
#include "access/tango/AccessLog.h"
#include "access/tango/DeviceServerDirectory.h"
#include "access/tango/NameCheck.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include <tango.h>

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// Completion codes. Callers only test for non-zero; the values tell a reader
// of a log what kind of failure it was.
enum Code : std::int32_t {
    kOk = 0,
    kTransferFailed = 1, // TANGO or the device server failed or refused the transfer
    kInvalidAddress = 2, // a name or the directory entry was refused; nothing was contacted
    kWrongType = 3,      // the attribute's type or format is not the one asked for
    kTimedOut = 4,       // no answer in time, or the device server is in its fail-fast window
    kModeRefused = 5,    // the call form does not fit the access mode
    kNotLatin1 = 6,      // a text to write cannot be sent as Latin-1 bytes
    kInternal = 7,       // anything else that went wrong inside the component
};

// Calls made while connecting (the first call to a device server included)
// use the process-wide omniORB timeout; a proxy's own timeout only applies
// once it is connected. A hung server costs about one read timeout plus three
// connection timeouts before the first failure (about 5 s with these values);
// the fail-fast window then answers for it.
constexpr int kConnectTimeoutMs = 1000;
constexpr int kCallTimeoutMs = 2000;
// The link's polls use a shorter timeout: destroying an instance waits for a
// poll that is blocked on a hung server.
constexpr int kPollCallTimeoutMs = 1000;
constexpr auto kFailFastWindow = std::chrono::seconds(5);
constexpr int kMinIntervalMs = 100;
constexpr qsizetype kMaxErrorTextLength = 400;

struct Outcome {
    std::int32_t code = kOk;
    QString text;
    bool timedOut = false;      // the device server did not answer in time
    bool serverTrouble = false; // the device server could not be reached at all

    bool ok() const { return code == kOk; }
};

Outcome failure(std::int32_t code, QString text) {
    Outcome o;
    o.code = code;
    o.text = std::move(text);
    return o;
}

QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text = text.simplified();
    if (text.size() > kMaxErrorTextLength)
        text = text.left(kMaxErrorTextLength - 3) + QStringLiteral("...");
    return text;
}

bool isWrapperReason(const char* reason) {
    // Reasons that only say "the call failed" and hide the cause beneath.
    return std::strcmp(reason, "API_AttributeFailed") == 0 ||
           std::strcmp(reason, "API_CommandFailed") == 0 ||
           std::strcmp(reason, "API_CorbaException") == 0;
}

bool isServerTroubleReason(const char* reason) {
    return std::strcmp(reason, "API_ServerNotRunning") == 0 ||
           std::strcmp(reason, "API_DeviceNotExported") == 0 ||
           std::strcmp(reason, "API_CantConnectToDevice") == 0 ||
           std::strcmp(reason, "API_DeviceTimedOut") == 0;
}

bool mentionsTimeout(const char* text) {
    return std::strstr(text, "CallTimedout") != nullptr || std::strstr(text, "TIMEOUT") != nullptr;
}

// The most telling error of a TANGO error stack, "REASON: description", with
// the root cause's reason and description in brackets when it is another
// entry: the two ends of the stack, as TANGO's own tools show them.
Outcome fromErrors(const Tango::DevErrorList& errors) {
    Outcome o;
    o.code = kTransferFailed;
    const CORBA::ULong count = errors.length();
    if (count == 0) {
        o.text = QStringLiteral("TANGO reported a failure without a reason");
        return o;
    }
    CORBA::ULong main = count - 1;
    while (main > 0 && isWrapperReason(errors[main].reason.in()))
        --main;
    for (CORBA::ULong i = 0; i < count; ++i) {
        const char* reason = errors[i].reason.in();
        if (std::strcmp(reason, "API_DeviceTimedOut") == 0 || mentionsTimeout(errors[i].desc.in()))
            o.timedOut = true;
        if (isServerTroubleReason(reason))
            o.serverTrouble = true;
    }
    QString text = QString::fromLatin1(errors[main].reason.in()) + QStringLiteral(": ") +
                   QString::fromLatin1(errors[main].desc.in());
    if (main != 0)
        text += QStringLiteral(" (") + QString::fromLatin1(errors[0].reason.in()) +
                QStringLiteral(": ") + QString::fromLatin1(errors[0].desc.in()) + QLatin1Char(')');
    if (o.timedOut) {
        // One kind of text for every timeout, whichever TANGO call noticed it.
        o.code = kTimedOut;
        o.serverTrouble = true;
        if (std::strcmp(errors[main].reason.in(), "API_DeviceTimedOut") != 0)
            text = QStringLiteral("API_DeviceTimedOut: no answer in time: ") + text;
    }
    o.text = oneLine(text);
    return o;
}

// Turns the exception being handled into an outcome. Call only inside a
// catch block.
Outcome fromCurrentException() {
    try {
        throw;
    } catch (const Tango::DevFailed& e) {
        return fromErrors(e.errors);
    } catch (CORBA::SystemException& e) {
        Outcome o = failure(kTransferFailed, {});
        const char* minor = e.NP_minorString();
        QString text = QStringLiteral("CORBA ") + QString::fromLatin1(e._name());
        if (minor)
            text += QLatin1Char(' ') + QString::fromLatin1(minor);
        o.timedOut = mentionsTimeout(e._name()) || (minor && mentionsTimeout(minor));
        if (o.timedOut) {
            o.code = kTimedOut;
            text = QStringLiteral("API_DeviceTimedOut: no answer in time: ") + text;
        }
        o.serverTrouble = o.timedOut || std::strcmp(e._name(), "TRANSIENT") == 0;
        o.text = oneLine(text);
        return o;
    } catch (const CORBA::Exception& e) {
        return failure(kTransferFailed,
                       oneLine(QStringLiteral("CORBA ") + QString::fromLatin1(e._name())));
    } catch (const std::exception& e) {
        return failure(kInternal, oneLine(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        return failure(kInternal, QStringLiteral("unknown failure inside the access component"));
    }
}

QString typeName(int type) {
    if (type >= 0 && type < Tango::DATA_TYPE_UNKNOWN)
        return QString::fromLatin1(Tango::CmdArgTypeName[type]);
    return QStringLiteral("an unknown type");
}

QString formatName(Tango::AttrDataFormat format) {
    switch (format) {
    case Tango::SCALAR:
        return QStringLiteral("a scalar");
    case Tango::SPECTRUM:
        return QStringLiteral("a spectrum");
    case Tango::IMAGE:
        return QStringLiteral("an image");
    default:
        return QStringLiteral("of unknown format");
    }
}

// What the access component transfers, per receiver type.
template <typename T> struct Transfer;

template <> struct Transfer<std::int32_t> {
    static constexpr int kType = Tango::DEV_LONG;
    static bool extract(Tango::DeviceAttribute& da, std::int32_t& out) {
        Tango::DevLong value = 0;
        if (!(da >> value))
            return false;
        out = value;
        return true;
    }
};

template <> struct Transfer<QString> {
    static constexpr int kType = Tango::DEV_STRING;
    static bool extract(Tango::DeviceAttribute& da, QString& out) {
        std::string value;
        if (!(da >> value))
            return false;
        // Bytes map to characters one to one: lossless for any byte. Written
        // into the receiver's own buffer, which the caller's blank prefill
        // then reuses: a load makes thousands of text reads.
        out.resize(qsizetype(value.size()));
        QChar* chars = out.data();
        for (std::size_t i = 0; i < value.size(); ++i)
            chars[i] = QChar(char16_t(static_cast<unsigned char>(value[i])));
        return true;
    }
};

// One synchronous read; `out` is written only on success.
template <typename T> Outcome readValue(Tango::DeviceProxy& proxy, std::string& attribute, T& out) {
    try {
        Tango::DeviceAttribute da = proxy.read_attribute(attribute);
        if (da.has_failed())
            return fromErrors(da.get_err_stack());
        const int type = da.get_type();
        const Tango::AttrDataFormat format = da.get_data_format();
        if (type != Transfer<T>::kType || format != Tango::SCALAR) {
            return failure(
                kWrongType,
                oneLine(QStringLiteral("wrong type: attribute %1 of %2 is %3 %4, "
                                       "not a scalar %5")
                            .arg(QString::fromLatin1(attribute),
                                 QString::fromLatin1(proxy.dev_name()), formatName(format),
                                 typeName(type), typeName(Transfer<T>::kType))));
        }
        // extract() writes the receiver only when it succeeds.
        if (!Transfer<T>::extract(da, out))
            return failure(kTransferFailed, QStringLiteral("attribute %1 has no valid value")
                                                .arg(QString::fromLatin1(attribute)));
        return {};
    } catch (...) {
        return fromCurrentException();
    }
}

Outcome writeValue(Tango::DeviceProxy& proxy, Tango::DeviceAttribute& value) {
    try {
        proxy.write_attribute(value);
        return {};
    } catch (...) {
        return fromCurrentException();
    }
}

// A device proxy that can connect again at once. TANGO refuses a connection
// attempt within a second of a failed one ("the connection request was
// delayed"), which would hide why the first attempt failed.
class RetryingProxy : public Tango::DeviceProxy {
public:
    using Tango::DeviceProxy::DeviceProxy;

    void connectNow() {
        prev_failed = false;
        reconnect(dbase_used);
    }
};

// A proxy for `name`. The constructor does not throw when the device server
// cannot be reached (not running, killed, not exported in the database): it
// swallows TANGO's error, leaves the proxy unconnected (IDL version 0), and
// the proxy connects by itself at a later call. Such a proxy is returned
// together with a failure that carries TANGO's own reason, got by connecting
// once more at once. After a slow constructor the server is taken as not
// answering, without a second wait.
std::unique_ptr<Tango::DeviceProxy> openProxy(std::string& name, Outcome& outcome) {
    const auto started = Clock::now();
    try {
        auto proxy = std::make_unique<RetryingProxy>(name);
        if (proxy->get_idl_version() == 0) {
            const bool slow =
                Clock::now() - started >= std::chrono::milliseconds(kConnectTimeoutMs / 2);
            if (slow) {
                outcome = failure(kTimedOut, QStringLiteral("API_DeviceTimedOut: no answer from "
                                                            "device ") +
                                                 QString::fromLatin1(name));
                outcome.timedOut = true;
                outcome.serverTrouble = true;
                return proxy;
            }
            try {
                proxy->connectNow();
            } catch (...) {
                outcome = fromCurrentException();
                outcome.serverTrouble = true;
            }
        }
        return proxy;
    } catch (...) {
        outcome = fromCurrentException();
        return nullptr;
    }
}

// A proxy's own timeout is set once it is connected: setting it on an
// unconnected proxy makes it try to connect again at once.
void applyTimeoutOnce(Tango::DeviceProxy& proxy, bool& applied, int millis) {
    if (applied || proxy.get_idl_version() == 0)
        return;
    try {
        proxy.set_timeout_millis(millis);
        applied = true;
    } catch (...) {
        // Tried again after the next successful call.
    }
}

// Device servers that recently left a call unanswered, by CONTEXT/SERVER.
// Calls to them fail at once until their window ends, so that a load of
// thousands of reads against a hung server does not wait for each one.
class FailFast {
public:
    bool active(const std::string& pair) {
        if (m_count.load(std::memory_order_acquire) == 0)
            return false;
        const std::lock_guard lock(m_mutex);
        const auto it = m_until.find(pair);
        if (it == m_until.end())
            return false;
        if (Clock::now() < it->second)
            return true;
        m_until.erase(it);
        m_count.fetch_sub(1, std::memory_order_release);
        return false;
    }

    void open(const std::string& pair) {
        const std::lock_guard lock(m_mutex);
        const auto [it, inserted] = m_until.insert_or_assign(pair, Clock::now() + kFailFastWindow);
        if (inserted)
            m_count.fetch_add(1, std::memory_order_release);
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, Clock::time_point> m_until;
    std::atomic<int> m_count{0};
};

FailFast& failFast() {
    // Never destroyed: link threads may still ask while the process ends.
    static auto* instance = new FailFast;
    return *instance;
}

Outcome failFastOutcome(const QString& pairLabel) {
    Outcome o =
        failure(kTimedOut, QStringLiteral("API_DeviceTimedOut: device server %1 gave no answer in "
                                          "time; calls to it fail at once for up to %2 s")
                               .arg(pairLabel)
                               .arg(std::chrono::seconds(kFailFastWindow).count()));
    o.timedOut = true;
    o.serverTrouble = true;
    return o;
}

// Once per process: the ORB exists before its call timeout is set, or
// creating it would reset the timeout.
const QString& initialiseOrb() {
    static QString problem;
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            Tango::ApiUtil* api = Tango::ApiUtil::instance();
            CORBA::ORB_var orb = api->get_orb();
            if (CORBA::is_nil(orb))
                api->create_orb();
            omniORB::setClientCallTimeout(kConnectTimeoutMs);
        } catch (...) {
            problem =
                QStringLiteral("cannot start the TANGO client: ") + fromCurrentException().text;
            qCWarning(lcAccess).noquote() << problem;
        }
    });
    return problem;
}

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

// The route to a pair, told once per pair and process at the first contact
// (both instances of a window, and every Refresh, use the same one): an info
// message naming it, and a warning when a directory entry hides a device
// server registered in the TANGO database under the same pair (asked for the
// device contacted first, the multiplexer device in the panel).
struct Route {
    bool listed = false;
    tango::ServerEndpoint endpoint; // listed
    QString source;                 // listed: the directory's variable or file
};

void announceRoute(const std::string& pairKey, const QString& pairLabel, const Route& route,
                   const std::string& device) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        const std::lock_guard lock(mutex);
        if (!told.insert(pairKey).second)
            return;
    }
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
    if (registeredInDatabase(database, device) == 1)
        qCWarning(lcAccess).noquote()
            << pairLabel << "is both in the device-server directory (" + route.source + ") as"
            << endpoint << "and registered in" << databaseText
            << "- the directory entry wins; remove it to use the database";
}

std::int32_t nextLinkId() {
    // Unique across the process and never reused: a link id of an earlier
    // instance can never close a link of a later one.
    static std::atomic<std::int32_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

enum class Mode { Read, ReadConnect, Write, Poll, Unknown };

Mode parseMode(const QString& text) {
    const QString mode = text.trimmed().toUpper();
    if (mode == QLatin1String("READ"))
        return Mode::Read;
    if (mode == QLatin1String("READ.CONNECT"))
        return Mode::ReadConnect;
    if (mode == QLatin1String("WRITE"))
        return Mode::Write;
    if (mode == QLatin1String("POLL"))
        return Mode::Poll;
    return Mode::Unknown;
}

class TangoRask;

// The instance that link threads hand their results to, as long as it lives.
// The instance clears it, under the lock, before it goes; a thread posts
// under the same lock, so it never posts to a destroyed instance.
struct LinkOwner {
    std::mutex mutex;
    TangoRask* instance;
    explicit LinkOwner(TangoRask* owner) : instance(owner) {}
};

// One lasting link: a thread with its own proxy that reads the attribute at
// the interval and hands each result to the owner's thread.
class PollLink {
public:
    struct Target {
        std::string device;
        std::string attribute;
        std::string pairKey;
        QString pairLabel;
        int intervalMs = 1000;
    };

    PollLink(std::shared_ptr<LinkOwner> owner, std::int32_t id, std::int32_t* variable,
             Target target)
        : m_owner(std::move(owner)), m_id(id), m_variable(variable), m_target(std::move(target)) {}

    ~PollLink() {
        requestStop();
        join();
    }

    PollLink(const PollLink&) = delete;
    PollLink& operator=(const PollLink&) = delete;

    void start() {
        m_thread = std::thread([this] { run(); });
    }

    void requestStop() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
    }

    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }

    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    std::int32_t* variable() const { return m_variable; }

private:
    void run();
    void post(std::int32_t code, std::int32_t value, QString text);

    bool stopping() {
        const std::lock_guard lock(m_mutex);
        return m_stop;
    }

    // Waits one interval; false when asked to stop.
    bool waitInterval() {
        std::unique_lock lock(m_mutex);
        return !m_wake.wait_for(lock, std::chrono::milliseconds(m_target.intervalMs),
                                [this] { return m_stop; });
    }

    const std::shared_ptr<LinkOwner> m_owner;
    const std::int32_t m_id;
    std::int32_t* const m_variable;
    Target m_target;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

// Links of destroyed instances whose threads have not ended yet: a poll may be
// blocked on a device server that does not answer, for up to a call timeout.
// Destroying an instance (closing the window) does not wait for them; they
// are joined as they end, and all of them before the application object goes.
class LinkReaper {
public:
    static LinkReaper& instance() {
        static LinkReaper* reaper = [] {
            auto* r = new LinkReaper;
            qAddPostRoutine([] { LinkReaper::instance().joinAll(); });
            return r;
        }();
        return *reaper;
    }

    void adopt(std::unique_ptr<PollLink> link) {
        const std::lock_guard lock(m_mutex);
        reapFinished();
        m_links.push_back(std::move(link));
    }

    void joinAll() {
        std::vector<std::unique_ptr<PollLink>> links;
        {
            const std::lock_guard lock(m_mutex);
            links.swap(m_links);
        }
        links.clear(); // each joins its thread, already asked to stop
    }

private:
    void reapFinished() {
        std::erase_if(m_links,
                      [](const std::unique_ptr<PollLink>& link) { return link->finished(); });
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<PollLink>> m_links;
};

class TangoRask final : public Rask {
public:
    TangoRask() : m_directory(tango::DeviceServerDirectory::load()), m_initError(initialiseOrb()) {
        m_propertyError = tango::checkNamePart(QStringLiteral("attribute name"), m_property);
    }

    ~TangoRask() override {
        {
            const std::lock_guard lock(m_owner->mutex);
            m_owner->instance = nullptr;
        }
        // Results still queued for this instance go with its QObject part.
        // The threads end on their own, at the latest one call timeout from
        // now; nothing here waits for them.
        for (auto& [id, link] : m_links) {
            link->requestStop();
            LinkReaper::instance().adopt(std::move(link));
        }
        for (auto& link : m_closing)
            LinkReaper::instance().adopt(std::move(link));
    }

    void DeviceContext(const QString& value) override { putAddressPart(m_context, value, true); }
    void DeviceServer(const QString& value) override { putAddressPart(m_server, value, true); }
    void DeviceName(const QString& value) override { putAddressPart(m_device, value, false); }

    void DeviceProperty(const QString& value) override {
        if (value == m_property)
            return;
        m_property = value;
        m_propertyError = tango::checkNamePart(QStringLiteral("attribute name"), value);
        // Checked names are ASCII: copied byte for byte into the kept buffer,
        // which a load that changes the property at every read reuses.
        m_attribute.clear();
        if (m_propertyError.isEmpty())
            for (const QChar c : value)
                m_attribute.push_back(char(c.unicode()));
    }

    void AccessMode(const QString& value) override {
        m_modeText = value;
        m_mode = parseMode(value);
    }

    void AccessInterval(std::int16_t value) override { m_interval = value; }

    // The wire protocol is TANGO's; the name put here is not used.
    void Protocol(const QString&) override {}

    std::int32_t Execute(std::int32_t& receiver) override {
        return guarded([&] { return read(receiver); });
    }
    std::int32_t Execute(QString& receiver) override {
        return guarded([&] { return read(receiver); });
    }

    std::int32_t Execute(QString&, const QString& value) override {
        return guarded([&] { return writeText(value); });
    }

    std::int32_t Execute(std::int32_t&, std::int32_t value) override {
        return guarded([&] { return writeInteger(value); });
    }

    QString LastErrorText() override { return m_lastError; }

    std::int32_t AttachLink(std::int32_t& variable) override {
        try {
            reapClosedLinks();
            if (const std::int32_t code = checkReady(); code != kOk)
                return 0;
            const int interval = std::max<int>(m_interval, kMinIntervalMs);
            const std::int32_t id = nextLinkId();
            auto link = std::make_unique<PollLink>(
                m_owner, id, &variable,
                PollLink::Target{m_deviceName, m_attribute, m_pairKey, m_pairLabel, interval});
            link->start();
            m_links.emplace(id, std::move(link));
            return id;
        } catch (...) {
            finish(fromCurrentException());
            return 0;
        }
    }

    void CloseLink(std::int32_t linkId) override {
        const auto it = m_links.find(linkId);
        if (it != m_links.end()) {
            // The thread ends on its own; values it still hands over are
            // dropped because the id is no longer listed.
            it->second->requestStop();
            m_closing.push_back(std::move(it->second));
            m_links.erase(it);
        }
        reapClosedLinks();
    }

    // Owner's thread: a poll result of link `id`.
    void deliver(std::int32_t id, std::int32_t code, std::int32_t value, const QString& text) {
        const auto it = m_links.find(id);
        if (it == m_links.end())
            return;
        if (code == kOk)
            *it->second->variable() = value;
        else
            m_lastError = text;
        // The handler may close the link or destroy this instance: nothing
        // of this object is used after the emission.
        emit LinkEvent(id, code);
    }

private:
    template <typename F> std::int32_t guarded(F&& call) {
        try {
            return call();
        } catch (...) {
            return finish(fromCurrentException());
        }
    }

    void putAddressPart(QString& part, const QString& value, bool ofPair) {
        if (part == value)
            return;
        part = value;
        m_addressDirty = true;
        if (ofPair)
            m_pairDirty = true;
    }

    // Checks the context and server names and looks the pair up in the
    // directory, once per change of either: a load visits thousands of
    // devices of one pair, and only the device part changes between them.
    void resolvePair() {
        m_pairDirty = false;
        m_pairNameError.clear();
        m_pairLookupError.clear();
        m_namePrefix.clear();
        m_nameSuffix.clear();
        static const QString kContext = QStringLiteral("device context");
        static const QString kServer = QStringLiteral("device server");
        m_pairNameError = tango::checkNamePart(kContext, m_context);
        if (m_pairNameError.isEmpty())
            m_pairNameError = tango::checkNamePart(kServer, m_server);
        if (!m_pairNameError.isEmpty())
            return;
        const auto lookup = m_directory.find(m_context, m_server);
        const QString pair = m_context + QLatin1Char('/') + m_server;
        switch (lookup.kind) {
        case tango::DeviceServerDirectory::Lookup::Kind::Invalid:
            m_pairLookupError = lookup.error;
            return;
        case tango::DeviceServerDirectory::Lookup::Kind::Listed:
            m_route = {true, lookup.endpoint, m_directory.source()};
            m_namePrefix = QStringLiteral("tango://%1:%2/%3/")
                               .arg(lookup.endpoint.host)
                               .arg(lookup.endpoint.port)
                               .arg(pair)
                               .toStdString();
            m_nameSuffix = "#dbase=no";
            break;
        case tango::DeviceServerDirectory::Lookup::Kind::NotListed:
            m_route = {};
            m_namePrefix = (pair + QLatin1Char('/')).toStdString();
            break;
        }
        m_pairLabel = pair;
        m_pairKey = m_pairLabel.toUpper().toStdString();
    }

    // Checks the names and works out the TANGO device name, once per change
    // of context, server or device; the cached proxy is kept otherwise.
    // Refusals come in the order context, server, device, directory.
    void resolve() {
        if (m_pairDirty)
            resolvePair();
        m_addressDirty = false;
        m_proxy = nullptr;
        m_deviceName.clear();
        m_addressError = m_pairNameError;
        if (!m_addressError.isEmpty())
            return;
        static const QString kDevice = QStringLiteral("device name");
        m_addressError = tango::checkNamePart(kDevice, m_device);
        if (!m_addressError.isEmpty())
            return;
        m_addressError = m_pairLookupError;
        if (!m_addressError.isEmpty())
            return;
        // Checked names are ASCII: copied byte for byte.
        m_deviceName.reserve(m_namePrefix.size() + std::size_t(m_device.size()) +
                             m_nameSuffix.size());
        m_deviceName = m_namePrefix;
        for (const QChar c : m_device)
            m_deviceName.push_back(char(c.unicode()));
        m_deviceName += m_nameSuffix;
        const auto it = m_proxies.find(m_deviceName);
        if (it != m_proxies.end())
            m_proxy = &it->second;
    }

    // Everything that can be refused without contacting anybody.
    std::int32_t checkReady() {
        if (!m_initError.isEmpty())
            return finish(failure(kInternal, m_initError));
        if (m_addressDirty)
            resolve();
        if (!m_addressError.isEmpty())
            return finish(failure(kInvalidAddress, m_addressError));
        if (!m_propertyError.isEmpty())
            return finish(failure(kInvalidAddress, m_propertyError));
        return kOk;
    }

    std::int32_t checkMode(bool writing) {
        if (m_mode == Mode::Unknown)
            return finish(failure(
                kModeRefused,
                QStringLiteral("unknown access mode %1").arg(tango::quotedForMessage(m_modeText))));
        if (writing != (m_mode == Mode::Write))
            return finish(
                failure(kModeRefused,
                        writing ? QStringLiteral("a value can only be written in access mode WRITE")
                                : QStringLiteral("access mode WRITE needs a value to write")));
        return kOk;
    }

    struct CachedProxy {
        std::unique_ptr<Tango::DeviceProxy> proxy;
        bool timeoutApplied = false;
    };

    // The proxy of the addressed device, or null with the failure recorded.
    CachedProxy* connect() {
        if (failFast().active(m_pairKey)) {
            finish(failFastOutcome(m_pairLabel));
            return nullptr;
        }
        if (m_proxy)
            return m_proxy;
        announceRoute(m_pairKey, m_pairLabel, m_route,
                      (m_pairLabel + QLatin1Char('/') + m_device).toStdString());
        Outcome outcome;
        auto proxy = openProxy(m_deviceName, outcome);
        if (proxy) {
            auto& cached = m_proxies[m_deviceName];
            cached.proxy = std::move(proxy);
            m_proxy = &cached;
        }
        if (!outcome.ok()) {
            finish(std::move(outcome));
            return nullptr;
        }
        return m_proxy;
    }

    template <typename T> std::int32_t read(T& receiver) {
        if (const std::int32_t code = checkMode(false); code != kOk)
            return code;
        if (const std::int32_t code = checkReady(); code != kOk)
            return code;
        CachedProxy* cached = connect();
        if (!cached)
            return m_lastCode;
        Outcome outcome = readValue(*cached->proxy, m_attribute, receiver);
        if (outcome.ok())
            applyTimeoutOnce(*cached->proxy, cached->timeoutApplied, kCallTimeoutMs);
        return finish(std::move(outcome));
    }

    std::int32_t write(Tango::DeviceAttribute& value) {
        CachedProxy* cached = connect();
        if (!cached)
            return m_lastCode;
        Outcome outcome = writeValue(*cached->proxy, value);
        if (outcome.ok())
            applyTimeoutOnce(*cached->proxy, cached->timeoutApplied, kCallTimeoutMs);
        return finish(std::move(outcome));
    }

    std::int32_t writeInteger(std::int32_t value) {
        if (const std::int32_t code = checkMode(true); code != kOk)
            return code;
        if (const std::int32_t code = checkReady(); code != kOk)
            return code;
        Tango::DeviceAttribute attribute(m_attribute, static_cast<Tango::DevLong>(value));
        return write(attribute);
    }

    std::int32_t writeText(const QString& value) {
        if (const std::int32_t code = checkMode(true); code != kOk)
            return code;
        if (const std::int32_t code = checkReady(); code != kOk)
            return code;
        // A TANGO string is a C string of bytes: every character must be one
        // Latin-1 byte other than NUL, or the device would get other text.
        const auto bad = std::find_if(value.cbegin(), value.cend(), [](QChar c) {
            return c.unicode() == 0 || c.unicode() > 0xff;
        });
        if (bad != value.cend())
            return finish(
                failure(kNotLatin1, QStringLiteral("text to write holds character U+%1 at position "
                                                   "%2, which is not a Latin-1 byte other than NUL")
                                        .arg(bad->unicode(), 4, 16, QLatin1Char('0'))
                                        .arg(bad - value.cbegin())));
        const QByteArray bytes = value.toLatin1();
        std::string text(bytes.constData(), std::size_t(bytes.size()));
        Tango::DeviceAttribute attribute(m_attribute, text);
        return write(attribute);
    }

    // Records the outcome of a call and returns its code.
    std::int32_t finish(Outcome outcome) {
        m_lastCode = outcome.code;
        if (outcome.ok()) {
            if (m_serverTrouble) {
                m_serverTrouble = false;
                qCInfo(lcAccess).noquote() << "device server" << m_pairLabel << "answers again";
            }
            return kOk;
        }
        if (outcome.timedOut && !failFast().active(m_pairKey) && !m_pairKey.empty()) {
            failFast().open(m_pairKey);
            qCInfo(lcAccess).noquote()
                << "device server" << m_pairLabel << "gave no answer in time:" << outcome.text;
        }
        if (outcome.serverTrouble)
            m_serverTrouble = true;
        m_lastError = std::move(outcome.text);
        return m_lastCode;
    }

    void reapClosedLinks() {
        std::erase_if(m_closing, [](const std::unique_ptr<PollLink>& link) {
            if (!link->finished())
                return false;
            link->join();
            return true;
        });
    }

    // Settings as put.
    QString m_context;
    QString m_server;
    QString m_device;
    QString m_property;
    QString m_modeText = QStringLiteral("READ");
    Mode m_mode = Mode::Read;
    std::int16_t m_interval = 1000;

    // Derived from the settings.
    tango::DeviceServerDirectory m_directory;
    QString m_initError;
    bool m_addressDirty = true;
    bool m_pairDirty = true;
    QString m_pairNameError;   // context or server name refused
    QString m_pairLookupError; // the directory refused the pair
    std::string m_namePrefix;  // TANGO name up to the device part
    std::string m_nameSuffix;  // after the device part
    QString m_addressError;
    QString m_propertyError;
    std::string m_deviceName;
    std::string m_attribute;
    std::string m_pairKey;
    QString m_pairLabel;
    Route m_route;

    std::unordered_map<std::string, CachedProxy> m_proxies;
    CachedProxy* m_proxy = nullptr; // entry of m_proxies for m_deviceName

    QString m_lastError;
    std::int32_t m_lastCode = kOk;
    bool m_serverTrouble = false;

    std::map<std::int32_t, std::unique_ptr<PollLink>> m_links;
    std::vector<std::unique_ptr<PollLink>> m_closing;
    const std::shared_ptr<LinkOwner> m_owner = std::make_shared<LinkOwner>(this);
};

void PollLink::run() {
    omni_thread::ensure_self omniThread; // omniORB and TANGO expect an omni_thread
    std::unique_ptr<Tango::DeviceProxy> proxy;
    bool timeoutApplied = false;
    bool troubled = false;
    do {
        Outcome outcome;
        std::int32_t value = 0;
        try {
            if (failFast().active(m_target.pairKey)) {
                outcome = failFastOutcome(m_target.pairLabel);
            } else {
                if (!proxy)
                    proxy = openProxy(m_target.device, outcome);
                if (proxy && outcome.ok()) {
                    outcome = readValue(*proxy, m_target.attribute, value);
                    if (outcome.ok())
                        applyTimeoutOnce(*proxy, timeoutApplied, kPollCallTimeoutMs);
                }
                if (outcome.timedOut) {
                    failFast().open(m_target.pairKey);
                    qCInfo(lcAccess).noquote()
                        << "link" << m_id << "gave no answer in time:" << outcome.text;
                }
            }
        } catch (...) {
            outcome = fromCurrentException();
        }
        if (outcome.ok() && troubled)
            qCInfo(lcAccess).noquote() << "link" << m_id << "answers again";
        troubled = outcome.serverTrouble || (troubled && !outcome.ok());
        if (stopping())
            break;
        post(outcome.code, value, std::move(outcome.text));
    } while (waitInterval());
    try {
        proxy.reset();
    } catch (...) {
    }
    m_finished.store(true, std::memory_order_release);
}

void PollLink::post(std::int32_t code, std::int32_t value, QString text) {
    // Queued to the owner's thread; the worker never waits for it. Events
    // still queued when the owner is destroyed are discarded with it.
    const std::lock_guard lock(m_owner->mutex);
    TangoRask* owner = m_owner->instance;
    if (!owner)
        return;
    const std::int32_t id = m_id;
    QMetaObject::invokeMethod(
        owner,
        [owner, id, code, value, text = std::move(text)] { owner->deliver(id, code, value, text); },
        Qt::QueuedConnection);
}

} // namespace

void registerTangoRask() {
    registerRaskClass(kRaskProgId, [] { return std::make_unique<TangoRask>(); });
}

} // namespace tarnwick
