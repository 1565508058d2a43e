#include "access/tango/TangoCalls.h"

#include "access/PeerText.h"
#include "access/tango/address/AccessLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include <tango.h>

#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>

namespace tarnwick::tango {

void ensureOmniThread() {
    thread_local omni_thread::ensure_self self;
}
namespace {

using Clock = std::chrono::steady_clock;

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

// What the access component transfers, per receiver type. `sent` is the
// length of the value as the device server sent it.
template <typename T> struct Transfer;

template <> struct Transfer<std::int32_t> {
    static constexpr int kType = Tango::DEV_LONG;
    static bool extract(Tango::DeviceAttribute& da, std::int32_t& out, std::size_t&) {
        Tango::DevLong value = 0;
        if (!(da >> value))
            return false;
        out = value;
        return true;
    }
};

template <> struct Transfer<QString> {
    static constexpr int kType = Tango::DEV_STRING;
    static bool extract(Tango::DeviceAttribute& da, QString& out, std::size_t& sent) {
        // The value is taken where the reply put it, without a copy: a
        // device server may send megabytes, of which only the first
        // kMaxPeerTextLength characters are kept.
        Tango::DevVarStringArray* values = nullptr;
        if (!(da >> values) || values == nullptr)
            return false;
        const std::unique_ptr<Tango::DevVarStringArray> owned(values);
        if (values->length() < 1 || (*values)[0].in() == nullptr)
            return false;
        const char* value = (*values)[0].in();
        sent = std::strlen(value);
        const std::size_t kept = std::min<std::size_t>(sent, kMaxPeerTextLength);
        // Bytes map to characters one to one: lossless for any byte. Written
        // into the receiver's own buffer, which the caller's blank prefill
        // then reuses: a load makes thousands of text reads.
        out.resize(qsizetype(kept));
        QChar* chars = out.data();
        for (std::size_t i = 0; i < kept; ++i)
            chars[i] = QChar(char16_t(static_cast<unsigned char>(value[i])));
        if (sent > kept)
            out.append(kCutMark);
        return true;
    }
};

// Says once per process that a device server sent a text longer than the
// panel takes: the cut shows in the window, and why is told here.
void warnOfCutText(Tango::DeviceProxy& proxy, const std::string& attribute, std::size_t sent) {
    static std::once_flag once;
    std::call_once(once, [&] {
        qCWarning(lcAccess).noquote()
            << QStringLiteral("%1/%2 sent a text of %3 characters; texts longer than %4 "
                              "characters are cut there and end in an ellipsis (not reported "
                              "again)")
                   .arg(QString::fromLatin1(proxy.dev_name()), QString::fromLatin1(attribute))
                   .arg(sent)
                   .arg(kMaxPeerTextLength);
    });
}

template <typename T>
Outcome readScalar(Tango::DeviceProxy& proxy, std::string& attribute, T& out) {
    try {
        Tango::DeviceAttribute da = proxy.read_attribute(attribute);
        if (da.has_failed())
            return fromFailedAttribute(da);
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
        std::size_t sent = 0;
        if (!Transfer<T>::extract(da, out, sent))
            return failure(kTransferFailed, QStringLiteral("attribute %1 has no valid value")
                                                .arg(QString::fromLatin1(attribute)));
        if (sent > std::size_t(kMaxPeerTextLength))
            warnOfCutText(proxy, attribute, sent);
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

    // The first TCP address of the object reference the proxy is connected
    // with: where the device server listens now.
    bool endpoint(std::string& hostOut, int& portOut) {
        if (get_idl_version() == 0 || CORBA::is_nil(device))
            return false;
        omniIOR* reference = device->_PR_getobj()->_getIOR();
        bool found = false;
        const IOP::TaggedProfileList& profiles = reference->iopProfiles();
        for (CORBA::ULong i = 0; i < profiles.length() && !found; ++i) {
            if (profiles[i].tag != IOP::TAG_INTERNET_IOP)
                continue;
            IIOP::ProfileBody body;
            IIOP::unmarshalProfile(profiles[i], body);
            hostOut = body.address.host.in();
            portOut = body.address.port;
            found = portOut > 0 && !hostOut.empty();
        }
        reference->release();
        return found;
    }
};

} // namespace

const QString& initialiseOrb() {
    // The ORB exists before its call timeout is set, or creating it would
    // reset the timeout.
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
                outcome.reason = QStringLiteral("API_DeviceTimedOut");
                return proxy;
            }
            try {
                proxy->connectNow();
            } catch (...) {
                outcome = fromCurrentException();
                outcome.serverTrouble = true;
                return proxy;
            }
        }
        // TANGO's timeout text names the proxy's own timeout (3000 ms unless
        // set), while calls on a new connection wait as long as the ORB's
        // (kConnectTimeoutMs): set them alike, so that "Timeout (N mS)"
        // tells the wait that really happened.
        try {
            proxy->set_timeout_millis(kConnectTimeoutMs);
        } catch (...) {
        }
        return proxy;
    } catch (...) {
        outcome = fromCurrentException();
        return nullptr;
    }
}

bool serverEndpoint(Tango::DeviceProxy& proxy, std::string& host, int& port) {
    try {
        return static_cast<RetryingProxy&>(proxy).endpoint(host, port);
    } catch (...) {
        return false;
    }
}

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

Outcome readValue(Tango::DeviceProxy& proxy, std::string& attribute, std::int32_t& out) {
    return readScalar(proxy, attribute, out);
}

Outcome readValue(Tango::DeviceProxy& proxy, std::string& attribute, QString& out) {
    return readScalar(proxy, attribute, out);
}

Outcome writeValue(Tango::DeviceProxy& proxy, Tango::DeviceAttribute& value) {
    try {
        proxy.write_attribute(value);
        return {};
    } catch (...) {
        return fromCurrentException();
    }
}

Outcome failFastOutcome(const QString& pairLabel, std::chrono::steady_clock::duration length) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    Outcome o =
        failure(kTimedOut, QStringLiteral("API_DeviceTimedOut: device server %1 gave no answer in "
                                          "time; calls to it fail at once for up to %2 s")
                               .arg(pairLabel)
                               .arg(seconds));
    o.timedOut = true;
    o.serverTrouble = true;
    o.reason = QStringLiteral("API_DeviceTimedOut");
    return o;
}

} // namespace tarnwick::tango
