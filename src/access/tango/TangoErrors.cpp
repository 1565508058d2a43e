#include "access/tango/TangoErrors.h"

#include "access/PeerText.h"

#include <cstring>
#include <exception>

#include <tango.h>

namespace tarnwick::tango {
namespace {

constexpr qsizetype kMaxErrorTextLength = 400;

// A text of an error that a device server sent, of which no more is read
// than an error text can show: a peer may send megabytes.
QString peerText(const char* text) {
    return QString::fromLatin1(text, qsizetype(strnlen(text, 4 * kMaxErrorTextLength)));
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
    QString text = peerText(errors[main].reason.in()) + QStringLiteral(": ") +
                   peerText(errors[main].desc.in());
    if (main != 0)
        text += QStringLiteral(" (") + peerText(errors[0].reason.in()) + QStringLiteral(": ") +
                peerText(errors[0].desc.in()) + QLatin1Char(')');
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

} // namespace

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
    text = readablePeerText(text.simplified());
    if (text.size() > kMaxErrorTextLength)
        text = text.left(kMaxErrorTextLength - 3) + QStringLiteral("...");
    return text;
}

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

Outcome fromFailedAttribute(Tango::DeviceAttribute& attribute) {
    return fromErrors(attribute.get_err_stack());
}

} // namespace tarnwick::tango
