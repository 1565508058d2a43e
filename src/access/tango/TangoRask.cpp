// The access component over TANGO: the settings an instance keeps, the
// checks made before any contact, and the calls. What each call does on the
// wire is in TangoCalls, how a failure reads in TangoErrors and
// ErrorDetails, the lasting links in InstanceLinks and PollLink, and the
// device name in address/DeviceAddress.
#include "access/tango/TangoRask.h"

#include "access/RaskFactory.h"
#include "access/tango/ErrorDetails.h"
#include "access/tango/FailFastWindow.h"
#include "access/tango/InstanceLinks.h"
#include "access/tango/RouteNotice.h"
#include "access/tango/TangoCalls.h"
#include "access/tango/TangoErrors.h"
#include "access/tango/address/AccessLog.h"
#include "access/tango/address/DeviceAddress.h"
#include "access/tango/address/DeviceServerDirectory.h"
#include "access/tango/address/NameCheck.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <tango.h>

namespace tarnwick {
namespace {

using namespace tango;

constexpr int kMinIntervalMs = 100;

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

class TangoRask final : public Rask, private LinkReceiver {
public:
    TangoRask() : m_address(DeviceServerDirectory::load()), m_initError(initialiseOrb()) {
        m_propertyError = checkNamePart(QStringLiteral("attribute name"), m_property);
    }

    void DeviceContext(const QString& value) override { m_address.setContext(value); }
    void DeviceServer(const QString& value) override { m_address.setServer(value); }
    void DeviceName(const QString& value) override { m_address.setDevice(value); }

    void DeviceProperty(const QString& value) override {
        if (value == m_property)
            return;
        m_property = value;
        m_propertyError = checkNamePart(QStringLiteral("attribute name"), value);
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

    QString RouteDescription() override {
        tango::ensureOmniThread();
        if (m_address.update())
            findProxy();
        if (!m_address.error().isEmpty())
            return {};
        return describeRoute(m_address);
    }

    QString LastErrorDetails() override {
        return m_lastFailure ? lastErrorDetails(*m_lastFailure, m_lastError) : QString();
    }

    std::int32_t AttachLink(std::int32_t& variable) override {
        try {
            if (const std::int32_t code = checkReady(); code != kOk)
                return 0;
            const int interval = std::max<int>(m_interval, kMinIntervalMs);
            return m_links.attach(
                variable, PollLink::Target{m_address.deviceName(), m_attribute, m_address.pairKey(),
                                           m_address.pairLabel(), interval,
                                           // Change events only through the TANGO
                                           // database: cppTango 9.3.4 clients of a
                                           // database-less server crash when it
                                           // restarts under a live subscription.
                                           !m_address.route().listed, EventTiming{}});
        } catch (...) {
            finish(fromCurrentException());
            return 0;
        }
    }

    void CloseLink(std::int32_t linkId) override { m_links.close(linkId); }

private:
    // Owner's thread: a poll result of link `id`.
    void deliver(std::int32_t id, std::int32_t code, std::int32_t value,
                 const QString& text) override {
        std::int32_t* variable = m_links.variable(id);
        if (!variable)
            return;
        if (code == kOk) {
            *variable = value;
        } else {
            m_lastError = text;
            m_lastFailure.reset(); // a link's failure carries its text alone
        }
        // The handler may close the link or destroy this instance: nothing
        // of this object is used after the emission.
        emit LinkEvent(id, code);
    }

    template <typename F> std::int32_t guarded(F&& call) {
        tango::ensureOmniThread();
        try {
            return call();
        } catch (...) {
            return finish(fromCurrentException());
        }
    }

    // The proxy of the address, when one was opened before; kept per device
    // name, so a load that goes through the devices again reuses them.
    void findProxy() {
        m_proxy = nullptr;
        if (!m_address.error().isEmpty())
            return;
        const auto it = m_proxies.find(m_address.deviceName());
        if (it != m_proxies.end())
            m_proxy = &it->second;
    }

    // Everything that can be refused without contacting anybody.
    std::int32_t checkReady() {
        if (!m_initError.isEmpty())
            return finish(failure(kInternal, m_initError));
        if (m_address.update())
            findProxy();
        if (!m_address.error().isEmpty())
            return finish(failure(kInvalidAddress, m_address.error()));
        if (!m_propertyError.isEmpty())
            return finish(failure(kInvalidAddress, m_propertyError));
        return kOk;
    }

    std::int32_t checkMode(bool writing) {
        if (m_mode == Mode::Unknown)
            return finish(failure(
                kModeRefused,
                QStringLiteral("unknown access mode %1").arg(quotedForMessage(m_modeText))));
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
        if (m_failFast.active(m_address.pairKey())) {
            finish(failFastOutcome(m_address.pairLabel(), m_failFast.length()));
            return nullptr;
        }
        if (m_proxy)
            return m_proxy;
        announceRoute(m_address);
        Outcome outcome;
        std::string name = m_address.deviceName();
        auto proxy = openProxy(name, outcome);
        if (proxy) {
            auto& cached = m_proxies[name];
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
            processAnswers().note(m_address.pairKey());
            if (m_serverTrouble) {
                m_serverTrouble = false;
                qCInfo(lcAccess).noquote()
                    << "device server" << m_address.pairLabel() << "answers again";
            }
            return kOk;
        }
        const std::string& pairKey = m_address.pairKey();
        if (outcome.timedOut && !m_failFast.active(pairKey) && !pairKey.empty()) {
            m_failFast.open(pairKey);
            qCInfo(lcAccess).noquote() << "device server" << m_address.pairLabel()
                                       << "gave no answer in time:" << outcome.text;
        }
        if (outcome.serverTrouble) {
            m_serverTrouble = true;
            // Links that follow events stop trusting them until they have
            // read from the server themselves.
            if (!pairKey.empty())
                noteServerTrouble(pairKey);
        }
        m_lastError = std::move(outcome.text);
        m_lastFailure = LastFailure::of(outcome, m_address, m_property);
        return m_lastCode;
    }

    // Settings as put; the names of the device are kept by m_address.
    QString m_property;
    QString m_modeText = QStringLiteral("READ");
    Mode m_mode = Mode::Read;
    std::int16_t m_interval = 1000;

    // Derived from the settings.
    DeviceAddress m_address;
    QString m_initError;
    QString m_propertyError;
    std::string m_attribute;

    std::unordered_map<std::string, CachedProxy> m_proxies;
    CachedProxy* m_proxy = nullptr; // entry of m_proxies for the address's device name

    QString m_lastError;
    // What LastErrorDetails() tells of the last failure besides its text.
    std::optional<LastFailure> m_lastFailure;
    std::int32_t m_lastCode = kOk;
    bool m_serverTrouble = false;
    // Servers that left a call of this instance unanswered.
    FailFastWindow m_failFast;

    // Destroyed first: no result of a link reaches this instance after.
    InstanceLinks m_links{this, static_cast<LinkReceiver*>(this)};
};

} // namespace

void registerTangoRask() {
    registerRaskClass(kRaskProgId, [] { return std::make_unique<TangoRask>(); });
}

} // namespace tarnwick
