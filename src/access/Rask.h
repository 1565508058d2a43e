#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

namespace tarnwick {

// The control system's access component. Callers put the settings that
// address a device property, then call an operation; an instance keeps each
// setting until it is put again. Settings are only put, never read back.
//
// Every member returns normally: a failure of a transfer is a non-zero
// completion code, with its text available from LastErrorText(). LinkEvent is
// emitted on the thread that owns the instance (the GUI thread), after the
// delivered value has been stored in the variable bound by AttachLink().
class Rask : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Rask() override = default;

    // Settings (puts).
    virtual void DeviceContext(const QString& value) = 0;
    virtual void DeviceServer(const QString& value) = 0;
    virtual void DeviceName(const QString& value) = 0;
    virtual void DeviceProperty(const QString& value) = 0;
    virtual void AccessMode(const QString& value) = 0; // "READ", "WRITE", "READ.CONNECT", "POLL"
    virtual void AccessInterval(std::int16_t value) = 0;
    virtual void Protocol(const QString& value) = 0;

    // Execute, read forms: the receiver is filled on success and left
    // untouched on failure. A text reply replaces the receiver's content.
    virtual std::int32_t Execute(std::int32_t& receiver) = 0;
    virtual std::int32_t Execute(QString& receiver) = 0;

    // Execute, write forms: the reply variable, then the value. (The
    // component's two optional middle arguments are never passed.)
    virtual std::int32_t Execute(QString& reply, const QString& value) = 0;
    virtual std::int32_t Execute(std::int32_t& reply, std::int32_t value) = 0;

    // Text of the last failure, read after a non-zero code.
    virtual QString LastErrorText() = 0;

    // What someone looking into the last failure needs beyond its text, a
    // line each: the route taken to the device server (where it came from,
    // at which address) and the control system's own answer. Empty when the
    // component has nothing more to tell.
    virtual QString LastErrorDetails() { return {}; }

    // How the device server now addressed is reached, in words ("device-server
    // directory (TARNWICK_DEVICE_SERVERS), 127.0.0.1:10123"), for the record
    // of what the panel did; empty when the component cannot tell.
    virtual QString RouteDescription() { return {}; }

    // Opens a lasting link to the addressed property and binds `variable`:
    // each delivered value is stored there, then LinkEvent(id, 0) is raised.
    // A failed delivery raises LinkEvent(id, non-zero) and stores nothing.
    // The variable must outlive the link.
    virtual std::int32_t AttachLink(std::int32_t& variable) = 0;

    // Ends a link. An unknown identifier, or one of an earlier instance, is
    // harmless.
    virtual void CloseLink(std::int32_t linkId) = 0;

signals:
    void LinkEvent(std::int32_t linkId, std::int32_t status);
};

} // namespace tarnwick
