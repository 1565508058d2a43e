#include "access/tango/TangoErrors.h"

#include "access/PeerText.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <initializer_list>

#include <tango.h>

namespace tarnwick::tango {
namespace {

constexpr qsizetype kMaxErrorTextLength = 400;
constexpr qsizetype kMaxStackShown = 12;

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

const QString kTimedOutReason = QStringLiteral("API_DeviceTimedOut");

// A CORBA minor code, such as TRANSIENT_ConnectFailed.
bool isMinorCode(QStringView text) {
    return text.contains(QLatin1Char('_')) && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                      (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                      (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
           });
}

// The root cause's name: its reason, or, for an entry that wraps a CORBA
// system exception, the minor code its description ends with
// ("TRANSIENT CORBA system exception: TRANSIENT_ConnectFailed"), which tells
// a refused connection from a name that does not resolve.
QString rootCause(const Tango::DevError& error) {
    const QString reason = peerText(error.reason.in());
    if (reason != QLatin1String("API_CorbaException"))
        return reason;
    const QString description = peerText(error.desc.in()).trimmed();
    const QStringView minor = QStringView(description).mid(description.lastIndexOf(u' ') + 1);
    return isMinorCode(minor) ? minor.toString() : reason;
}

// Reasons joined outermost first, each once, on one line of readable length
// (a peer names its reasons).
QString reasonChain(std::initializer_list<QString> parts) {
    QStringList chain;
    for (const QString& part : parts)
        if (!part.isEmpty() && !chain.contains(part))
            chain.append(part);
    return oneLine(chain.join(QStringLiteral(" / ")));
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
    o.reason = reasonChain({o.timedOut ? kTimedOutReason : QString(),
                            peerText(errors[main].reason.in()), rootCause(errors[0])});
    // The stack, outermost first; a peer's stack of any depth shows its
    // outermost entries and its root cause.
    for (CORBA::ULong i = count; i-- > 0;) {
        if (i > 0 && o.stack.size() == kMaxStackShown - 1) {
            o.stack.append(QStringLiteral("(%1 more)").arg(i));
            i = 0;
        }
        o.stack.append(oneLine(peerText(errors[i].reason.in()) + QStringLiteral(": ") +
                               peerText(errors[i].desc.in()) + QStringLiteral(" (") +
                               peerText(errors[i].origin.in()) + QLatin1Char(')')));
    }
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
        o.reason = reasonChain({o.timedOut ? kTimedOutReason : QString(),
                                QString::fromLatin1(minor ? minor : e._name())});
        return o;
    } catch (const CORBA::Exception& e) {
        Outcome o = failure(kTransferFailed,
                            oneLine(QStringLiteral("CORBA ") + QString::fromLatin1(e._name())));
        o.reason = QString::fromLatin1(e._name());
        return o;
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
